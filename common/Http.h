#pragma once
// Fetching a text resource over HTTP.

#include <atomic>
#include <QString>

// Time limits of httpGetText, in milliseconds.
struct HttpLimits
{
    int connectMs = 5000; // establishing the connection
    int totalMs = 15000;  // the whole request, redirects included
    // When given: once it turns true, the request ends as a failure within about a second, so
    // that a program that is ending need not wait for a silent server.
    const std::atomic<bool> *cancel = nullptr;
};

// GET of a text resource; body decoded as GBK (gbk) or UTF-8; empty text on any failure.
// Blocks the calling thread, any thread, at most limits.totalMs.
QString httpGetText(const QString &url, bool gbk, const HttpLimits &limits = {});
