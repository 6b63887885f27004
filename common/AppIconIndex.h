#pragma once
// The program's images by index: the tool bar, menus and windows use them, and each list row
// names its own. The images themselves are drawn by the program (app/AppIcons).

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
