#pragma once
// One tick of locationTimer: resolves the place of the next pending row of the media list.

#include "location/Geocoder.h"

class Catalogue;

// Marks pending rows without a usable position "未知" and fills at most one other pending row,
// from the cache or with one service request. Returns false when no listed item waited, so
// the caller switches the timer off. UI thread; cost per tick independent of the list length.
bool locationPassStep(Catalogue &catalogue, const GeocoderConfig &cfg);
