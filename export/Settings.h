#pragma once
// Persistence of the settings in "Config.dyi": one section per control or field, holding
// one key of the same name.

#include <QString>

class QSettings;
class QWidget;

// Opens the settings file object on "Config.dyi" (AppPaths::configFile()), UTF-8 INI.
QSettings *OpenSettingsFile(const QString &path);

// Walks the window's controls in creation order and writes each QLineEdit (text), QCheckBox
// (checked), QSpinBox (value) and QRadioButton (checked) under its object name; only those
// exact classes, derived classes are skipped.
void SaveFormControls(QSettings &ini, QWidget *form);
// The same walk; each value read with the control's current value as default and assigned
// back as a user's edit would be (a checked radio button clears its group, handlers run).
void LoadFormControls(QSettings &ini, QWidget *form);

// The settings without a control in the dialog.
class TSetInfo
{
public:
    QString FilePath;
    QString GeocoderKey;

    void Initial();
    void read(QSettings &ini);
    void save(QSettings &ini) const;
};

// Installation settings, read from the same file and never written by the program.
// Base address of the reverse-geocoding service (no trailing "/").
QString GeocoderBaseUrl(QSettings &ini);
// Folder address of the update server, ending in "/".
QString UpdateBaseUrl(QSettings &ini);
