#pragma once
// The updater's HTTP transfers (libcurl): the installation's files, streamed to a sink as they
// arrive, and the signed document's bytes.

#include "common/Http.h"

#include <functional>
#include <memory>
#include <optional>
#include <QByteArray>
#include <QString>

struct TransferEvents
{
    // Once the answer's header has come: the size it announces, 0 when it announces none;
    // false ends the transfer as failed before any byte of the body is taken.
    std::function<bool(qint64 total)> admit;
    // Then, when admitted: the same size.
    std::function<void(qint64 total)> begin;
    // Bytes received so far: paced to a few dozen calls a second, and once more at the end.
    std::function<void(qint64 done)> progress;
    // Polled during the transfer; true ends it as failed.
    std::function<bool()> stopRequested;
};

// Consumes the body's bytes in order; false fails the transfer.
using TransferSink = std::function<bool(const char *data, qsizetype size)>;

// The client for the installation's files. It lives as long as the program, one transfer at a
// time (any thread), and keeps the cookies the server sets for that time. Its requests say
// "Mozilla/3.0 (compatible; Indy Library)", accept "text/html, */*", use no proxy, and follow a
// redirect only to an HTTPS address. Only a 2xx answer succeeds.
class FileClient
{
public:
    FileClient();
    ~FileClient();
    FileClient(const FileClient &) = delete;
    FileClient &operator=(const FileClient &) = delete;

    // GET url, every body byte to sink. True when the whole body arrived and the sink took it.
    bool get(const QString &url, const TransferSink &sink, const TransferEvents &events = {});

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// GET of a small resource as bytes, with the text fetch's request (httpGetText: "Mozilla/5.0",
// its time limits, a redirect from HTTPS only to HTTPS). nullopt on any failure, for an empty
// body, or for a body over maxBytes.
std::optional<QByteArray> fetchBytes(const QString &url, qsizetype maxBytes,
                                     const HttpLimits &limits = {},
                                     const std::function<bool()> &stopRequested = {});
