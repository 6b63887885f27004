/*
 * Builds the program's main window and its five child windows over a fresh data folder inside the
 * test's temporary folder, and answers modal message boxes from a polling timer. SetUp points
 * AppPaths at that folder before any window exists, so everything the windows read or write lands
 * there. restart tears the windows down and rebuilds them on the same data, so a test can check
 * what survives the program's end.
 */
#include "WindowFixture.h"

#include "app/MediaListView.h"
#include "common/AppPaths.h"
#include "settings/SettingsFile.h"
#include "tests/support/TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

std::shared_ptr<SeenBox> answerBoxes(QList<QMessageBox::StandardButton> buttons)
{
    auto seen = std::make_shared<SeenBox>();
    // The timer has no parent and deletes itself only after the last listed button is used; the
    // shared SeenBox outlives it so the caller can read the results.
    auto *timer = new QTimer;
    auto left = std::make_shared<QList<QMessageBox::StandardButton>>(std::move(buttons));
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, seen, left] {
        // Each 5 ms tick looks only at the active modal widget, so a tick with no visible message
        // box up does nothing and the next answer waits.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || left->isEmpty())
            return;
        const QMessageBox::StandardButton button = left->takeFirst();
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->texts << box->text();
        seen->seen = true;
        // A box without the requested button is still closed, with that button's value as its
        // result code.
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
    m_dataDir = m_tmp.filePath(u"data"_s);
    QDir().mkpath(m_dataDir);
    // The override must be set before makeWindows, because the windows find their files through
    // AppPaths.
    AppPaths::setDataDirOverride(m_dataDir);
    makeWindows();
}

void WindowFixture::TearDown()
{
    destroyWindows();
}

void WindowFixture::makeWindows()
{
    mainWindow = std::make_unique<MainWindow>();
    settingsDialog = new SettingsDialog(mainWindow.get());
    imageViewer = new ImageViewer(mainWindow.get());
    videoWindow = new VideoWindow(mainWindow.get());
    aboutBox = new AboutBox(mainWindow.get());
    noticeDialog = new NoticeDialog(mainWindow.get());
    mainWindow->attachWindows(settingsDialog, imageViewer, videoWindow, aboutBox, noticeDialog);
    mainWindow->show();
    // An ASSERT here returns only from makeWindows, not from the calling test.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow.get()));
}

void WindowFixture::destroyWindows()
{
    // Deleting the main window also deletes the dialogs parented to it, so their raw pointers are
    // cleared rather than deleted.
    mainWindow.reset();
    settingsDialog = nullptr;
    imageViewer = nullptr;
    videoWindow = nullptr;
    aboutBox = nullptr;
    noticeDialog = nullptr;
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
    mainWindow->extraSettings().filePath = dir;
    mainWindow->startScan();
}

void WindowFixture::selectRow(int row)
{
    mainWindow->mediaList->selectionModel()->setCurrentIndex(
        list().index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}
