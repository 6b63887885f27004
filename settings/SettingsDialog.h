#pragma once
// The settings dialog. Its controls are themselves the settings of the running program.

#include "settings/AppSettings.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class SettingsFile;
class QToolButton;

class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget *parent = nullptr);
    // Queues the dialog's controls in the settings file object, when that still exists; the
    // main window's end saves them with its own.
    ~SettingsDialog() override;

    // The picture of the two help buttons (the program's question mark).
    void setHelpIcon(const QIcon &icon);

    // The controls that hold settings, from top to bottom. Each one's object name, given beside
    // it, is its section and key in the settings file. They are created, and so stored, in the
    // order Outck1, Outck2, OutPath, CityText, MorenCity, CapImagePath, Scan1, Scan2, Scan3,
    // ScanTime.
    QRadioButton *outInPlace = nullptr; // "Outck1": "修改源文件"
    QRadioButton *outCopy = nullptr;    // "Outck2": "新建文件  路径:"
    QLineEdit *outPath = nullptr;       // "OutPath": the export root
    QRadioButton *scanAll = nullptr;    // "Scan1": "全部"
    QRadioButton *scanToday = nullptr;  // "Scan2": "今天"
    QRadioButton *scanSince = nullptr;  // "Scan3": "指定时间"
    QLineEdit *scanTime = nullptr;      // "ScanTime": accepts file drops
    QCheckBox *exportGpx = nullptr;     // "ExportGpx": a .gpx track beside each exported video
    QLineEdit *folderRule = nullptr;    // "CityText": the folder naming rule
    QLineEdit *defaultPlace = nullptr;  // "MorenCity": the place of files without one
    QLineEdit *captureFolder = nullptr; // "CapImagePath": where frame captures go

    // The other controls.
    QPushButton *outPathBrowse = nullptr;       // "..." beside outPath
    QToolButton *folderRuleHelp = nullptr;      // help beside folderRule
    QToolButton *defaultPlaceHelp = nullptr;    // help beside defaultPlace
    QPushButton *captureFolderBrowse = nullptr; // "..." beside captureFolder
    QPushButton *okButton = nullptr;
    QPushButton *applyButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QGroupBox *helpPanel = nullptr;
    QLabel *helpLabel = nullptr;

    // The settings as they stand in the controls.
    AppSettings values() const;

    // The settings file object the apply button writes to (owned by the main window).
    void setSettingsFile(SettingsFile *ini);
    SettingsFile *settingsFile() const;

    // Disables "应用", centres the dialog and runs it modally.
    int showSettings();

    // The message of a settings file that could not be written, naming it and the reason.
    static QString unsavedSettingsText(const QString &path, const QString &reason);

    // The help texts of the two help buttons.
    static QString folderRuleHelpText();
    static QString defaultPlaceHelpText();

protected:
    // Folder picker; returns the chosen folder, or an empty text when cancelled.
    // start is used only when it names an existing folder.
    virtual QString chooseFolder(const QString &title, const QString &start);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void enableApply();
    void applySettings();
    void okClicked();
    void browseOutPath();
    void browseCaptureFolder();
    void showHelp(QToolButton *button, const QString &text);
    // The creation time of the first media file among urls goes into scanTime.
    void dropOnScanTime(const QList<QUrl> &urls);

    QButtonGroup *m_outGroup = nullptr;
    QButtonGroup *m_scanGroup = nullptr;
    // Guarded: the main window frees the object at its end, possibly before this dialog.
    QPointer<SettingsFile> m_ini;
};
