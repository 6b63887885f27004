#pragma once
// Addresses the program uses when the installation names none.

// The reverse-geocoding service. The key travels in the query, so it is reached over HTTPS.
inline constexpr char kDefaultGeocoderUrl[] = "https://apis.map.qq.com";
// The update server's folder; the installation is expected to name the real one.
inline constexpr char kDefaultUpdateBaseUrl[] = "http://update.zor-file.invalid/zorfile/";
