#include "common/widgets/Memo.h"

#include <gtest/gtest.h>
#include <QPlainTextEdit>

using namespace Qt::Literals::StringLiterals;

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
