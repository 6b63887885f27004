#pragma once
// An INI document as people and installers write it by hand: "[section]" lines, "key=value"
// lines whose value is the raw rest of the line (";", ",", quotes, "\" and "=" included), and
// everything else (comments, blank lines, text the program does not own) kept where it stands.
// Sections and keys are found without regard to case, as the platform's own INI routines do;
// an edit keeps the spelling and the place of what is already in the file.

#include <memory>
#include <optional>
#include <QList>
#include <QString>
#include <QStringList>

class IniFile
{
public:
    enum class Encoding
    {
        Utf8, // also a file without any non-ASCII byte
        Gbk   // not valid UTF-8: read as code page 936, as older installations wrote it
    };

    // A document from the file's bytes. A byte-order mark is skipped.
    static IniFile fromBytes(const QByteArray &bytes);
    // The document of a file; a missing file gives an empty document and no error. *error
    // says why a file that exists could not be read (then the document is empty too).
    static IniFile load(const QString &path, QString *error = nullptr);

    // The first value of key in the first section of that name; when this document has none,
    // the value in the document laid under it; nullopt when absent from both.
    std::optional<QString> value(const QString &section, const QString &key) const;

    // Lays a document under this one: values this one lacks are read from it. It is never
    // written out or changed. This is how an installation's settings ("/etc/zorfile/
    // Config.dyi") lie under the user's own file.
    void setUnderlay(const IniFile &under);
    // Replaces the value in place, or adds the key at the end of the section, or adds the
    // section at the end of the document. Line breaks in value become blanks: one line each.
    void setValue(const QString &section, const QString &key, const QString &value);

    // Section names in the order they stand (the first spelling of each).
    QStringList sections() const;
    Encoding sourceEncoding() const { return m_encoding; }

    // UTF-8, without byte-order mark, with the line ends the document came with.
    QByteArray toBytes() const;
    // Writes the document beside path and renames it into place in one step, so that a crash
    // never leaves half a file. False with *error when the file cannot be written.
    bool save(const QString &path, QString *error = nullptr) const;

private:
    struct Line
    {
        enum Kind
        {
            Other, // comment, blank, or text that is neither a section nor a key
            Section,
            Key
        };
        Kind kind = Other;
        QString text;   // the whole line as it is written out
        QString name;   // section name or key, trimmed (Section, Key)
        QString prefix; // the key as written up to and with its "=" (Key)
        QString value;  // raw value (Key)
    };

    qsizetype findSection(const QString &section) const;
    qsizetype findKey(qsizetype sectionLine, const QString &key) const;

    QList<Line> m_lines;
    std::shared_ptr<const IniFile> m_under;
    Encoding m_encoding = Encoding::Utf8;
    bool m_crlf = false;
};
