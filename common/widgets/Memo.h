#pragma once
// Filling a memo with the lines of a text.

#include <QString>

class QPlainTextEdit;

// Appends memoLines(text) to memo, one line each; the memo is not cleared first.
void addMemoLines(const QString &text, QPlainTextEdit *memo);
