/*
 * Table-driven checks of small text helpers. They cover splitting text on a separator with quotes
 * and a piece limit, degrees to degree-minute-second texts, version text to an integer, memo lines
 * split on '#' and appended to a QPlainTextEdit, and program names with ".exe" mapped per
 * platform. Each case is traced with SCOPED_TRACE, so a failure names its input.
 */
#include "common/Gps.h"
#include "common/ProgramStart.h"
#include "common/Text.h"
#include "common/Version.h"
#include "common/widgets/Memo.h"

#include <cmath>
#include <gtest/gtest.h>
#include <QPlainTextEdit>

using namespace Qt::Literals::StringLiterals;

// Empty pieces are dropped, and line breaks outside quotes split as well. A quote opened anywhere,
// even mid-word, keeps separators until the same quote character closes it. Spaces stay in the
// pieces. The room caps how many pieces are returned: "a,b,c,d,e" with room 2 gives only "a" and
// "b", and room 0 gives nothing.
TEST(SplitTextTest, Table)
{
    struct Case
    {
        QString text;
        qsizetype room;
        QChar sep;
        QStringList expected;
    };
    const Case cases[] = {
        {"a,,b", 4, u',', {"a", "b"}},
        {"abc", 4, u',', {"abc"}},
        {"a,b,c,d,e", 2, u',', {"a", "b"}},
        {"'x,y',z", 4, u',', {"'x,y'", "z"}},
        {"\"x,y\",z", 4, u',', {"\"x,y\"", "z"}},
        {"a'b,c'd,e", 4, u',', {"a'b,c'd", "e"}},
        // The other quote character does not end a quoted run.
        {"'a\"b,c',d", 4, u',', {"'a\"b,c'", "d"}},
        // An unclosed quote runs to the end of the text.
        {"'x,y,z", 4, u',', {"'x,y,z"}},
        {"'x\r\ny',z", 4, u',', {"'x\r\ny'", "z"}},
        {"\r\n\r\na,b", 4, u',', {"a", "b"}},
        {"a\r\nb,c\n", 4, u',', {"a", "b", "c"}},
        {",a,", 4, u',', {"a"}},
        {" a , b ", 4, u',', {" a ", " b "}},
        {"", 4, u',', {}},
        {",,,", 4, u',', {}},
        {"a,b", 0, u',', {}},
        {"113.9516,22.5433", 2, u',', {"113.9516", "22.5433"}},
        {"深圳市 南山区 科技园路1号", 4, u' ', {"深圳市", "南山区", "科技园路1号"}},
        {"jpg|mov|mp4", 4, u'|', {"jpg", "mov", "mp4"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(splitText(c.text, c.room, c.sep), c.expected);
    }
}

// Minutes and seconds are truncated, not rounded. For 113.9516: 0.9516 × 60 = 57.096 gives "57",
// and 0.096 × 60 = 5.76 gives "5". A negative value carries its sign on each non-zero part, so
// -0.5 gives "0", "-30".
TEST(DecimalToGpsinfTest, Table)
{
    struct Case
    {
        double x;
        const char *h, *m, *s;
    };
    const Case cases[] = {
        {113.9516, "113", "57", "5"},  {104.0632, "104", "3", "47"},
        {22.5433, "22", "32", "35"},   {-0.5, "0", "-30", "0"},
        {-22.5, "-22", "-30", "0"},    {-113.9516, "-113", "-57", "-5"},
        {0.0, "0", "0", "0"},          {180.0, "180", "0", "0"},
        {std::nan(""), "0", "0", "0"}, // no undefined conversion on a broken value
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        const DmsText g = decimalToDms(c.x);
        EXPECT_EQ(g.degrees, QString::fromLatin1(c.h));
        EXPECT_EQ(g.minutes, QString::fromLatin1(c.m));
        EXPECT_EQ(g.seconds, QString::fromLatin1(c.s));
    }
}

TEST(VersionToIntTest, Table)
{
    struct Case
    {
        QString text;
        std::optional<qint32> expected;
    };
    const Case cases[] = {
        {"1.0.0.1", 1001},
        {"1.2.10.0", 12100},
        {"1.0.10.0", 10100},
        {"1.1.0.0", 1100},
        {" 1.0.0.1\r\n", 1001},
        {"99.99.99.99", 99999999},
        {"2147483647", 2147483647},
        {"-1.0", -10},
        {"", std::nullopt},
        {"...", std::nullopt},
        {"  ", std::nullopt},
        {"1.0.a.1", std::nullopt},
        {"v1.0.0.1", std::nullopt},
        {"1. 0.0.1", std::nullopt},
        {"2147483648", std::nullopt},
        {"9.9.9.9.9.9.9.9.9.9.9", std::nullopt},
        {"-", std::nullopt},
        {u"１.０"_s, std::nullopt}, // full-width digits are not decimal text here
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(versionToInt(c.text), c.expected);
    }
}

// Pieces are split on '#' and on line breaks, then trimmed. A piece that is empty before trimming
// is dropped, so "a##b" gives two lines. A piece of spaces is kept as an empty line, so "a# #b"
// gives three. A quote, even an unclosed one, protects '#' from splitting.
TEST(MemoLinesTest, Table)
{
    struct Case
    {
        QString text;
        QStringList expected;
    };
    const Case cases[] = {
        {"修复错误#新增功能", {"修复错误", "新增功能"}},
        {"a##b", {"a", "b"}},
        {"a# #b", {"a", "", "b"}},
        {"it's#fine#ok", {"it's#fine#ok"}},
        {"\"x#y\"#z", {"\"x#y\"", "z"}},
        {"\r\nfirst\r\nsecond\n", {"first", "second"}},
        {"  padded\t#\tb ", {"padded", "b"}},
        {"#", {}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(memoLines(c.text), c.expected);
    }
}

// Each line is appended as its own paragraph after the existing text. Empty text adds no block, so
// the count stays at the 4 blocks from the first call.
TEST(AddMemoLinesTest, AppendsWithoutClearing)
{
    QPlainTextEdit memo;
    memo.setPlainText(u"已有"_s);
    addMemoLines(u"a# #b"_s, &memo);
    EXPECT_EQ(memo.toPlainText(), u"已有\na\n\nb"_s);
    addMemoLines(QString(), &memo);
    EXPECT_EQ(memo.document()->blockCount(), 4);
    addMemoLines(u"x"_s, nullptr); // no control: nothing to do, no crash
}

// On Windows, names pass through unchanged. Elsewhere, only a trailing ".exe" in any letter case
// is removed.
TEST(NativeProgramNameTest, MapsWindowsNames)
{
#ifdef Q_OS_WIN
    EXPECT_EQ(nativeProgramName("Update.exe"), "Update.exe");
#else
    EXPECT_EQ(nativeProgramName("Update.exe"), "Update");
    EXPECT_EQ(nativeProgramName("ZORFILE.exe"), "ZORFILE");
    EXPECT_EQ(nativeProgramName("Tool.EXE"), "Tool");
    EXPECT_EQ(nativeProgramName("Update"), "Update");
    EXPECT_EQ(nativeProgramName("my.exe.txt"), "my.exe.txt");
#endif
}
