#pragma once
// A temporary program folder, an update server on 127.0.0.1 publishing a document and files,
// and the updater window over both, its timers on a clock the test advances.

#include "tests/support/TestHttpServer.h"
#include "tests/updater/ManualClock.h"
#include "updater/UpdaterWindow.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

QString md5Text(const QByteArray &bytes);

// One member of the document's "File".
struct ListedEntry
{
    QString path;
    QString md5;
};

// The update document as the publisher saves it: JSON in GBK.
QByteArray updateDocument(const QList<ListedEntry> &files,
                          const QString &notes = QStringLiteral("修复了导出问题#新增签名更新"),
                          const QString &version = QStringLiteral("1.0.0.2"),
                          const QString &time = QStringLiteral("2024-05-01 10:00"));

// The update server: "/zorfile/" + a name answers what was published under that name, 404
// otherwise. Requests are recorded with their paths percent-decoded.
class UpdateServer
{
public:
    UpdateServer();
    QString baseUrl() const; // ".../zorfile/"
    void publish(const QString &name, const QByteArray &body);
    void publish(const QString &name, const TestHttpResponse &response);
    void unpublish(const QString &name);
    // Called on the server's thread with each request's name, before it is answered.
    void setOnRequest(std::function<void(const QString &name)> hook);
    // How often a name was asked for.
    int requestsFor(const QString &name) const;
    QList<TestHttpRequest> requests() const { return m_http.requests(); }

private:
    TestHttpResponse answer(const TestHttpRequest &request);

    mutable std::mutex m_mutex;
    QHash<QString, TestHttpResponse> m_published;
    std::function<void(const QString &)> m_onRequest;
    TestHttpServer m_http;
};

class UpdaterTest : public ::testing::Test
{
protected:
    UpdaterTest();
    ~UpdaterTest() override;

    QString programDir() const { return m_dir.path(); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    void writeFile(const QString &relative, const QByteArray &bytes);
    QByteArray readFile(const QString &relative) const;
    // Config.dyi of the program folder: the server's update folder, and a public key if given.
    void writeConfig(const QString &publicKey = {});
    // Publishes the files and a document listing them with their digests (or the digest
    // given in `listed`).
    void publishAll(const QList<QPair<QString, QByteArray>> &files,
                    const QHash<QString, QString> &listed = {});
    // Names in the program folder (recursively, links not followed), sorted.
    QStringList folderListing() const;

    // Makes the window (its run starts 100 ms later on the test's clock).
    UpdaterWindow &makeWindow();
    // Advances past the run's start and waits for the run to end; its RunOutcome.
    int runToEnd(int timeoutMs = 30000);
    // The status texts the window showed, in order.
    QStringList texts() const { return m_texts; }
    void clickStatusButton();

    QTemporaryDir m_dir;
    UpdateServer m_server;
    ManualClock m_clock;
    std::unique_ptr<UpdaterWindow> m_window;
    QStringList m_texts;
    QList<int> m_outcomes;
    QStringList m_started;        // programs the window asked to start
    bool m_buttonFollowed = true; // the status button stood at the label's right edge each time
};
