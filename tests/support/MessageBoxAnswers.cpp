#include "tests/support/MessageBoxAnswers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

std::shared_ptr<SeenBoxes> answerBoxes(QList<QMessageBox::StandardButton> buttons)
{
    auto seen = std::make_shared<SeenBoxes>();
    auto left = std::make_shared<QList<QMessageBox::StandardButton>>(std::move(buttons));
    // The answerer lives as long as the caller holds what it saw: one left waiting for a box
    // that never came would otherwise answer the boxes of the tests after it.
    auto *timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, watched = std::weak_ptr(seen), left] {
        const std::shared_ptr<SeenBoxes> seen = watched.lock();
        if (!seen) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || left->isEmpty())
            return;
        const QMessageBox::StandardButton button = left->takeFirst();
        seen->seen = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->titles << seen->title;
        seen->texts << seen->text;
        seen->icons << box->icon();
        if (QAbstractButton *b = box->button(button))
            b->click();
        else
            box->done(button);
        if (left->isEmpty()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return seen;
}
