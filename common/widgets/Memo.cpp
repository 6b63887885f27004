#include "common/widgets/Memo.h"

#include "common/Text.h"

#include <QPlainTextEdit>

void addMemoLines(const QString &text, QPlainTextEdit *memo)
{
    if (!memo)
        return;
    for (const QString &line : memoLines(text))
        memo->appendPlainText(line);
}
