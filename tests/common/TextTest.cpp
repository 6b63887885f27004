/*
 * Table tests for three text helpers. splitText cuts text into at most room pieces on a separator;
 * line breaks also cut, quoted runs stay whole and empty pieces are dropped. memoLines splits
 * notes on "#" and trims each piece, and numberedFileName inserts "_k" before a file name's
 * extension.
 */
#include "common/Text.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(SplitTextTest, Table)
{
    struct Case
    {
        QString text;
        qsizetype room;
        QChar sep;
        QStringList expected;
    };
    // room caps the number of pieces: "a,b,c,d,e" with room 2 gives only "a" and "b", and room 0
    // gives none. Quotes stay in the pieces, and a quote inside a word also opens a run, as
    // "a'b,c'd" shows.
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

TEST(MemoLinesTest, Table)
{
    struct Case
    {
        QString text;
        QStringList expected;
    };
    // Pieces are trimmed after empty ones are dropped, so "a##b" gives two lines but "a# #b" keeps
    // an empty middle one. The apostrophe in "it's" opens a run that never closes, so the rest
    // stays one line.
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

TEST(NumberedFileNameTest, Table)
{
    struct Case
    {
        QString path;
        int k;
        QString expected;
    };
    // The number goes only before the last dot of the file name: "V-1.tar.gz" with 12 becomes
    // "V-1.tar_12.gz", and a name with no extension gets it at the end.
    const Case cases[] = {
        {"/card/I-20160501101502.JPG", 1, "/card/I-20160501101502_1.JPG"},
        {"/card/V-1.tar.gz", 12, "/card/V-1.tar_12.gz"}, // the last dot only
        {"/card/noext", 2, "/card/noext_2"},
        {"/card/.hidden", 3, "/card/.hidden_3"}, // a leading dot is no extension
        {"/a.dir/file", 4, "/a.dir/file_4"},     // a dot of a folder is no extension
        {"name.", 5, "name_5."},
        {"I-1.JPG", 9999, "I-1_9999.JPG"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(numberedFileName(c.path, c.k), c.expected);
    }
}
