#pragma once
// What the player needs of the linked FFmpeg and SDL libraries. Private to the player.

#include <QString>

namespace AvLibrary {
// Empty when everything the player needs is present; otherwise what is missing, in words.
QString check(bool withSdl);
QString versions();
// Routes FFmpeg's log lines into the player's logging category (debug level), once.
void installLogHandler();
} // namespace AvLibrary
