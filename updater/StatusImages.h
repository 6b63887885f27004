#pragma once
// The four 16 x 16 pictures of the updater's status button.

#include <QPixmap>

enum StatusImage : int
{
    kStatusWorking = 0,  // green downward arrow: the document was read, files are compared
    kStatusFailed = 1,   // orange downward arrow with "!": the run failed; a click retries
    kStatusFinished = 2, // green check mark: the run finished; a click starts ZORFILE
    kStatusInitial = 3   // blue upward arrow: before the document has been read
};

inline constexpr int kStatusImageSide = 16;

// The picture of one status (transparent around the drawing).
QPixmap statusImage(int index);
