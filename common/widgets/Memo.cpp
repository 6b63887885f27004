#include "common/widgets/Memo.h"

#include "common/Text.h"

#include <QPlainTextEdit>

using namespace Qt::Literals::StringLiterals;

namespace {

// text's first n characters, a surrogate pair never cut in two.
QString head(const QString &text, qsizetype n)
{
    QString part = text.left(n);
    if (!part.isEmpty() && part.back().isHighSurrogate())
        part.chop(1);
    return part;
}

} // namespace

void addMemoLines(const QString &text, QPlainTextEdit *memo)
{
    if (!memo)
        return;
    // Only the head is split: the pieces before the cut are the same as the whole text's.
    bool cut = text.size() > kMemoMaxChars;
    QStringList lines = memoLines(cut ? head(text, kMemoMaxChars) : text);
    if (lines.size() > kMemoMaxLines) {
        lines.resize(kMemoMaxLines);
        cut = true;
    }
    if (cut)
        lines << u"…"_s;
    if (lines.isEmpty())
        return;
    // One append: the memo lays the lines out once.
    memo->appendPlainText(lines.join(u'\n'));
}

QString clippedMemoLine(const QString &line)
{
    if (line.size() <= kMemoMaxLineChars)
        return line;
    return head(line, kMemoMaxLineChars - 1) + u"…"_s;
}
