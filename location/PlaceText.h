#pragma once
// The place texts of the list's "位置(GPS)" cell besides a resolved place.

inline constexpr auto kPlacePending = u"...";
inline constexpr auto kPlaceUnknown = u"未知";
