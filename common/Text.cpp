/*
 * Splits text into pieces that respect quotes, trims characters up to the blank at both ends, and
 * builds numbered file names. splitText and memoLines share one tokenizer; memoLines trims each
 * piece it returns.
 */
#include "common/Text.h"

#include <limits>

namespace {

// The tokenizer behind splitText and memoLines.
QStringList splitPieces(const QString &text, qsizetype room, QChar sep)
{
    QStringList pieces;
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Each round skips leading CR/LF, scans one piece up to an unquoted separator or line break,
    // then steps past a separator. Reaching room pieces stops the scan and leaves the rest of the
    // text unread.
    while (i < n && pieces.size() < room) {
        while (i < n && (text.at(i) == u'\r' || text.at(i) == u'\n'))
            ++i;
        const qsizetype start = i;
        QChar quote;
        while (i < n) {
            const QChar ch = text.at(i);
            // Inside a quoted run, only the same quote character closes it, so "a'b" keeps its
            // apostrophe. An unclosed quote runs to the end of the text.
            if (!quote.isNull()) {
                if (ch == quote)
                    quote = QChar();
            } else if (ch == u'\'' || ch == u'"') {
                quote = ch;
            } else if (ch == sep || ch == u'\r' || ch == u'\n') {
                break;
            }
            ++i;
        }
        // Two adjacent separators give an empty piece, which is not appended.
        if (i > start)
            pieces.append(text.mid(start, i - start));
        if (i < n && text.at(i) == sep)
            ++i;
    }
    return pieces;
}

} // namespace

QString trimControl(const QString &s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && s.at(begin).unicode() <= u' ')
        ++begin;
    while (end > begin && s.at(end - 1).unicode() <= u' ')
        --end;
    return s.mid(begin, end - begin);
}

QStringList splitText(const QString &text, qsizetype room, QChar sep)
{
    if (room <= 0)
        return {};
    return splitPieces(text, room, sep);
}

QStringList memoLines(const QString &text)
{
    QStringList lines = splitPieces(text, std::numeric_limits<qsizetype>::max(), u'#');
    for (QString &line : lines)
        line = trimControl(line);
    return lines;
}

QString numberedFileName(const QString &path, int k)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    const QString tag = u'_' + QString::number(k);
    // dot <= slash + 1 holds when there is no dot (-1), when the dot is only in a folder name, and
    // when the name starts with it. For example, "a/.hidden" has slash 1 and dot 2, so k 2 gives
    // "a/.hidden_2".
    if (dot <= slash + 1)
        return path + tag;
    return path.left(dot) + tag + path.mid(dot);
}
