#pragma once
// The installation's settings of the update client, read from the settings file beside
// "UpdateBaseUrl"; the program never writes them.

#include "common/ServiceDefaults.h"

#include <QString>

// Section and key of the publisher's home page and contact number (each section holds one key
// of the same name, like "UpdateBaseUrl").
inline constexpr auto kHomePageSetting = u"HomePage";
inline constexpr auto kContactNumberSetting = u"ContactNumber";

struct UpdateServer
{
    // The update folder's address, ending in "/": HTTPS with a verified certificate unless the
    // installation names a plain HTTP address.
    QString baseUrl = QString::fromLatin1(kDefaultUpdateBaseUrl);
    QString homePage;      // empty: the about box shows no address
    QString contactNumber; // empty: the about box shows no number
};
