#pragma once
// The program's small images (the tool bar, menus and list rows), drawn at run time.

#include "common/AppIconIndex.h"

#include <QIcon>
#include <QPixmap>

// A 16x16 image with alpha (plus a 32x32 one for high-density screens); null when index is
// out of range. GUI thread only.
QIcon appIcon(int index);
// The 16x16 image itself; null when index is out of range. GUI thread only.
QPixmap appPixmap(int index);
