#pragma once
// The program's small images (the tool bar, menus and list rows), drawn at run time.

#include <QIcon>
#include <QPixmap>

// Indices of the images, in the order the windows use them.
enum AppIconIndex : int
{
    kIconFolderOpen = 0,
    kIconFind = 1,
    kIconExport = 2,
    kIconExporting = 3,
    kIconSettings = 4,
    kIconExit = 5,
    kIconPhoto = 6,
    kIconVideo = 7,
    kIconUnknown = 8,
    kIconCount = 9
};

// A 16x16 image with alpha (plus a 32x32 one for high-density screens); null when index is
// out of range. GUI thread only.
QIcon AppIcon(int index);
// The 16x16 image itself; null when index is out of range. GUI thread only.
QPixmap AppPixmap(int index);
