/*
 * Parses the published update document from JSON into UpdateInfo, fetches it over HTTP, and
 * derives the update folder's address from settings. Every required leaf is turned into text, and
 * one missing or wrongly typed member makes the whole document unusable.
 */
#include "common/UpdateInfo.h"
#include "common/Text.h"

#include "common/IniFile.h"
#include "common/ServiceDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QVariant>

using namespace Qt::Literals::StringLiterals;

namespace {

std::optional<QString> leafText(const QJsonObject &o, const QString &name)
{
    const QJsonValue v = o.value(name);
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        // Whole numbers as they are written (100000000, not 1e+08), others in their shortest
        // exact form.
        const QVariant number = v.toVariant();
        // A number held as a whole value comes back as LongLong and prints with all its digits, so
        // 100000000 stays "100000000". Any other number prints in its shortest form, so 0.5 gives
        // "0.5".
        if (number.typeId() == QMetaType::LongLong)
            return QString::number(number.toLongLong());
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return v.toBool() ? u"true"_s : u"false"_s;
    default:
        return std::nullopt; // absent, null, array or object
    }
}

std::optional<QJsonObject> objectMember(const QJsonObject &o, const QString &name)
{
    const QJsonValue v = o.value(name);
    if (!v.isObject())
        return std::nullopt;
    return v.toObject();
}

} // namespace

std::optional<UpdateInfo> parseUpdateInfo(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Both malformed JSON and a top level that is an array end here.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject top = doc.object();
    const auto version = objectMember(top, u"VERSION"_s);
    const auto notice = objectMember(top, u"Notice"_s);
    const auto files = objectMember(top, u"File"_s);
    if (!version || !notice || !files)
        return std::nullopt;

    UpdateInfo info;
    // The received text is kept alongside the parsed members.
    info.text = text;
    const auto vTime = leafText(*version, u"TIME"_s);
    const auto vVersion = leafText(*version, u"VERSION"_s);
    const auto vForce = leafText(*version, u"FORCEUPDATE"_s);
    const auto vText = leafText(*version, u"TEXT"_s);
    const auto nId = leafText(*notice, u"ID"_s);
    const auto nTimeout = leafText(*notice, u"TIMEOUT"_s);
    const auto nText = leafText(*notice, u"TEXT"_s);
    if (!vTime || !vVersion || !vForce || !vText || !nId || !nTimeout || !nText)
        return std::nullopt;
    info.version = {*vTime, *vVersion, *vForce, *vText};
    info.notice = {*nId, *nTimeout, *nText};

    // Each member of "File" becomes one entry named by its key. A single member that is not an
    // object, or that lacks TIME or MD5, rejects the whole document, not just that entry.
    for (auto it = files->begin(); it != files->end(); ++it) {
        if (!it.value().isObject())
            return std::nullopt;
        const QJsonObject entry = it.value().toObject();
        const auto time = leafText(entry, u"TIME"_s);
        const auto md5 = leafText(entry, u"MD5"_s);
        if (!time || !md5)
            return std::nullopt;
        info.files.append({it.key(), *time, *md5});
    }
    // An empty "File" object passes the loop but still makes the document unusable.
    if (info.files.isEmpty())
        return std::nullopt;
    return info;
}

std::optional<UpdateInfo> getUpdateInfo(const QString &url, const HttpLimits &limits)
{
    const QString text = httpGetText(url, true, limits);
    // An empty text counts as no document and is never parsed.
    if (text.isEmpty())
        return std::nullopt;
    return parseUpdateInfo(text);
}

QString updateBaseUrlFrom(const IniFile &settings)
{
    // A missing setting reads as an empty string, which, like a setting of only blanks, falls back
    // to the built-in default below.
    QString url = settings.value(u"UpdateBaseUrl"_s, u"UpdateBaseUrl"_s).value_or(QString());
    url = trimControl(url);
    if (url.isEmpty())
        return QString::fromLatin1(kDefaultUpdateBaseUrl);
    // The trailing slash lets callers append a name such as the document's directly.
    if (!url.endsWith(u'/'))
        url += u'/';
    return url;
}
