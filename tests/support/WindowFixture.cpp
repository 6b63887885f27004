/*
 * Sets up the program's windows for GUI tests. Each test gets a temporary folder whose "data"
 * subfolder becomes the data directory. A main window is built with its dialogs parented to it,
 * then shown and waited on until exposed. restart tears the windows down and builds them again
 * against the same data folder. scan points the window at a folder, starts a scan and waits for it
 * to end.
 */
#include "tests/support/WindowFixture.h"

#include "app/MediaListView.h"
#include "app/ScanControl.h"
#include "common/AppPaths.h"
#include "settings/SettingsFile.h"
#include "tests/support/TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

void WindowFixture::SetUp()
{
    ASSERT_TRUE(m_tmp.isValid());
    m_dataDir = m_tmp.filePath(u"data"_s);
    QDir().mkpath(m_dataDir);
    AppPaths::setDataDirOverride(m_dataDir);
    makeWindows();
}

void WindowFixture::TearDown()
{
    destroyWindows();
}

void ProgramWindows::makeWindows(Parts parts)
{
    mainWindow = std::make_unique<MainWindow>();
    // Parts chooses which optional windows exist; those not made are passed on as null.
    settingsDialog = parts.settings ? new SettingsDialog(mainWindow.get()) : nullptr;
    imageViewer = parts.viewer ? new ImageViewer(mainWindow.get()) : nullptr;
    videoWindow = parts.videoWindow ? new VideoWindow(mainWindow.get()) : nullptr;
    aboutBox = new AboutBox(mainWindow.get());
    noticeDialog = new NoticeDialog(mainWindow.get());
    mainWindow->attachWindows(settingsDialog, imageViewer, videoWindow, aboutBox, noticeDialog);
    mainWindow->show();
    // A failing ASSERT here leaves only makeWindows, not the calling test.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow.get()));
}

void ProgramWindows::destroyWindows()
{
    // The dialogs are children of the main window, so this reset deletes them too; their raw
    // pointers are only cleared after it.
    mainWindow.reset();
    settingsDialog = nullptr;
    imageViewer = nullptr;
    videoWindow = nullptr;
    aboutBox = nullptr;
    noticeDialog = nullptr;
}

bool ProgramWindows::waitForScan(int timeoutMs)
{
    // Processes events until the scan stops running; returns false when the timeout passes first.
    return waitUntil([this] { return !mainWindow->scanControl().isRunning(); }, timeoutMs);
}

void WindowFixture::restart()
{
    // m_dataDir is kept, so the new windows use the same data folder as the old ones.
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
    ASSERT_TRUE(waitForScan());
}

void WindowFixture::selectRow(int row)
{
    // ClearAndSelect with Rows replaces any selection with the whole row and makes it current.
    mainWindow->mediaList->selectionModel()->setCurrentIndex(
        list().index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}
