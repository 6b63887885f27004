#pragma once
// What a preview window asks of the main window's media list besides the catalogue: the list's
// selection, whether rows may be removed now, and a row's place as the list has it. Set by the main
// window; an empty function does nothing (a window on its own, as in tests of the window alone).

#include <functional>
#include <QString>

struct MediaListHooks
{
    // Clears the list's selection.
    std::function<void()> clearSelection;
    // Makes row the only selected row and scrolls it to about the middle of the list.
    std::function<void(int row)> showSelectItem;
    // False while rows must stay where they are (an export walks them), after telling the user.
    std::function<bool()> mayRemoveRows;
    // The row's "位置(GPS)" text as the list shows it, a place the user corrected included
    // ("..." while pending, "未知" when there is none).
    std::function<QString(int row)> placeOfRow;
};
