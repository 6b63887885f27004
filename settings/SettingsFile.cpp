#include "settings/SettingsFile.h"
#include "common/Text.h"

#include <optional>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStringList>
#include <typeinfo>

using namespace Qt::Literals::StringLiterals;

namespace {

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

void collect(const QObject *parent, QList<QWidget *> &out)
{
    const QObjectList children = parent->children();
    for (QObject *child : children) {
        auto *w = qobject_cast<QWidget *>(child);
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

QString keyOf(const QString &name)
{
    return name + u'/' + name;
}

// The stored text, or nothing when the entry is absent.
std::optional<QString> readText(QSettings &ini, const QString &name)
{
    const QString key = keyOf(name);
    if (!ini.contains(key))
        return std::nullopt;
    const QVariant v = ini.value(key);
    // A hand-written value with unquoted commas comes back as a list.
    if (v.metaType().id() == QMetaType::QStringList)
        return v.toStringList().join(u',');
    return v.toString();
}

// Decimal 32-bit integer; anything else counts as absent, so the caller keeps its value.
std::optional<int> readInt(QSettings &ini, const QString &name)
{
    const std::optional<QString> text = readText(ini, name);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const int value = trimControl(*text).toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<bool> readBool(QSettings &ini, const QString &name)
{
    const std::optional<int> value = readInt(ini, name);
    if (!value)
        return std::nullopt;
    return *value != 0;
}

void writeBool(QSettings &ini, const QString &name, bool value)
{
    ini.setValue(keyOf(name), value ? u"1"_s : u"0"_s);
}

// The checked button of an exclusive group refuses setChecked(false); a stored "0" still
// means off, as it was when saved.
void uncheck(QAbstractButton *b)
{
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

QSettings *openSettingsFile(const QString &path)
{
    return new QSettings(path, QSettings::IniFormat);
}

QList<QWidget *> storedControls(QWidget *form)
{
    QList<QWidget *> out;
    if (form)
        collect(form, out);
    return out;
}

void saveFormControls(QSettings &ini, QWidget *form)
{
    for (QWidget *w : storedControls(form)) {
        const QString name = w->objectName();
        switch (kindOf(w)) {
        case Kind::Text:
            ini.setValue(keyOf(name), static_cast<QLineEdit *>(w)->text());
            break;
        case Kind::Check:
        case Kind::Radio:
            writeBool(ini, name, static_cast<QAbstractButton *>(w)->isChecked());
            break;
        case Kind::Spin:
            ini.setValue(keyOf(name), QString::number(static_cast<QSpinBox *>(w)->value()));
            break;
        case Kind::None:
            break;
        }
    }
}

void loadFormControls(QSettings &ini, QWidget *form)
{
    // Handlers run during the walk may delete controls.
    QList<QPointer<QWidget>> controls;
    for (QWidget *w : storedControls(form))
        controls.append(w);

    for (const QPointer<QWidget> &ptr : controls) {
        QWidget *w = ptr.get();
        if (!w)
            continue;
        const QString name = w->objectName();
        switch (kindOf(w)) {
        case Kind::Text: {
            auto *edit = static_cast<QLineEdit *>(w);
            const std::optional<QString> text = readText(ini, name);
            if (text && *text != edit->text())
                edit->setText(*text); // textChanged: the edit's change handler
            break;
        }
        case Kind::Check: {
            auto *box = static_cast<QCheckBox *>(w);
            const std::optional<bool> on = readBool(ini, name);
            if (on && *on != box->isChecked()) {
                box->setChecked(*on);
                emit box->clicked(*on);
            }
            break;
        }
        case Kind::Radio: {
            auto *radio = static_cast<QRadioButton *>(w);
            const std::optional<bool> on = readBool(ini, name);
            if (!on || *on == radio->isChecked())
                break;
            if (*on) {
                radio->setChecked(true); // the group turns the others off
                emit radio->clicked(true);
            } else {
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
    geocoderKey.clear();
}

void ExtraSettings::loadFrom(QSettings &ini)
{
    setDefaults();
    filePath = readText(ini, u"FilePath"_s).value_or(filePath);
    geocoderKey = readText(ini, u"GeocoderKey"_s).value_or(geocoderKey);
}

void ExtraSettings::saveTo(QSettings &ini) const
{
    ini.setValue(keyOf(u"FilePath"_s), filePath);
    ini.setValue(keyOf(u"GeocoderKey"_s), geocoderKey);
}

QString geocoderBaseUrl(QSettings &ini)
{
    QString url = trimControl(readText(ini, u"GeocoderUrl"_s).value_or(QString()));
    while (url.endsWith(u'/'))
        url.chop(1);
    return url.isEmpty() ? QString::fromLatin1(kDefaultGeocoderUrl) : url;
}

QString updateBaseUrl(QSettings &ini)
{
    QString url = trimControl(readText(ini, u"UpdateBaseUrl"_s).value_or(QString()));
    if (url.isEmpty())
        return QString::fromLatin1(kDefaultUpdateBaseUrl);
    if (!url.endsWith(u'/'))
        url += u'/';
    return url;
}
