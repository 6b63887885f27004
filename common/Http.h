#pragma once
// Fetching a text resource over HTTP.

#include <QString>

#include <atomic>

// Time limits of httpGetText, in milliseconds.
struct HttpLimits
{
    int connectMs = 5000; // establishing the connection
    int totalMs = 15000;  // the whole request, redirects included
    // When set, the request is given up (empty text) soon after this turns false, so that a
    // worker asked to stop does not wait out the limits. Must outlive the request.
    const std::atomic<bool> *goOn = nullptr;
};

// GET of a text resource; body decoded as GBK (gbk) or UTF-8; empty text on any failure.
// Blocks the calling thread, any thread, at most limits.totalMs.
QString httpGetText(const QString &url, bool gbk, const HttpLimits &limits = {});
