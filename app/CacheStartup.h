#pragma once
// The place cache "Cha.mdb" at the program's start and end: opening or making it (an unusable
// file is moved aside and reported, an older installation's rows are imported), the update
// check's decisions in the same file, and the word the user gets when another program holds it.

class LocationPass;
class QObject;

enum class CacheStart
{
    Open,       // the cache and the decisions are there
    NotCreated, // no cache could be made: places are not kept and no decision is remembered
    Unusable,   // the file is there but cannot be used: the message was shown, the update
                // check stays off for this run
};

// Opens the cache at AppPaths::cacheFile() with what the user must be told (message boxes),
// and the decisions beside it; imports what an older installation left.
CacheStart startPlaceCache();
// Closes what startPlaceCache opened.
void closePlaceCache();

// Tells the user, once a time and outside the pass's tick, that another program holds the cache
// while the pass has places to keep.
void tellWhenCacheLocked(const LocationPass &pass, QObject *context);
