#pragma once
// The request set-up both HTTP clients share (common/Http and the updater's transfers). Only
// for code that links libcurl itself: the handle types stay out of every other header.

#include <atomic>
#include <curl/curl.h>
#include <memory>
#include <QByteArray>
#include <QString>

struct CurlEasyDeleter
{
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct CurlSlistDeleter
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// curl_global_init, once per process, before the first handle.
void initCurlOnce();

// A new handle (null when curl has none to give); curl is initialised first.
CurlEasy newCurlHandle();

// The header list every request of ours sends: "Accept: text/html, */*". Null on failure.
CurlSlist acceptAnyHeaders();

// The address in the form curl takes, or empty when it is not an http(s) address; https tells
// whether it is an HTTPS one.
QByteArray encodedHttpUrl(const QString &url, bool *https);

struct CurlRequestOptions
{
    const char *userAgent = "Mozilla/5.0";
    // What was asked over TLS is never followed onto a plain connection: redirects then lead
    // to HTTPS only.
    bool redirectsHttpsOnly = false;
    long connectTimeoutMs = 0; // 0: curl's own
    long totalTimeoutMs = 0;   // the whole request, redirects included; 0: none
    long stallSeconds = 0;     // ends a transfer that takes no byte for so long; 0: never
    bool noProxy = false;      // ignore proxies from the environment
};

// A GET of url (encoded) with headers: http(s) only, up to 15 redirects, only a 2xx answer
// succeeds, no signals (worker threads call it), and the options' agent and limits.
void setUpHttpGet(CURL *c, const QByteArray &url, curl_slist *headers,
                  const CurlRequestOptions &options);

// Once cancel turns true the transfer fails within about a second (curl asks about once a
// second, also while nothing arrives). Uses the transfer-info callback.
void setCancelFlag(CURL *c, const std::atomic<bool> *cancel);

// Appends size bytes to body unless that would make it longer than maxBytes; false then.
bool appendWithin(QByteArray &body, const char *data, qsizetype size, qsizetype maxBytes);

// After curl_easy_perform: whether the final answer was a success (2xx). A redirect without a
// target, or any other answer, is not.
bool answeredWithSuccess(CURL *c);
