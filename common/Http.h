#pragma once
// Fetching a text resource over HTTP.

#include <QString>

// Time limits of httpGetText, in milliseconds.
struct HttpLimits
{
    int connectMs = 5000; // establishing the connection
    int totalMs = 15000;  // the whole request, redirects included
};

// GET of a text resource; body decoded as GBK (gbk) or UTF-8; empty text on any failure.
// Blocks the calling thread, any thread, at most limits.totalMs.
QString httpGetText(const QString &url, bool gbk, const HttpLimits &limits = {});
