#pragma once
// GPS (WGS-84) positions in the shifted national coordinate system that map services inside
// mainland China work in. Pure functions: any thread.

struct LonLat
{
    double lon = 0;
    double lat = 0;
};

// Whether the national system applies at this GPS position: the customary test of a handful
// of boxes around the mainland (Hong Kong and Macao included), less boxes over Taiwan and the
// neighbouring countries that the outer boxes overlap.
bool isInMainlandChina(double lon, double lat);

// The position in the national system: about 300 to 700 m from the GPS position inside the
// mainland; unchanged outside (isInMainlandChina).
LonLat gpsToServiceCoords(double lon, double lat);

// The inverse: the GPS position whose national-system position this is, found by iteration to
// well under a millimetre. For stand-ins of a service that work in the national system.
LonLat serviceToGpsCoords(double lon, double lat);
