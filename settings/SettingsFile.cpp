/*
 * Keeps the settings file's document as last read plus a queue of values waiting to be written,
 * and walks a form's controls to queue or restore them. Every read goes through ensureRead(),
 * which loads the file once and lays the installation file under it. setValue and
 * setValueUnlessEditedByHand only change the queue. save() rereads the disk, merges the queue into
 * it in order, writes only when the bytes change, and then makes the merged result the new
 * last-read document. The form walks choose controls by exact class and use each object name as
 * both section and key.
 */
#include "settings/SettingsFile.h"
#include "common/Text.h"
#include "common/UpdateInfo.h"

#include <optional>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSpinBox>
#include <QStringList>
#include <typeinfo>

using namespace Qt::Literals::StringLiterals;

namespace {

// The control classes the walks store; None means the widget is not stored itself and is searched
// for stored controls inside it.
enum class Kind
{
    None,
    Text,
    Check,
    Spin,
    Radio
};

// Exact dynamic type, so that a subclass is skipped even when it lacks its own Q_OBJECT.
Kind kindOf(const QWidget *w)
{
    // typeid on the dereferenced widget gives its most derived class, so a class derived from
    // QLineEdit compares unequal and falls to None.
    const std::type_info &t = typeid(*w);
    if (t == typeid(QLineEdit))
        return Kind::Text;
    if (t == typeid(QCheckBox))
        return Kind::Check;
    if (t == typeid(QSpinBox))
        return Kind::Spin;
    if (t == typeid(QRadioButton))
        return Kind::Radio;
    return Kind::None;
}

// Depth-first over the direct children in list order. A matched control is never entered, so a
// spin box's inner line edit is not picked up. An unnamed or "qt_" control is dropped and also not
// entered.
void collect(const QObject *parent, QList<QWidget *> &out)
{
    const QObjectList children = parent->children();
    for (QObject *child : children) {
        auto *w = qobject_cast<QWidget *>(child);
        // Non-widget children such as layouts are skipped and not searched. Other windows are
        // skipped whole, so a dialog parented here keeps its own settings.
        if (!w || w->isWindow())
            continue;
        if (kindOf(w) != Kind::None) {
            const QString name = w->objectName();
            if (!name.isEmpty() && !name.startsWith(u"qt_"_s))
                out.append(w);
            continue;
        }
        collect(w, out);
    }
}

// The stored text, or nothing when the entry is absent.
std::optional<QString> readText(const SettingsFile &ini, const QString &name)
{
    // The name is both section and key, and the lookup triggers the file's first read.
    return ini.value(name);
}

// Decimal 32-bit integer; anything else counts as absent, so the caller keeps its value.
std::optional<int> readInt(const SettingsFile &ini, const QString &name)
{
    const std::optional<QString> text = readText(ini, name);
    if (!text)
        return std::nullopt;
    bool ok = false;
    // For example, "12" gives 12, while "1.5", "0x10", "abc" or a value beyond 32 bits fail the
    // conversion and count as absent.
    const int value = trimControl(*text).toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<bool> readBool(const SettingsFile &ini, const QString &name)
{
    const std::optional<int> value = readInt(ini, name);
    if (!value)
        return std::nullopt;
    // Any non-zero number is on: "2" and "-1" both give true, and only a value that converts to 0
    // gives false.
    return *value != 0;
}

void writeBool(SettingsFile &ini, const QString &name, bool value)
{
    // Written as "1" or "0", the form readBool reads back.
    ini.setValue(name, value ? u"1"_s : u"0"_s);
}

// The checked button of an exclusive group refuses setChecked(false); a stored "0" still
// means off, as it was when saved.
void uncheck(QAbstractButton *b)
{
    // Exclusivity is suspended for the one call and then restored, which leaves the group with no
    // checked button.
    if (QButtonGroup *g = b->group(); g && g->exclusive()) {
        g->setExclusive(false);
        b->setChecked(false);
        g->setExclusive(true);
    } else if (!b->group() && b->autoExclusive()) {
        b->setAutoExclusive(false);
        b->setChecked(false);
        b->setAutoExclusive(true);
    } else {
        b->setChecked(false);
    }
}

} // namespace

// Only the path is stored; m_read stays false until the first read.
SettingsFile::SettingsFile(const QString &path, QObject *parent) : QObject(parent), m_path(path) {}

namespace {

// The file's bytes; nullopt when it exists but cannot be read. A missing file is empty.
std::optional<QByteArray> readFileBytes(const QString &path, QString *error)
{
    QFile file(path);
    // exists() follows links, so a dangling symlink is not treated as missing: the open below
    // fails and is reported, and save() then does not replace the link.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return QByteArray();
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // An error after opening also counts as unreadable, so partial bytes are never taken as the
    // file's content.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

} // namespace

bool SettingsFile::reload(QString *error)
{
    // Set before reading, so ensureRead() triggers at most one implicit read even when this one
    // fails.
    m_read = true;
    const std::optional<QByteArray> bytes = readFileBytes(m_path, error);
    // An unreadable file becomes an empty document; only the return value tells the caller.
    m_document = IniFile::fromBytes(bytes.value_or(QByteArray()));
    // fromBytes built a new document, so the underlay has to be attached again on every reload.
    if (!m_installationPath.isEmpty())
        m_document.setUnderlay(IniFile::load(m_installationPath));
    return bytes.has_value();
}

void SettingsFile::ensureRead() const
{
    // reload() is non-const while the accessors that read lazily are const. This implicit read
    // passes no error pointer, so its reason is not reported.
    if (!m_read)
        const_cast<SettingsFile *>(this)->reload();
}

const IniFile &SettingsFile::document() const
{
    ensureRead();
    return m_document;
}

std::optional<QString> SettingsFile::value(const QString &name) const
{
    return document().value(name, name);
}

void SettingsFile::setValue(const QString &name, const QString &value)
{
    // Names compare case-insensitively, so "outpath" replaces a queued "OutPath" in its place and
    // keeps the first spelling. It also clears the hand-edit guard, so a plain setValue turns a
    // guarded entry into an unconditional write.
    for (Queued &q : m_queue) {
        if (q.name.compare(name, Qt::CaseInsensitive) == 0) {
            q.value = value;
            q.unlessEditedByHand = false;
            return;
        }
    }
    // New names go at the end of the queue; missing sections are added to the file in this order.
    m_queue.append({name, value, false});
}

void SettingsFile::setValueUnlessEditedByHand(const QString &name, const QString &value)
{
    ensureRead(); // what "last read" means must be known before the file can change
    setValue(name, value);
    // The guard is set on the entry setValue just queued or replaced.
    for (Queued &q : m_queue) {
        if (q.name.compare(name, Qt::CaseInsensitive) == 0)
            q.unlessEditedByHand = true;
    }
}

bool SettingsFile::save(QString *error)
{
    // m_document must hold the last-read state before the disk is read again, since hand edits are
    // detected against it.
    ensureRead();
    // The file as it is now: whatever happened to it since it was read is kept.
    QString readError;
    const std::optional<QByteArray> onDisk = readFileBytes(m_path, &readError);
    // An existing file that cannot be read is never overwritten, and the queue is kept for a later
    // attempt.
    if (!onDisk) {
        if (error)
            *error = readError;
        return false;
    }
    IniFile merged = IniFile::fromBytes(*onDisk);
    // The installation file is read fresh on each save, so its current values decide what is
    // skipped.
    const IniFile installation =
        m_installationPath.isEmpty() ? IniFile() : IniFile::load(m_installationPath);
    for (const Queued &q : std::as_const(m_queue)) {
        // A value the installation gives is not the user's: copied into the user's file, it
        // would hide the administrator's later changes.
        if (!merged.value(q.name, q.name) && installation.value(q.name, q.name) == q.value)
            continue;
        // For example, if GeocoderKey was A when read and is B on disk now, a queued C is dropped
        // and B stays. If the disk still holds A, or holds no value, C is written.
        if (q.unlessEditedByHand) {
            const std::optional<QString> now = merged.value(q.name, q.name);
            if (now && now != m_document.value(q.name, q.name))
                continue; // edited by hand while the program ran
        }
        merged.setValue(q.name, q.name, q.value);
    }
    // Serialised once: identical bytes skip the write, and the same bytes rebuild m_document
    // below.
    const QByteArray bytes = merged.toBytes();
    if (bytes != *onDisk) {
        QString writeError;
        if (!merged.save(m_path, &writeError)) {
            if (error)
                *error = writeError;
            return false;
        }
    }
    // Later reads and the next hand-edit comparison see exactly what is now on disk, with the
    // installation read in this save underneath.
    m_document = IniFile::fromBytes(bytes);
    m_document.setUnderlay(installation);
    m_read = true;
    // Reached only on success; each failure above returns earlier with the queue intact.
    m_queue.clear();
    return true;
}

QList<QWidget *> storedControls(QWidget *form)
{
    QList<QWidget *> out;
    // A null form gives an empty list.
    if (form)
        collect(form, out);
    return out;
}

// Each radio button is its own entry, so a group of three buttons queues three "1"/"0" values.
void saveFormControls(SettingsFile &ini, QWidget *form)
{
    for (QWidget *w : storedControls(form)) {
        const QString name = w->objectName();
        switch (kindOf(w)) {
        case Kind::Text:
            ini.setValue(name, static_cast<QLineEdit *>(w)->text());
            break;
        case Kind::Check:
        case Kind::Radio:
            writeBool(ini, name, static_cast<QAbstractButton *>(w)->isChecked());
            break;
        case Kind::Spin:
            ini.setValue(name, QString::number(static_cast<QSpinBox *>(w)->value()));
            break;
        case Kind::None:
            break;
        }
    }
}

void loadFormControls(const SettingsFile &ini, QWidget *form)
{
    // Handlers run during the walk may delete controls.
    QList<QPointer<QWidget>> controls;
    // The list is copied into guarded pointers before any setter, and so any handler, runs.
    for (QWidget *w : storedControls(form))
        controls.append(w);

    for (const QPointer<QWidget> &ptr : controls) {
        QWidget *w = ptr.get();
        // Skips controls that a handler run earlier in this walk has deleted.
        if (!w)
            continue;
        const QString name = w->objectName();
        switch (kindOf(w)) {
        case Kind::Text: {
            auto *edit = static_cast<QLineEdit *>(w);
            const std::optional<QString> text = readText(ini, name);
            // Assigning only on a difference means unchanged text emits no textChanged.
            if (text && *text != edit->text())
                edit->setText(*text); // textChanged: the edit's change handler
            break;
        }
        case Kind::Check: {
            auto *box = static_cast<QCheckBox *>(w);
            const std::optional<bool> on = readBool(ini, name);
            if (on && *on != box->isChecked()) {
                box->setChecked(*on);
                // setChecked emits toggled but not clicked; emitting clicked runs the handlers
                // connected to it, as a user's click would.
                emit box->clicked(*on);
            }
            break;
        }
        case Kind::Radio: {
            auto *radio = static_cast<QRadioButton *>(w);
            const std::optional<bool> on = readBool(ini, name);
            // Absent, non-numeric or already matching values leave the button alone; a stored "0"
            // on a checked button goes to uncheck().
            if (!on || *on == radio->isChecked())
                break;
            if (*on) {
                radio->setChecked(true); // the group turns the others off
                emit radio->clicked(true);
            } else {
                // Turning a button off emits no clicked.
                uncheck(radio);
            }
            break;
        }
        case Kind::Spin: {
            auto *spin = static_cast<QSpinBox *>(w);
            if (const std::optional<int> value = readInt(ini, name))
                spin->setValue(*value);
            break;
        }
        case Kind::None:
            break;
        }
    }
}

void ExtraSettings::setDefaults()
{
    filePath = u"请先选择路径"_s;
    trackPath.clear();
    geocoderKey.clear();
}

void ExtraSettings::loadFrom(const SettingsFile &ini)
{
    // Defaults go in first so that each absent entry keeps its default.
    setDefaults();
    filePath = readText(ini, u"FilePath"_s).value_or(filePath);
    trackPath = readText(ini, u"TrackPath"_s).value_or(trackPath);
    geocoderKey = readText(ini, u"GeocoderKey"_s).value_or(geocoderKey);
}

void ExtraSettings::saveTo(SettingsFile &ini) const
{
    ini.setValue(u"FilePath"_s, filePath);
    // An empty trackPath is not queued, so a folder already stored in the file stays.
    if (!trackPath.isEmpty())
        ini.setValue(u"TrackPath"_s, trackPath);
    // Queued even when empty; save() still applies the hand-edit and installation rules to it.
    ini.setValueUnlessEditedByHand(u"GeocoderKey"_s, geocoderKey);
}

QString geocoderBaseUrl(const SettingsFile &ini)
{
    QString url = trimControl(readText(ini, u"GeocoderUrl"_s).value_or(QString()));
    while (url.endsWith(u'/'))
        url.chop(1);
    return url.isEmpty() ? QString::fromLatin1(kDefaultGeocoderUrl) : url;
}

GeocoderCoords geocoderCoords(const SettingsFile &ini)
{
    const QString mode = trimControl(readText(ini, u"GeocoderCoords"_s).value_or(QString()));
    return mode.compare(u"service"_s, Qt::CaseInsensitive) == 0 ? GeocoderCoords::Service
                                                                : GeocoderCoords::Gps;
}

QString updateBaseUrl(const SettingsFile &ini)
{
    // document() includes the installation underlay and triggers the first read if none has
    // happened.
    return updateBaseUrlFrom(ini.document());
}
