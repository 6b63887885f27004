/*
 * Provides the shared fixture for main-window tests. SetUp points the application data directory
 * into a fresh temporary folder, then builds the main window with its child windows and waits
 * until it is shown. TearDown destroys the main window, which takes its child windows with it.
 * answerBoxes answers modal message boxes from a timer, so code that blocks in a box's own event
 * loop can still be tested.
 */
#include "WindowFixture.h"

#include "common/AppPaths.h"
#include "app/MediaListView.h"
#include "settings/SettingsFile.h"
#include "tests/support/TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTimer>

// Polls every 5 ms for a visible modal QMessageBox and answers it with the next queued button. It
// records the title and text of the last box, and the texts of all boxes, in the shared result.
// The timer has no parent: it deletes itself only after the last answer, so with answers still
// left it keeps polling.
std::shared_ptr<SeenBox> answerBoxes(QList<QMessageBox::StandardButton> buttons)
{
    auto seen = std::make_shared<SeenBox>();
    auto *timer = new QTimer;
    auto left = std::make_shared<QList<QMessageBox::StandardButton>>(std::move(buttons));
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, seen, left] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || left->isEmpty())
            return;
        const QMessageBox::StandardButton button = left->takeFirst();
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->texts << box->text();
        seen->seen = true;
        // If the box has no such button, done() closes it with the button value as its result
        // instead.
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

void WindowFixture::SetUp()
{
    ASSERT_TRUE(m_tmp.isValid());
    m_dataDir = m_tmp.filePath(QStringLiteral("data"));
    QDir().mkpath(m_dataDir);
    AppPaths::setDataDirOverride(m_dataDir);
    makeWindows();
}

void WindowFixture::TearDown()
{
    destroyWindows();
}

void WindowFixture::makeWindows()
{
    // Every child window is created with form1 as its parent. Resetting form1 deletes them all,
    // which is why destroyWindows only nulls the raw pointers.
    form1 = std::make_unique<MainWindow>();
    form2 = new SettingsDialog(form1.get());
    form3 = new ImageViewer(form1.get());
    form4 = new VideoWindow(form1.get());
    form5 = new AboutBox(form1.get());
    dlg = new NoticeDialog(form1.get());
    form1->attachWindows(form2, form3, form4, form5, dlg);
    form1->show();
    // Tests click and measure cells, which needs real geometry, so the window must be exposed
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form1.get()));
}

void WindowFixture::destroyWindows()
{
    // form1 is reset first, and it deletes the child windows. The nulls that follow keep any later
    // use from reaching freed windows.
    form1.reset();
    form2 = nullptr;
    form3 = nullptr;
    form4 = nullptr;
    form5 = nullptr;
    dlg = nullptr;
}

void WindowFixture::restart()
{
    destroyWindows();
    makeWindows();
}

QString WindowFixture::folder(const QString &name) const
{
    const QString path = m_tmp.filePath(name);
    QDir().mkpath(path);
    return path;
}

void WindowFixture::scan(const QString &dir)
{
    // The folder to search is set in the settings object returned by SetInfo. FileFindClick then
    // runs the same search as the find button.
    form1->SetInfo().FilePath = dir;
    form1->FileFindClick();
}

void WindowFixture::selectRow(int row)
{
    // ClearAndSelect with Rows makes this row both the current row and the only selected row.
    form1->goodslistview->selectionModel()->setCurrentIndex(
        list().index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}
