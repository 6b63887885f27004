#pragma once
// The settings dialog. Its controls are themselves the settings of the running program.

#include <QDialog>
#include <QPointer>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSettings;
class QToolButton;

class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget *parent = nullptr);
    // Stores the dialog's controls into the settings file object, when that still exists.
    ~SettingsDialog() override;

    // Picture 8 of the main window's image list, for the two help buttons.
    void setHelpIcon(const QIcon &icon);

    // Controls, each with its object name set to the member's name.
    QRadioButton *Outck1 = nullptr;
    QRadioButton *Outck2 = nullptr;
    QLineEdit *OutPath = nullptr;
    QPushButton *Button3 = nullptr; // "..." beside OutPath
    QRadioButton *Scan1 = nullptr;
    QRadioButton *Scan2 = nullptr;
    QRadioButton *Scan3 = nullptr;
    QLineEdit *ScanTime = nullptr; // accepts file drops; the main window handles them
    QLineEdit *CityText = nullptr;
    QToolButton *RzToolButton2 = nullptr; // help beside CityText
    QLineEdit *MorenCity = nullptr;
    QToolButton *RzToolButton1 = nullptr; // help beside MorenCity
    QLineEdit *CapImagePath = nullptr;
    QPushButton *Button1 = nullptr; // "..." beside CapImagePath
    QPushButton *btnsure = nullptr;
    QPushButton *btnyy = nullptr;
    QPushButton *btncancle = nullptr;
    QGroupBox *HelpGroup = nullptr;
    QLabel *HelpLabel = nullptr;

    // The settings file object the apply button writes to (owned by the main window).
    void setSettingsFile(QSettings *ini);
    QSettings *settingsFile() const;

    // For SettingMe and "软件参数": disables "应用", centres the dialog, runs it modally.
    int showSettings();

    // The help texts of the two help buttons.
    static QString cityTextHelp();
    static QString morenCityHelp();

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
    void browseCapImagePath();
    void showHelp(QToolButton *button, const QString &text);

    QButtonGroup *m_outGroup = nullptr;
    QButtonGroup *m_scanGroup = nullptr;
    // Guarded: the main window frees the object at its end, possibly before this dialog.
    QPointer<QSettings> m_ini;
};
