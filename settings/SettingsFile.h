#pragma once
// Persistence of the settings in "Config.dyi": one section per control or field, holding
// one key of the same name. The file is a plain INI document kept as written (common/IniFile):
// raw values, sections in the order they stand, comments and foreign sections left alone.

#include "common/IniFile.h"
#include "common/ServiceDefaults.h"
#include "location/Geocoder.h"

#include <optional>
#include <QList>
#include <QObject>
#include <QString>

class QWidget;

// The settings file object. Reading sees the file as it was last read or saved. Writing only
// queues the program's own settings; save() merges them into the file as it is on disk at that
// moment, so that whatever else the file holds (comments, sections of the installation or of
// other programs, a value edited by hand while the program runs) stays as it is.
class SettingsFile : public QObject
{
    Q_OBJECT
public:
    // Opens the object on path (normally AppPaths::configFile()); nothing is read yet.
    explicit SettingsFile(const QString &path, QObject *parent = nullptr);

    QString fileName() const { return m_path; }

    // The installation's settings file, read under this one (IniFile::setUnderlay): its values
    // count where this file has none, and are never copied into this file by save().
    void setInstallationFile(const QString &path) { m_installationPath = path; }

    // Reads the file now. A missing file reads as empty; one that exists but cannot be read
    // (a folder, no permission) too, with *error saying why.
    bool reload(QString *error = nullptr);
    // The document as last read or saved (read on first use).
    const IniFile &document() const;

    // The setting's value (section and key both named name); nullopt when absent.
    std::optional<QString> value(const QString &name) const;

    // Queues the program's value of a setting for the next save(); a later value of the same
    // setting replaces the queued one but keeps its place in the queue.
    void setValue(const QString &name, const QString &value);
    // Queues a setting that comes with the installation: save() writes it where the file has
    // none, or still holds the value last read or saved; a value edited by hand in the
    // meantime wins and is kept.
    void setValueUnlessEditedByHand(const QString &name, const QString &value);
    bool hasQueuedValues() const { return !m_queue.isEmpty(); }

    // Reads the file as it is on disk now, puts the queued settings into it (sections that are
    // missing are added at the end, in queue order) and writes it beside the old one, then
    // renames it into place. A file whose text would not change is left untouched. On success
    // the queue is emptied; on failure it is kept and *error says why (a file that exists but
    // cannot be read is never replaced).
    bool save(QString *error = nullptr);

private:
    struct Queued
    {
        QString name;
        QString value;
        bool unlessEditedByHand = false;
    };

    void ensureRead() const;

    QString m_path;
    QString m_installationPath;
    mutable IniFile m_document;
    mutable bool m_read = false;
    QList<Queued> m_queue;
};

// Walks the window's controls in creation order and queues each QLineEdit (text), QCheckBox
// (checked), QSpinBox (value) and QRadioButton (checked) under its object name; only those
// exact classes, derived classes are skipped.
void saveFormControls(SettingsFile &ini, QWidget *form);
// The same walk; each value read with the control's current value as default and assigned
// back as a user's edit would be (a checked radio button clears its group, handlers run).
void loadFormControls(const SettingsFile &ini, QWidget *form);

// The controls the two walks visit, in their order: descendants of form depth-first in
// QObject::children() order (creation order, unless a widget was re-parented or raised).
// Not entered: other windows (a dialog parented to the form keeps its own settings) and the
// stored controls themselves (a spin box's inner edit). Unnamed and "qt_" controls are skipped.
QList<QWidget *> storedControls(QWidget *form);

// The settings without a control in the dialog: the scan's source folder ("FilePath"), the
// folder track files were last written to ("TrackPath") and the geocoding service's key
// ("GeocoderKey").
struct ExtraSettings
{
    QString filePath;
    QString trackPath; // empty until the user picks one
    QString geocoderKey;

    void setDefaults();
    void loadFrom(const SettingsFile &ini);
    // Queues them; the key comes with the installation, so a hand edit of it made while the
    // program runs is kept (SettingsFile::setValueUnlessEditedByHand).
    void saveTo(SettingsFile &ini) const;
};

// Installation settings, read from the same file and never written by the program.
// Their defaults are in ServiceDefaults.h.

// Base address of the reverse-geocoding service (no trailing "/"); section/key "GeocoderUrl".
QString geocoderBaseUrl(const SettingsFile &ini);
// What positions the service is sent; section/key "GeocoderCoords": "service" (any case, blanks
// around) sends them unchanged, anything else, "gps" and no setting included, converts GPS
// positions into the service's system inside mainland China.
GeocoderCoords geocoderCoords(const SettingsFile &ini);
// Folder address of the update server, ending in "/"; section/key "UpdateBaseUrl".
QString updateBaseUrl(const SettingsFile &ini);
