#include "settings/AppSettings.h"
#include "settings/SettingsFile.h"

#include "common/Text.h"
#include "location/Geocoder.h"

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace {

// As the dialog's loader reads a check: a decimal number, non-zero for on; anything else is
// absent and leaves the button as it was.
std::optional<bool> storedBool(const SettingsFile &ini, const QString &name)
{
    const std::optional<QString> text = ini.value(name);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const int value = trimControl(*text).toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value != 0;
}

// One exclusive group of radio buttons, loaded button by button as the dialog loads them: a
// button turned on turns the others off; a stored "0" turns only that button off.
template <size_t N>
void loadGroup(const SettingsFile &ini, const std::array<QString, N> &names,
               std::array<bool, N> &checked)
{
    for (size_t i = 0; i < N; ++i) {
        const std::optional<bool> on = storedBool(ini, names[i]);
        if (!on || *on == checked[i])
            continue;
        if (*on)
            checked.fill(false);
        checked[i] = *on;
    }
}

} // namespace

AppSettings storedAppSettings(const SettingsFile &ini)
{
    AppSettings v;
    std::array<bool, 2> out{false, false};
    loadGroup(ini, std::array{u"Outck1"_s, u"Outck2"_s}, out);
    v.outInPlace = out[0];
    v.outCopy = out[1];
    v.outPath = ini.value(u"OutPath"_s).value_or(QString());
    v.exportGpx = storedBool(ini, u"ExportGpx"_s).value_or(false);
    v.folderRule = ini.value(u"CityText"_s).value_or(QString::fromUtf16(kDefaultFolderRule));
    v.defaultPlace = ini.value(u"MorenCity"_s).value_or(QString::fromUtf16(kDefaultPlaceRule));
    v.captureFolder = ini.value(u"CapImagePath"_s).value_or(QString());
    std::array<bool, 3> scan{true, false, false};
    loadGroup(ini, std::array{u"Scan1"_s, u"Scan2"_s, u"Scan3"_s}, scan);
    // The dialog's values(): "指定时间" before "今天" before "全部".
    v.scanMode = scan[2] ? ScanFilter::Since : scan[1] ? ScanFilter::Today : ScanFilter::All;
    v.scanTime = ini.value(u"ScanTime"_s).value_or(QString());
    return v;
}

GeocoderConfig storedGeocoderConfig(const SettingsFile &ini, const QString &key)
{
    GeocoderConfig cfg;
    cfg.baseUrl = geocoderBaseUrl(ini);
    cfg.key = key;
    cfg.coords = geocoderCoords(ini);
    return cfg;
}
