#pragma once
// Answering the program's modal message boxes from a test, as a user clicks them.

#include <memory>
#include <QList>
#include <QMessageBox>
#include <QStringList>

// What the answered message boxes showed, in order; title and text are the last one's.
struct SeenBoxes
{
    bool seen = false;
    QString title;
    QString text;
    QStringList titles;
    QStringList texts;
    QList<QMessageBox::Icon> icons;
};

// Answers the next modal message boxes, one button each, in order, polling on a real timer,
// for as long as the caller keeps the result.
std::shared_ptr<SeenBoxes> answerBoxes(QList<QMessageBox::StandardButton> buttons);
inline std::shared_ptr<SeenBoxes> answerBoxes(QMessageBox::StandardButton button)
{
    return answerBoxes(QList<QMessageBox::StandardButton>{button});
}
