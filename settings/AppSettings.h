#pragma once
// The settings of the dialog as values, for the windows that act on them.

#include "catalogue/Scan.h"

#include <QString>

class SettingsFile;
struct GeocoderConfig;

// What the naming group holds before the user changes it.
inline constexpr auto kDefaultFolderRule = u"日期/街道";
inline constexpr auto kDefaultPlaceRule = u"遂宁市/船山区/灵泉街道";

struct AppSettings
{
    bool outInPlace = false; // "修改源文件": the export touches no file
    bool outCopy = false;    // "新建文件": the export copies into outPath
    QString outPath;         // the export root
    bool exportGpx = false;  // "ExportGpx": a .gpx track beside each exported video
    ScanFilter::Mode scanMode = ScanFilter::All;
    QString scanTime;      // the "指定时间" text, for ScanFilter::Since
    QString folderRule;    // the export's folder naming rule, e.g. "日期/街道"
    QString defaultPlace;  // "市/区县/街道" of files whose place is unknown
    QString captureFolder; // where captured video frames are saved
};

// The settings as the dialog holds them once it has loaded ini, for callers that have no
// dialog (the command line): the same defaults, and the radio buttons read in the dialog's
// order, so that a file with two buttons of a group on reads the same way.
AppSettings storedAppSettings(const SettingsFile &ini);

// The geocoding service as the installation settings name it, with the user's key.
GeocoderConfig storedGeocoderConfig(const SettingsFile &ini, const QString &key);
