#pragma once
// Filling a memo with the lines of a text.

#include <QString>

class QPlainTextEdit;

// Appends MemoLines(text) to memo, one line each; the memo is not cleared first.
void AddMemoLines(const QString &text, QPlainTextEdit *memo);
