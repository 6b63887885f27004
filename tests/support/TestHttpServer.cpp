#include "TestHttpServer.h"

#include <QMutex>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

using namespace Qt::Literals::StringLiterals;

QByteArray TestHttpRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

struct TestHttpServer::Impl
{
    QThread thread;
    QObject *anchor = nullptr; // lives on `thread`, owns the server
    QTcpServer *server = nullptr;
    quint16 port = 0;
    mutable QMutex mutex;
    Handler handler;
    QList<TestHttpRequest> requests;

    void onConnection(QTcpSocket *socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0 || socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            TestHttpRequest req;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            req.method = first.value(0);
            req.target = first.value(1);
            for (qsizetype k = 1; k < lines.size(); ++k) {
                const QByteArray line = lines[k].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            Handler h;
            {
                QMutexLocker lock(&mutex);
                requests.append(req);
                h = handler;
            }
            const TestHttpResponse resp =
                h ? h(req) : TestHttpResponse{404, "no handler", "text/plain", {}, false, false};
            if (resp.hang)
                return;
            if (resp.dropConnection) {
                socket->abort();
                return;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + " X\r\n";
            out += "Content-Type: " + resp.contentType + "\r\n";
            out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
            out += "Connection: close\r\n";
            for (const auto &hd : resp.headers)
                out += hd.first + ": " + hd.second + "\r\n";
            out += "\r\n" + resp.body;
            socket->write(out);
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
};

TestHttpServer::TestHttpServer(Handler handler) : d(std::make_unique<Impl>())
{
    d->handler = std::move(handler);
    d->thread.start();
    QSemaphore ready;
    QObject *anchor = new QObject;
    d->anchor = anchor;
    anchor->moveToThread(&d->thread);
    QMetaObject::invokeMethod(anchor, [this, &ready, anchor] {
        d->server = new QTcpServer(anchor);
        QObject::connect(d->server, &QTcpServer::newConnection, d->server, [this] {
            while (QTcpSocket *s = d->server->nextPendingConnection())
                d->onConnection(s);
        });
        d->server->listen(QHostAddress::LocalHost, 0);
        d->port = d->server->serverPort();
        ready.release();
    });
    ready.acquire();
}

TestHttpServer::~TestHttpServer()
{
    // The server and its sockets (hanging ones too) are children of the anchor.
    QObject *anchor = d->anchor;
    QMetaObject::invokeMethod(
        anchor, [anchor] { delete anchor; }, Qt::BlockingQueuedConnection);
    d->thread.quit();
    d->thread.wait();
}

quint16 TestHttpServer::port() const
{
    return d->port;
}

QString TestHttpServer::baseUrl() const
{
    return u"http://127.0.0.1:%1"_s.arg(d->port);
}

QString TestHttpServer::url(const QString &path) const
{
    return baseUrl() + path;
}

QList<TestHttpRequest> TestHttpServer::requests() const
{
    QMutexLocker lock(&d->mutex);
    return d->requests;
}

int TestHttpServer::requestCount() const
{
    QMutexLocker lock(&d->mutex);
    return int(d->requests.size());
}

void TestHttpServer::setHandler(Handler handler)
{
    QMutexLocker lock(&d->mutex);
    d->handler = std::move(handler);
}
