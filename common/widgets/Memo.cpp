#include "common/widgets/Memo.h"

#include "common/Text.h"

#include <QPlainTextEdit>

void AddMemoLines(const QString &text, QPlainTextEdit *memo)
{
    if (!memo)
        return;
    for (const QString &line : MemoLines(text))
        memo->appendPlainText(line);
}
