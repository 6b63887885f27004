#pragma once
// What the update client's tests share: update documents in GBK from a real server on
// 127.0.0.1, a recorder in place of starting Update, and drivers that act inside modal loops.

#include "tests/support/MessageBoxAnswers.h"
#include "tests/support/TestHttpServer.h"

#include <functional>
#include <memory>
#include <mutex>
#include <QString>
#include <QStringList>

class QTimer;
class QWidget;

// The members of an update document that the tests vary.
struct DocumentFields
{
    QString version = QStringLiteral("1.0.0.1");
    QString forceUpdate = QStringLiteral("1.0.0.0");
    QString notes = QStringLiteral("修复了若干问题#新增: 导出规则");
    QString noticeId = QStringLiteral("n1");
    QString timeout; // empty: no notice
    QString noticeText = QStringLiteral("服务器维护#今晚 22:00");
};

// The document as the publisher saves it: JSON in GBK.
QByteArray updateDocument(const DocumentFields &fields);

// Serves one update document as "/zorfile/Json.txt" (404 elsewhere); the document can change
// between requests. An empty document answers 404.
class DocumentServer
{
public:
    DocumentServer();
    void setDocument(const QByteArray &bytes);
    void setDocument(const DocumentFields &fields) { setDocument(updateDocument(fields)); }
    // Each answer waits this long first (a slow server).
    void setDelayMs(int ms);
    QString baseUrl() const; // ".../zorfile/"
    int documentRequests() const;

private:
    mutable std::mutex m_mutex;
    QByteArray m_document;
    int m_delayMs = 0;
    int m_requests = 0;
    std::unique_ptr<TestHttpServer> m_server;
};

// Takes the place of starting a sibling program for the test's life: records the names.
class StartRecorder
{
public:
    StartRecorder();
    ~StartRecorder();
    QStringList started() const { return *m_started; }

private:
    std::shared_ptr<QStringList> m_started;
};

// Runs step once, the first time widget is visible; a modal widget's step runs inside its
// loop. Polls on a real timer until destroyed.
class WhenShown
{
public:
    WhenShown(QWidget *widget, std::function<void()> step);
    ~WhenShown();
    bool ran() const { return *m_ran; }

private:
    std::shared_ptr<bool> m_ran;
    QTimer *m_timer;
};
