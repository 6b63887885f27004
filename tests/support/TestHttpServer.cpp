/*
 * Runs a small HTTP/1.1 server for tests on its own std::thread. The constructor starts the thread
 * and blocks on a promise until the listening port is known; the destructor quits that thread's
 * event loop and joins it. Each connection buffers bytes until the blank line that ends the
 * headers, then parses the request line and headers. It records the request, asks the current
 * handler for a response, and then answers, hangs, drops, truncates or streams as the response
 * says. The handler, the recorded requests and the thread pointer are shared with the test's
 * thread only under the mutex.
 */
#include "tests/support/TestHttpServer.h"

#include <future>
#include <mutex>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <thread>

using namespace Qt::Literals::StringLiterals;

QByteArray TestHttpRequest::header(const QByteArray &name) const
{
    // Returns the first match when a header repeats.
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

// The server lives on a thread of its own, which owns every Qt object it uses, so nothing of Qt
// crosses between the threads. What the two threads share is guarded by one std::mutex (visible
// to ThreadSanitizer, unlike Qt's own futex-based locks).
struct TestHttpServer::Impl
{
    std::mutex mutex;
    Handler handler;
    QList<TestHttpRequest> requests;
    QThread *serverThread = nullptr; // the server's thread as Qt knows it
    std::thread thread;

    void run(std::promise<quint16> &listening)
    {
        // The server and its sockets (hanging ones too) end with this function.
        QEventLoop loop;
        QTcpServer server;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            // Drains every pending connection, since one signal may stand for several.
            while (QTcpSocket *s = server.nextPendingConnection())
                onConnection(s);
        });
        // Port 0 lets the system choose a free port, which serverPort() then reports.
        server.listen(QHostAddress::LocalHost, 0);
        {
            // The pointer is set before the promise is fulfilled, so once the constructor returns
            // the destructor always finds it set.
            std::lock_guard lock(mutex);
            serverThread = QThread::currentThread();
        }
        listening.set_value(server.serverPort());
        loop.exec(); // until QThread::quit() (also when that came first)
    }

    void onConnection(QTcpSocket *socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        // A request may arrive in several reads; the per-socket buffer gathers them until the
        // header block is complete.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            // The property makes each connection answer once; bytes after the headers, such as a
            // request body, are never parsed.
            if (end < 0 || socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            TestHttpRequest req;
            // Lines are split on LF only; trimmed() then drops the CR of each CRLF.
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
            // The handler is copied under the lock and called outside it, so a handler that calls
            // requests() or requestCount() does not deadlock on the non-recursive mutex.
            Handler h;
            {
                std::lock_guard lock(mutex);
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
            // announcedLength wins; otherwise the body size is sent unless streaming. E.g.
            // cutAfter 5 with a 20-byte body announces 20 and sends 5 before closing.
            if (resp.announcedLength >= 0)
                out += "Content-Length: " + QByteArray::number(resp.announcedLength) + "\r\n";
            else if (resp.streamBytes <= 0)
                out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
            out += "Connection: close\r\n";
            for (const auto &hd : resp.headers)
                out += hd.first + ": " + hd.second + "\r\n";
            out += "\r\n";
            out += resp.cutAfter >= 0 ? resp.body.left(resp.cutAfter) : resp.body;
            socket->write(out);
            // While streaming, the connection stays open until the filler is done.
            if (resp.streamBytes > 0) {
                streamFiller(socket, resp.streamBytes);
                return;
            }
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    // Sends `bytes` filler bytes a piece at a time, each when the last has gone out.
    static void streamFiller(QTcpSocket *socket, qint64 bytes)
    {
        static constexpr qint64 kPiece = 64 * 1024;
        auto left = std::make_shared<qint64>(bytes);
        const QByteArray piece(kPiece, 'z');
        auto more = [socket, left, piece] {
            // Waits while more than one piece is still queued, so memory stays near two pieces
            // however large bytes is.
            if (socket->bytesToWrite() > kPiece)
                return;
            if (*left <= 0) {
                socket->disconnectFromHost();
                return;
            }
            // E.g. 100000 bytes go out as 65536 and then 34464; the next bytesWritten after that
            // finds nothing left and disconnects.
            const qint64 n = qMin(*left, kPiece);
            *left -= n;
            socket->write(piece.constData(), n);
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    }
};

TestHttpServer::TestHttpServer(Handler handler) : d(std::make_unique<Impl>())
{
    d->handler = std::move(handler);
    std::promise<quint16> listening;
    std::future<quint16> port = listening.get_future();
    // Capturing the local promise by reference holds because port.get() below waits until run has
    // fulfilled it.
    d->thread = std::thread([this, &listening] { d->run(listening); });
    m_port = port.get();
}

TestHttpServer::~TestHttpServer()
{
    {
        std::lock_guard lock(d->mutex);
        // The pointer is always set here, since the constructor only returned after run stored it.
        d->serverThread->quit();
    }
    // Joining waits for run to return, which destroys the server and any sockets still open.
    d->thread.join();
}

quint16 TestHttpServer::port() const
{
    return m_port;
}

QString TestHttpServer::baseUrl() const
{
    return u"http://127.0.0.1:%1"_s.arg(m_port);
}

QString TestHttpServer::url(const QString &path) const
{
    return baseUrl() + path;
}

QList<TestHttpRequest> TestHttpServer::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->requests;
}

int TestHttpServer::requestCount() const
{
    std::lock_guard lock(d->mutex);
    return int(d->requests.size());
}

void TestHttpServer::setHandler(Handler handler)
{
    std::lock_guard lock(d->mutex);
    d->handler = std::move(handler);
}
