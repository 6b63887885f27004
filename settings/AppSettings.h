#pragma once
// The settings of the dialog as values, for the windows that act on them.

#include "catalogue/Scan.h"

#include <QString>

struct AppSettings
{
    bool outInPlace = false; // "修改源文件": the export touches no file
    bool outCopy = false;    // "新建文件": the export copies into outPath
    QString outPath;         // the export root
    ScanFilter::Mode scanMode = ScanFilter::All;
    QString scanTime;      // the "指定时间" text, for ScanFilter::Since
    QString folderRule;    // the export's folder naming rule, e.g. "日期/街道"
    QString defaultPlace;  // "市/区县/街道" of files whose place is unknown
    QString captureFolder; // where captured video frames are saved
};
