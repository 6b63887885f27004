#pragma once
// The program's windows, made in program order, for window tests.

#include "app/ListCellEditor.h"
#include "app/MainWindow.h"
#include "preview/ImageViewer.h"
#include "preview/VideoWindow.h"
#include "settings/SettingsDialog.h"
#include "settings/SettingsFile.h"
#include "tests/support/MessageBoxAnswers.h"
#include "update_client/AboutBox.h"
#include "update_client/NoticeDialog.h"

#include <gtest/gtest.h>
#include <memory>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

// The program's windows, made in the program's order over the data folder in use: the main
// window and the windows it is given. makeWindows() shows the main window and waits until it is
// exposed.
struct ProgramWindows
{
    // Which of the other windows to make; those left out are not given to the main window.
    struct Parts
    {
        bool settings = true;
        bool viewer = true;
        bool videoWindow = true;
    };

    void makeWindows() { makeWindows(Parts{true, true, true}); }
    void makeWindows(Parts parts);
    // Destroys the windows, as the program's end does.
    void destroyWindows();
    // Lets the event loop run until the main window's scan has ended and told what it had to
    // tell; false when it did not end within timeoutMs.
    bool waitForScan(int timeoutMs = 20000);

    std::unique_ptr<MainWindow> mainWindow;
    SettingsDialog *settingsDialog = nullptr;
    ImageViewer *imageViewer = nullptr;
    VideoWindow *videoWindow = nullptr;
    AboutBox *aboutBox = nullptr;
    NoticeDialog *noticeDialog = nullptr;
};

// All the program's windows over a fresh data folder.
class WindowFixture : public ::testing::Test, protected ProgramWindows
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Destroys the windows (as the program's end does) and makes new ones on the same data.
    void restart();
    // A folder inside the test's temporary folder, created.
    QString folder(const QString &name) const;
    // Runs a scan of dir as the user would: choose the folder, press the scan button; returns
    // when the scan has ended.
    void scan(const QString &dir);
    MediaListModel &list() { return mainWindow->catalogue().list(); }
    void selectRow(int row);

    QTemporaryDir m_tmp;
    QString m_dataDir;
};
