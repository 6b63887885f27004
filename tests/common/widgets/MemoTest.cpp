/*
 * Tests addMemoLines, which appends '#'-separated text to a QPlainTextEdit as lines and bounds
 * what it shows by kMemoMaxLines lines and kMemoMaxChars characters, ending a cut text with a lone
 * "…" line. Also tests clippedMemoLine, which shortens one line to kMemoMaxLineChars.
 */
#include "common/widgets/Memo.h"

#include <gtest/gtest.h>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

using namespace Qt::Literals::StringLiterals;

TEST(AddMemoLinesTest, AppendsWithoutClearing)
{
    QPlainTextEdit memo;
    memo.setPlainText(u"已有"_s);
    // '#' separates lines: "a# #b" adds a, a blank line and b below the existing text without
    // clearing it.
    addMemoLines(u"a# #b"_s, &memo);
    EXPECT_EQ(memo.toPlainText(), u"已有\na\n\nb"_s);
    // Empty text adds nothing, so the block count stays 4.
    addMemoLines(QString(), &memo);
    EXPECT_EQ(memo.document()->blockCount(), 4);
    addMemoLines(u"x"_s, nullptr); // no control: nothing to do, no crash
}

// A published text may be tens of megabytes; the memo shows its head and says that it goes on.
TEST(AddMemoLinesTest, HugeTextsShowTheirHead)
{
    struct Case
    {
        const char *name;
        QString text;
        QString firstLine;
    };
    QString manyLines;
    // A million lines, far more than kMemoMaxLines.
    for (int i = 0; i < 1000000; ++i)
        manyLines += u"第%1行#"_s.arg(i);
    const QString oneLongLine(512 * 1024, u'长');
    const QString manyEmptyLines = u"a"_s + QString(4 * 1024 * 1024, u'\n') + u"b"_s;
    const Case cases[] = {
        {"a million short lines", manyLines, u"第0行"_s},
        {"one line of half a megabyte", oneLongLine, QString(kMemoMaxChars, u'长')},
        {"megabytes of line ends", manyEmptyLines, u"a"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QPlainTextEdit memo;
        addMemoLines(c.text, &memo);
        const QTextDocument *doc = memo.document();
        // The cut text plus the one trailing "…" line.
        EXPECT_LE(doc->blockCount(), kMemoMaxLines + 1);
        EXPECT_LE(doc->characterCount(), kMemoMaxChars + kMemoMaxLines + 2);
        EXPECT_EQ(doc->firstBlock().text(), c.firstLine);
        EXPECT_EQ(doc->lastBlock().text(), u"…"_s);
    }
    // Within the bounds nothing is cut.
    QPlainTextEdit memo;
    QString fits;
    for (int i = 0; i < kMemoMaxLines; ++i)
        fits += u"第%1行#"_s.arg(i);
    addMemoLines(fits, &memo);
    EXPECT_EQ(memo.document()->blockCount(), kMemoMaxLines);
    EXPECT_EQ(memo.document()->lastBlock().text(), u"第299行"_s);
}

TEST(ClippedMemoLineTest, CutsLongLinesOnly)
{
    EXPECT_EQ(clippedMemoLine(u"1.0.0.2"_s), u"1.0.0.2"_s);
    // A line of exactly kMemoMaxLineChars is kept whole; a longer one is cut to that length, the
    // "…" included.
    const QString exact(kMemoMaxLineChars, u'x');
    EXPECT_EQ(clippedMemoLine(exact), exact);
    const QString clipped = clippedMemoLine(QString(1000000, u'x'));
    EXPECT_EQ(clipped.size(), kMemoMaxLineChars);
    EXPECT_TRUE(clipped.endsWith(u'…'));
}
