#pragma once
// Hooks for the player's tests only.

#include <QStringList>

// Components named here (e.g. "h264", "hue", "mov") count as missing in Player::loadAVLib, so
// the error path of a system without them can be tested. Empty by default.
void setHiddenAvComponentsForTesting(const QStringList &names);
