#pragma once
// Filling a memo with the lines of a text.

#include <QString>

class QPlainTextEdit;

// What a memo shows of a published text at most: its first lines and characters, then a line
// "…". Such a text may come from a server and be megabytes long; laying all of it out would
// hold the window up for many seconds.
inline constexpr qsizetype kMemoMaxLines = 300;
inline constexpr qsizetype kMemoMaxChars = 32 * 1024;
// A single line put together by the program (a heading with a published version).
inline constexpr qsizetype kMemoMaxLineChars = 200;

// Appends memoLines(text) to memo, one line each, within kMemoMaxLines and kMemoMaxChars; the
// memo is not cleared first.
void addMemoLines(const QString &text, QPlainTextEdit *memo);

// line, cut to kMemoMaxLineChars with "…" at its end when longer.
QString clippedMemoLine(const QString &line);
