#include "UpdateTestSupport.h"

#include "update_client/UpdateLaunch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringEncoder>
#include <QThread>
#include <QTimer>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

QByteArray updateDocument(const DocumentFields &f)
{
    QJsonObject version{{u"TIME"_s, u"2024-05-18"_s},
                        {u"VERSION"_s, f.version},
                        {u"FORCEUPDATE"_s, f.forceUpdate},
                        {u"TEXT"_s, f.notes}};
    QJsonObject notice{{u"ID"_s, f.noticeId}, {u"TIMEOUT"_s, f.timeout}, {u"TEXT"_s, f.noticeText}};
    QJsonObject files{
        {u"ZORFILE"_s,
         QJsonObject{{u"TIME"_s, u"t"_s}, {u"MD5"_s, u"0123456789abcdef0123456789abcdef"_s}}}};
    const QJsonObject top{{u"VERSION"_s, version}, {u"Notice"_s, notice}, {u"File"_s, files}};
    const QString text = QString::fromUtf8(QJsonDocument(top).toJson());
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

DocumentServer::DocumentServer()
{
    m_server = std::make_unique<TestHttpServer>([this](const TestHttpRequest &request) {
        QByteArray document;
        int delay = 0;
        {
            std::lock_guard lock(m_mutex);
            document = m_document;
            delay = m_delayMs;
            if (request.target == "/zorfile/Json.txt")
                ++m_requests;
        }
        if (delay > 0)
            QThread::msleep(delay);
        TestHttpResponse r;
        if (request.target != "/zorfile/Json.txt" || document.isEmpty()) {
            r.status = 404;
            r.body = "not here";
            return r;
        }
        // What the server declares does not count: the document is read as GBK.
        r.contentType = "text/plain; charset=utf-8";
        r.body = document;
        return r;
    });
}

void DocumentServer::setDocument(const QByteArray &bytes)
{
    std::lock_guard lock(m_mutex);
    m_document = bytes;
}

void DocumentServer::setDelayMs(int ms)
{
    std::lock_guard lock(m_mutex);
    m_delayMs = ms;
}

QString DocumentServer::baseUrl() const
{
    return m_server->url(u"/zorfile/"_s);
}

int DocumentServer::documentRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

StartRecorder::StartRecorder() : m_started(std::make_shared<QStringList>())
{
    auto started = m_started;
    setProgramStarter([started](const QString &name) { started->append(name); });
}

StartRecorder::~StartRecorder()
{
    setProgramStarter({});
}

WhenShown::WhenShown(QWidget *widget, std::function<void()> step)
    : m_ran(std::make_shared<bool>(false)), m_timer(new QTimer)
{
    auto ran = m_ran;
    m_timer->setInterval(5);
    QObject::connect(m_timer, &QTimer::timeout, [widget, step = std::move(step), ran] {
        if (*ran || !widget->isVisible())
            return;
        *ran = true;
        step();
    });
    m_timer->start();
}

WhenShown::~WhenShown()
{
    delete m_timer;
}
