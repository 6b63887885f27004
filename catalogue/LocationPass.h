#pragma once
// The location pass, one step at a time: resolves the place of the next pending row of the
// media list. The caller runs one step per tick of a short timer.

#include "location/Geocoder.h"

class Catalogue;

// Marks pending rows without a usable position "未知" and fills at most one other pending row,
// from the cache or with one service request. Returns false when no listed item waited, so
// the caller stops stepping. UI thread; cost per step independent of the list length.
bool locationPassStep(Catalogue &catalogue, const GeocoderConfig &cfg);
