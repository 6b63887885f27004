#pragma once
// Text routines shared by ZORFILE and Update.

#include <QString>
#include <QStringList>

// Splits at one separator; quoted runs ('...' or "...") keep separators and line breaks, CR/LF
// before a piece are skipped, empty pieces dropped, pieces not trimmed. At most `room` pieces.
QStringList splitText(const QString &text, qsizetype room, QChar sep);

// The lines addMemoLines appends: pieces at '#', CR, LF (quotes keep them), trimmed.
QStringList memoLines(const QString &text);

// Trims every character up to and including the blank at both ends, nothing else, so a
// full-width space at the edge of a Chinese text survives.
QString trimControl(const QString &s);

// path with "_k" before the extension of its file name, or at its end when the name has none
// ("I-1.JPG", 2 -> "I-1_2.JPG"; ".hidden" counts as a name without one): the k-th other name
// tried when a file's name is taken.
QString numberedFileName(const QString &path, int k);
