/*
 * Tests IniFile's reading and writing of settings text: a value is taken raw after the first "=",
 * an unchanged document serializes byte for byte, lookups ignore case, and setValue edits a line
 * in place or appends one. fromBytes parses in memory and toBytes serializes, so most cases
 * round-trip through those two. load and save work on real files in a temporary folder through the
 * two helpers below. GBK input is detected and reported by sourceEncoding, but it is written back
 * as UTF-8.
 */
#include "common/IniFile.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// Returns empty bytes when the file cannot be opened, so a failed read and an empty file compare
// alike.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opened and every byte was written; a short write counts as a failure.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

// Values are the raw rest of the line, whatever characters they hold, and come back as written.
TEST(IniFileTest, ValuesAreTheRawRestOfTheLine)
{
    const struct
    {
        const char *value;
    } cases[] = {
        {"日期,城市/街道"},  // a comma is no list separator
        {"/data/a;b"},       // ";" inside a value is no comment
        {"D:\\导出\\2016"},  // backslashes stay
        {"\"quoted\" text"}, // quotes stay
        {"a=b=c"},           // only the first "=" separates
        {"  leading and trailing  "},
        {""},
    };
    // Each value is set on a fresh document, serialized and parsed back, so both directions are
    // checked against the same text.
    for (const auto &c : cases) {
        const QString value = QString::fromUtf8(c.value);
        IniFile written;
        written.setValue(u"CityText"_s, u"CityText"_s, value);
        const IniFile read = IniFile::fromBytes(written.toBytes());
        EXPECT_EQ(read.value(u"CityText"_s, u"CityText"_s), value) << c.value;
        // A new document writes LF line ends and the value with no quoting or escaping: for
        // "a=b=c" the bytes are "[CityText]\nCityText=a=b=c\n".
        EXPECT_EQ(written.toBytes(), "[CityText]\nCityText=" + value.toUtf8() + "\n") << c.value;
    }
}

