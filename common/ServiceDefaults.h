#pragma once
// Addresses the program uses when the installation names none.

// The reverse-geocoding service. The key travels in the query, so it is reached over HTTPS.
inline constexpr char kDefaultGeocoderUrl[] = "https://apis.map.qq.com";
// The update server's folder; the installation is expected to name the real one. The document
// there decides which code gets installed, so it is reached over HTTPS with the certificate
// verified; an installation may name a plain HTTP address in its own settings.
inline constexpr char kDefaultUpdateBaseUrl[] = "https://update.zor-file.invalid/zorfile/";
