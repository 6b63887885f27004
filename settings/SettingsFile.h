#pragma once
// Persistence of the settings in "Config.dyi": one section per control or field, holding
// one key of the same name.

#include "common/ServiceDefaults.h"
#include <QList>

#include <QString>

class QSettings;
class QWidget;

// Opens the settings file object on "Config.dyi" (AppPaths::configFile()), UTF-8 INI.
// The caller owns the object.
QSettings *openSettingsFile(const QString &path);

// Walks the window's controls in creation order and writes each QLineEdit (text), QCheckBox
// (checked), QSpinBox (value) and QRadioButton (checked) under its object name; only those
// exact classes, derived classes are skipped.
void saveFormControls(QSettings &ini, QWidget *form);
// The same walk; each value read with the control's current value as default and assigned
// back as a user's edit would be (a checked radio button clears its group, handlers run).
void loadFormControls(QSettings &ini, QWidget *form);

// The controls the two walks visit, in their order: descendants of form depth-first in
// QObject::children() order (creation order, unless a widget was re-parented or raised).
// Not entered: other windows (a dialog parented to the form keeps its own settings) and the
// stored controls themselves (a spin box's inner edit). Unnamed and "qt_" controls are skipped.
QList<QWidget *> storedControls(QWidget *form);

// The settings without a control in the dialog: the scan's source folder ("FilePath") and the
// geocoding service's key ("GeocoderKey").
struct ExtraSettings
{
    QString filePath;
    QString geocoderKey;

    void setDefaults();
    void loadFrom(QSettings &ini);
    void saveTo(QSettings &ini) const;
};

// Installation settings, read from the same file and never written by the program.
// Their defaults are in ServiceDefaults.h.

// Base address of the reverse-geocoding service (no trailing "/"); section/key "GeocoderUrl".
QString geocoderBaseUrl(QSettings &ini);
// Folder address of the update server, ending in "/"; section/key "UpdateBaseUrl".
QString updateBaseUrl(QSettings &ini);