// Lines as people and installers write them: the value is whatever follows the first "=",
// and an unchanged document writes every line back as it was.
TEST(IniFileTest, HandWrittenLinesAreReadAsWritten)
{
    const struct
    {
        const char *line;
        const char *key;
        const char *value; // nullptr: no such key
    } cases[] = {
        {"OutPath=/data/a;b", "OutPath", "/data/a;b"},
        {"CityText=日期,城市/街道", "CityText", "日期,城市/街道"},
        {"OutPath=D:\\导出\\", "OutPath", "D:\\导出\\"},
        {"Key=\"quoted\" and \\\"escaped\\\"", "Key", "\"quoted\" and \\\"escaped\\\""},
        {"Key=a=b", "Key", "a=b"},
        {"  Key  =value", "key", "value"},
        {"Key= spaced ", "Key", " spaced "},
        {"Key=; not a comment", "Key", "; not a comment"},
        {"Key=", "Key", ""},
        {"; Key=a comment", "Key", nullptr},
        {"# Key=a comment", "Key", nullptr},
        {"=value", "", nullptr},
        {"Key", "Key", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Each line is wrapped in a section with CRLF ends, so the byte-for-byte check below also
        // proves that CRLF is kept.
        const QByteArray text = "[S]\r\n" + QByteArray(c.line) + "\r\n";
        const IniFile ini = IniFile::fromBytes(text);
        // The section is asked for as "s" against "[S]", and the key "key" against "  Key  ", so
        // the lookup ignores case and the spaces around a key. The " spaced " case shows that
        // spaces after "=" stay in the value.
        const std::optional<QString> value = ini.value(u"s"_s, QString::fromUtf8(c.key));
        if (c.value)
            EXPECT_EQ(value, QString::fromUtf8(c.value));
        else
            EXPECT_FALSE(value.has_value());
        // Even lines that yield no setting, such as comments, "=value" or a bare "Key", are
        // written back unchanged.
        EXPECT_EQ(ini.toBytes(), text);
    }
}

TEST(IniFileTest, HandWrittenFileKeepsOrderCommentsAndForeignSections)
{
    const QByteArray text = "; written by the installer\n"
                            "[UpdateBaseUrl]\n"
                            "UpdateBaseUrl=https://example.invalid/zorfile/\n"
                            "\n"
                            "[Vendor]\n"
                            "# not ours\n"
                            "Colour = blue\n"
                            "[CityText]\n"
                            "CityText=日期/街道\n";
    IniFile ini = IniFile::fromBytes(text);
    EXPECT_EQ(ini.sections(), (QStringList{u"UpdateBaseUrl"_s, u"Vendor"_s, u"CityText"_s}));
    // Keys and sections are found without regard to case, as the platform's routines do.
    EXPECT_EQ(ini.value(u"vendor"_s, u"COLOUR"_s), u" blue"_s);
    EXPECT_EQ(ini.toBytes(), text); // nothing changed, nothing moved

    // Changing an existing key rewrites only its line, and a new section goes at the end. A new
    // key in an existing section goes after that section's last setting, ahead of the blank line
    // that follows it.
    ini.setValue(u"CityText"_s, u"CityText"_s, u"日期+城市"_s);
    ini.setValue(u"Outck1"_s, u"Outck1"_s, u"1"_s);
    ini.setValue(u"UpdateBaseUrl"_s, u"Mirror"_s, u"x"_s);
    EXPECT_EQ(ini.toBytes(), "; written by the installer\n"
                             "[UpdateBaseUrl]\n"
                             "UpdateBaseUrl=https://example.invalid/zorfile/\n"
                             "Mirror=x\n"
                             "\n"
                             "[Vendor]\n"
                             "# not ours\n"
                             "Colour = blue\n"
                             "[CityText]\n"
                             "CityText=日期+城市\n"
                             "[Outck1]\n"
                             "Outck1=1\n");
}

// A key before any section header is ignored. The first value of a repeated key wins, even across
// a repeated header, and sections() lists the repeated name once.
TEST(IniFileTest, FirstOfDuplicatesWinsAndKeysOutsideSectionsAreNoSettings)
{
    const IniFile ini = IniFile::fromBytes("CityText=stray\n[CityText]\nCityText=first\n"
                                           "CityText=second\n[CityText]\nCityText=third\n");
    EXPECT_EQ(ini.value(u"CityText"_s, u"CityText"_s), u"first"_s);
    EXPECT_FALSE(ini.value(u"Missing"_s, u"Missing"_s).has_value());
    EXPECT_EQ(ini.sections(), QStringList{u"CityText"_s});
}

TEST(IniFileTest, LineEndsAndByteOrderMark)
{
    // The leading byte order mark is skipped on reading and not written back. The source's CRLF
    // ends are used for appended lines too, and a line break inside a value is written as a space,
    // keeping the setting on one line.
    IniFile ini = IniFile::fromBytes("\xEF\xBB\xBF[A]\r\nA=1\r\n");
    EXPECT_EQ(ini.value(u"A"_s, u"A"_s), u"1"_s);
    ini.setValue(u"B"_s, u"B"_s, u"two\nlines"_s);
    EXPECT_EQ(ini.toBytes(), "[A]\r\nA=1\r\n[B]\r\nB=two lines\r\n");
}

// Older installations wrote the file in code page 936.
TEST(IniFileTest, GbkFileIsReadAsGbk)
{
    // "[MorenCity]\nMorenCity=遂宁市" with the Chinese text in GBK.
    const IniFile ini = IniFile::fromBytes("[MorenCity]\nMorenCity=\xCB\xEC\xC4\xFE\xCA\xD0\n");
    EXPECT_EQ(ini.sourceEncoding(), IniFile::Encoding::Gbk);
    EXPECT_EQ(ini.value(u"MorenCity"_s, u"MorenCity"_s), u"遂宁市"_s);
    // Reading GBK converts the text to Unicode, but toBytes writes UTF-8, so a loaded GBK file is
    // saved as UTF-8.
    EXPECT_EQ(ini.toBytes(), u"[MorenCity]\nMorenCity=遂宁市\n"_s.toUtf8());
    // Plain ASCII input is reported as UTF-8.
    EXPECT_EQ(IniFile::fromBytes("[A]\nA=1\n").sourceEncoding(), IniFile::Encoding::Utf8);
}

TEST(IniFileTest, SaveReplacesTheFileInOneStepAndReportsFailures)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Config.dyi"_s);
    ASSERT_TRUE(writeAll(path, "[A]\nA=old\n"));
    // load reads the file, and the save below must replace its contents with the edited document.
    IniFile ini = IniFile::load(path);
    ini.setValue(u"A"_s, u"A"_s, u"new"_s);
    QString error;
    ASSERT_TRUE(ini.save(path, &error)) << error.toStdString();
    EXPECT_EQ(readAll(path), "[A]\nA=new\n");
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"Config.dyi"_s});

    // A folder of that name cannot be replaced by a file.
    const QString folder = dir.filePath(u"Folder.dyi"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    error.clear();
    // The save fails, gives a message and leaves the folder in place.
    EXPECT_FALSE(ini.save(folder, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST(IniFileTest, LoadOfMissingAndUnreadableFiles)
{
    QTemporaryDir dir;
    QString error;
    // A missing file loads as an empty document and is not an error.
    EXPECT_TRUE(IniFile::load(dir.filePath(u"none.dyi"_s), &error).sections().isEmpty());
    EXPECT_TRUE(error.isEmpty());
    // A folder path also loads as empty; only the empty result is checked here, not the error.
    EXPECT_TRUE(IniFile::load(dir.path(), &error).sections().isEmpty());
}
