#pragma once
// A real HTTP/1.1 server on 127.0.0.1 for tests, on a thread of its own so that code under test
// may block the test's thread while it talks to it.

#include <functional>
#include <memory>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct TestHttpRequest
{
    QByteArray method;
    QByteArray target; // path and query exactly as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray header(const QByteArray &name) const; // case-insensitive, empty when absent
};

struct TestHttpResponse
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "text/plain; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> headers; // extra headers, e.g. Location
    bool hang = false;                            // accept and read the request, never answer
    bool dropConnection = false;                  // close the connection without any answer
    qsizetype cutAfter = -1; // >= 0: announce the whole body, send only this many bytes, close
    // > 0: after the body, this many more bytes, sent as the client takes them (a body without
    // end, for a client that must stop it); no Content-Length is sent unless announced.
    qint64 streamBytes = 0;
    qint64 announcedLength = -1; // >= 0: the Content-Length sent, whatever follows
};

class TestHttpServer
{
public:
    using Handler = std::function<TestHttpResponse(const TestHttpRequest &)>;

    explicit TestHttpServer(Handler handler);
    ~TestHttpServer(); // stops the server and drops hanging connections

    quint16 port() const;
    QString baseUrl() const;                 // "http://127.0.0.1:<port>"
    QString url(const QString &path) const;  // baseUrl() + path
    QList<TestHttpRequest> requests() const; // in arrival order
    int requestCount() const;
    void setHandler(Handler handler);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    quint16 m_port = 0;
};
