#pragma once
// The program's windows, made in program order over a fresh data folder, for window tests.

#include "app/ListCellEditor.h"
#include "app/MainWindow.h"
#include "preview/ImageViewer.h"
#include "preview/VideoWindow.h"
#include "settings/SettingsDialog.h"
#include "settings/SettingsFile.h"
#include "update_client/AboutBox.h"
#include "update_client/NoticeDialog.h"

#include <gtest/gtest.h>
#include <memory>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

// What the answered message boxes showed, in order; title/text are the last one's.
struct SeenBox
{
    QString title;
    QString text;
    bool seen = false;
    QStringList texts;
};

// Answers the next modal message boxes, one button each, in order.
std::shared_ptr<SeenBox> answerBoxes(QList<QMessageBox::StandardButton> buttons);
inline std::shared_ptr<SeenBox> answerBoxes(QMessageBox::StandardButton button)
{
    return answerBoxes(QList<QMessageBox::StandardButton>{button});
}

class WindowFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Destroys the windows (as the program's end does) and makes new ones on the same data.
    void restart();
    void makeWindows();
    void destroyWindows();
    // A folder inside the test's temporary folder, created.
    QString folder(const QString &name) const;
    // Runs a scan of dir as the user would: choose the folder, press the scan button.
    void scan(const QString &dir);
    MediaListModel &list() { return mainWindow->catalogue().list(); }
    void selectRow(int row);

    QTemporaryDir m_tmp;
    QString m_dataDir;
    std::unique_ptr<MainWindow> mainWindow;
    SettingsDialog *settingsDialog = nullptr;
    ImageViewer *imageViewer = nullptr;
    VideoWindow *videoWindow = nullptr;
    AboutBox *aboutBox = nullptr;
    NoticeDialog *noticeDialog = nullptr;
};
