/*
 * Parses an INI file into a list of lines that keeps each line's full text, so writing it back
 * reproduces everything that was not edited. fromBytes decodes the bytes and classifies each line.
 * value and setValue find sections and keys by case-insensitive name through findSection and
 * findKey, and value falls back to an underlay document. toBytes joins the stored texts with the
 * original line ending, and save replaces the file through QSaveFile.
 */
#include "common/IniFile.h"
#include "common/Text.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

using namespace Qt::Literals::StringLiterals;

namespace {

QString decode(QByteArray bytes, IniFile::Encoding *encoding)
{
    // The mark is dropped before decoding, so it never reaches the first line's text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // The whole buffer is decoded in one stateless pass; any invalid sequence sets hasError, and
    // that is the test for trying GBK.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        *encoding = IniFile::Encoding::Utf8;
        return text;
    }
    QStringDecoder gbk("GBK");
    if (gbk.isValid()) {
        *encoding = IniFile::Encoding::Gbk;
        return gbk.decode(bytes);
    }
    *encoding = IniFile::Encoding::Utf8;
    return text;
}

QString oneLine(QString text)
{
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

} // namespace

IniFile IniFile::fromBytes(const QByteArray &bytes)
{
    IniFile ini;
    const QString text = decode(bytes, &ini.m_encoding);
    // A single CRLF anywhere in the file makes every line that is written back end in CRLF.
    ini.m_crlf = text.contains(u"\r\n"_s);
    QStringList lines = text.split(u'\n');
    // A final line end does not start another line.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    bool inSection = false;
    for (QString &raw : lines) {
        // Splitting at LF leaves the CR of a CRLF ending on each line; it is removed so names and
        // values never carry it.
        if (raw.endsWith(u'\r'))
            raw.chop(1);
        Line line;
        line.text = raw;
        const QString trimmed = trimControl(raw);
        const qsizetype close = trimmed.indexOf(u']');
        // A line such as "[Main] ; note" is a section named Main, and text after the first ']' is
        // ignored. "[]" also counts, with an empty name.
        if (trimmed.startsWith(u'[') && close > 0) {
            line.kind = Line::Section;
            line.name = trimControl(trimmed.mid(1, close - 1));
            inSection = true;
        } else if (inSection && !trimmed.startsWith(u';') && !trimmed.startsWith(u'#')) {
            const qsizetype eq = raw.indexOf(u'=');
            // eq > 0 rules out a line that starts with '='; a key name made only of blanks is
            // refused as well.
            if (eq > 0 && !trimControl(raw.left(eq)).isEmpty()) {
                line.kind = Line::Key;
                line.name = trimControl(raw.left(eq));
                // Example: "Port = 80" gives the name "Port", the prefix "Port =" and the value "
                // 80", so setValue rewrites only what follows the '='.
                line.prefix = raw.left(eq + 1);
                line.value = raw.mid(eq + 1);
            }
        }
        ini.m_lines.append(line);
    }
    return ini;
}

IniFile IniFile::load(const QString &path, QString *error)
{
    QFile file(path);
    // A missing file gives an empty document and leaves *error untouched.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return {};
    }
    return fromBytes(file.readAll());
}

qsizetype IniFile::findSection(const QString &section) const
{
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Line &l = m_lines[i];
        if (l.kind == Line::Section && l.name.compare(section, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype IniFile::findKey(qsizetype sectionLine, const QString &key) const
{
    // The search stops at the next section line, so only keys of the section found by findSection
    // are seen.
    for (qsizetype i = sectionLine + 1; i < m_lines.size(); ++i) {
        const Line &l = m_lines[i];
        if (l.kind == Line::Section)
            break;
        if (l.kind == Line::Key && l.name.compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

std::optional<QString> IniFile::value(const QString &section, const QString &key) const
{
    const qsizetype s = findSection(section);
    const qsizetype k = s < 0 ? -1 : findKey(s, key);
    if (k >= 0)
        return m_lines[k].value;
    // A section that is present here but lacks the key still falls through to the underlay.
    return m_under ? m_under->value(section, key) : std::nullopt;
}

void IniFile::setUnderlay(const IniFile &under)
{
    // The underlay is copied and held const, so later changes to the caller's document do not
    // reach it.
    m_under = std::make_shared<const IniFile>(under);
}

void IniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    const QString text = oneLine(value);
    qsizetype s = findSection(section);
    if (s < 0) {
        Line head;
        head.kind = Line::Section;
        head.name = section;
        head.text = u'[' + section + u']';
        m_lines.append(head);
        s = m_lines.size() - 1;
    }
    const qsizetype k = findKey(s, key);
    if (k >= 0) {
        Line &l = m_lines[k];
        l.value = text;
        l.text = l.prefix + text;
        return;
    }
    // After the section's last key, so that comments and blank lines closing it stay last.
    qsizetype at = s + 1;
    // Example: with [A], k=1, ;note and [B], at starts at 1 and moves to 2 after k=1, so the new
    // key goes in before the comment.
    for (qsizetype i = s + 1; i < m_lines.size() && m_lines[i].kind != Line::Section; ++i) {
        if (m_lines[i].kind == Line::Key)
            at = i + 1;
    }
    Line line;
    line.kind = Line::Key;
    line.name = key;
    line.prefix = key + u'=';
    line.value = text;
    line.text = line.prefix + text;
    m_lines.insert(at, line);
}

QStringList IniFile::sections() const
{
    QStringList out;
    for (const Line &l : m_lines) {
        if (l.kind == Line::Section && findSection(l.name) >= 0 &&
            !out.contains(l.name, Qt::CaseInsensitive))
            out.append(l.name);
    }
    return out;
}

QByteArray IniFile::toBytes() const
{
    const QString eol = m_crlf ? u"\r\n"_s : u"\n"_s;
    QString text;
    for (const Line &l : m_lines) {
        text += l.text;
        text += eol;
    }
    // The output is always UTF-8, even when the source was read as GBK, so saving converts the
    // file.
    return text.toUtf8();
}

bool IniFile::save(const QString &path, QString *error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray bytes = toBytes();
    // commit renames the file into place only when every write succeeded; on a short write the
    // temporary file is discarded.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
