#pragma once
// The settings dialog. Its controls are themselves the settings of the running program.

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

class TForm2 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);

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
    void setSettingsFile(QSettings *ini) { m_ini = ini; }

private:
    QSettings *m_ini = nullptr;
};
