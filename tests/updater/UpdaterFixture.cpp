/*
 * Sets up the updater tests: an HTTP server that answers "/zorfile/" + name from a table of
 * published responses, a temporary program folder whose Config.dyi points at that server, and an
 * UpdaterWindow whose timers run on a manual clock. A test writes local files, calls publishAll to
 * put files and a GBK update document on the server, then calls makeWindow and runToEnd. The
 * window's status texts and run outcomes reach m_texts and m_outcomes through signal hooks. The
 * server's table and request hook are shared with the server's own thread and guarded by one
 * mutex.
 */
#include "tests/updater/UpdaterFixture.h"

#include "common/ProgramStart.h"
#include "tests/support/TestUtil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QStringEncoder>
#include <QTest>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

// Lower-case hex of the MD5, 32 characters, the form the document's MD5 fields carry.
QString md5Text(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QByteArray updateDocument(const QList<ListedEntry> &files, const QString &notes,
                          const QString &version, const QString &time)
{
    // Keys are the listed paths, so a path given twice keeps its last digest; every entry gets the
    // same TIME and only MD5 varies.
    QJsonObject fileList;
    for (const ListedEntry &f : files)
        fileList.insert(f.path, QJsonObject{{u"TIME"_s, u"2024-05-01"_s}, {u"MD5"_s, f.md5}});
    const QJsonObject top{
        {u"VERSION"_s, QJsonObject{{u"TIME"_s, time},
                                   {u"VERSION"_s, version},
                                   {u"FORCEUPDATE"_s, u"1.0.0.0"_s},
                                   {u"TEXT"_s, notes}}},
        {u"Notice"_s, QJsonObject{{u"ID"_s, u""_s}, {u"TIMEOUT"_s, u""_s}, {u"TEXT"_s, u""_s}}},
        {u"File"_s, fileList}};
    // The indented UTF-8 JSON is re-encoded to GBK, so the notes' Chinese text reaches the updater
    // as GBK bytes.
    const QString json = QString::fromUtf8(QJsonDocument(top).toJson());
    QStringEncoder gbk("GBK");
    return gbk.encode(json);
}

// m_http is declared after the mutex, the table and the hook, so they exist before the server can
// call answer, and m_http is destroyed before them.
UpdateServer::UpdateServer() : m_http([this](const TestHttpRequest &r) { return answer(r); }) {}

QString UpdateServer::baseUrl() const
{
    return m_http.url(u"/zorfile/"_s);
}

void UpdateServer::publish(const QString &name, const QByteArray &body)
{
    TestHttpResponse response;
    response.body = body;
    response.contentType = "application/octet-stream";
    publish(name, response);
}

void UpdateServer::publish(const QString &name, const TestHttpResponse &response)
{
    std::lock_guard lock(m_mutex);
    m_published.insert(name, response);
}

void UpdateServer::unpublish(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_published.remove(name);
}

void UpdateServer::setOnRequest(std::function<void(const QString &)> hook)
{
    std::lock_guard lock(m_mutex);
    m_onRequest = std::move(hook);
}

// Decodes each recorded target as answer does and counts exact matches, including requests that
// were answered 404.
int UpdateServer::requestsFor(const QString &name) const
{
    int n = 0;
    for (const TestHttpRequest &r : m_http.requests())
        if (QString::fromUtf8(QByteArray::fromPercentEncoding(r.target)) == u"/zorfile/"_s + name)
            ++n;
    return n;
}

TestHttpResponse UpdateServer::answer(const TestHttpRequest &request)
{
    const QString target = QString::fromUtf8(QByteArray::fromPercentEncoding(request.target));
    // 9 is the length of "/zorfile/": "/zorfile/a%20b.txt" decodes to "/zorfile/a b.txt" and gives
    // "a b.txt". Any other path yields an empty name.
    const QString name = target.startsWith(u"/zorfile/"_s) ? target.mid(9) : QString();
    // The hook is copied under the lock and called outside it, so it may call publish or unpublish
    // without deadlocking on the non-recursive mutex; the lookup that follows sees what the hook
    // changed.
    std::function<void(const QString &)> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_onRequest;
    }
    if (hook)
        hook(name);
    std::lock_guard lock(m_mutex);
    const auto it = m_published.constFind(name);
    // An empty name covers paths outside /zorfile/ and the bare folder itself.
    if (name.isEmpty() || it == m_published.constEnd())
        return TestHttpResponse{404, "not here", "text/plain", {}, false, false};
    return *it;
}

UpdaterTest::UpdaterTest()
{
    // Each test starts with a config holding only the server address; a test that needs a key
    // calls writeConfig again, which overwrites the file.
    writeConfig();
}

UpdaterTest::~UpdaterTest()
{
    // Destroys the window while m_texts and m_outcomes, which its signal hooks append to, are
    // still alive; left to member order it would outlive them, being declared before them.
    m_window.reset();
}

void UpdaterTest::writeFile(const QString &relative, const QByteArray &bytes)
{
    const QString full = path(relative);
    // Creates missing parent folders, so a nested relative path works in a fresh folder; a failed
    // ASSERT returns from this helper only.
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << full.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray UpdaterTest::readFile(const QString &relative) const
{
    QFile f(path(relative));
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

void UpdaterTest::writeConfig(const QString &publicKey)
{
    // Written as UTF-8 in [Section] and Key=value lines; the public key section is added only when
    // a key is given.
    QByteArray text = "[CityText]\nCityText=日期/街道\n[UpdateBaseUrl]\nUpdateBaseUrl=" +
                      m_server.baseUrl().toUtf8() + "\n";
    if (!publicKey.isEmpty())
        text += "[UpdatePublicKey]\nUpdatePublicKey=" + publicKey.toUtf8() + "\n";
    writeFile(u"Config.dyi"_s, text);
}

void UpdaterTest::publishAll(const QList<QPair<QString, QByteArray>> &files,
                             const QHash<QString, QString> &listed)
{
    QList<ListedEntry> entries;
    for (const auto &[name, body] : files) {
        m_server.publish(name, body);
        // A name found in listed takes the given digest, so a test can list a wrong one; otherwise
        // the body's real MD5 is listed.
        entries.append({name, listed.value(name, md5Text(body))});
    }
    // The files are published before the document that lists them.
    m_server.publish(u"Json.txt"_s, updateDocument(entries));
}

QStringList UpdaterTest::folderListing() const
{
    QStringList names;
    // Hidden and system entries are included and directories appear as entries too, so any stray
    // file the run leaves shows up.
    QDirIterator it(programDir(),
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(programDir()).relativeFilePath(it.next());
    names.sort();
    return names;
}

UpdaterWindow &UpdaterTest::makeWindow()
{
    UpdaterWindow::Environment env;
    env.programDir = programDir();
    env.configFile = path(u"Config.dyi"_s);
    env.timers = &m_clock;
    // Starts the program from the test's program folder as the real routine does from its
    // own; the test process itself goes on.
    env.startProgramAndExit = [this](const QString &name) {
        // The name is recorded before the launch, so tests can check it even when nothing starts.
        m_started << name;
        QProcess::startDetached(programDir() + u'/' + nativeProgramName(name), {});
    };
    env.documentLimits = {2000, 5000};
    m_window = std::make_unique<UpdaterWindow>(env);
    // The window is the connections' context, so they end when it is destroyed.
    QObject::connect(m_window.get(), &UpdaterWindow::infoTextChanged, m_window.get(),
                     [this](const QString &text) {
                         m_texts << text;
                         const QLabel *label = m_window->infoLabel();
                         // A single mismatch on any text change clears m_buttonFollowed for the
                         // rest of the test.
                         if (m_window->statusButton()->x() != label->x() + label->width())
                             m_buttonFollowed = false;
                     });
    QObject::connect(m_window.get(), &UpdaterWindow::runFinished, m_window.get(),
                     [this](int outcome) { m_outcomes << outcome; });
    m_window->show();
    return *m_window;
}

int UpdaterTest::runToEnd(int timeoutMs)
{
    // Counting from the outcomes already seen lets a second run on the same window be awaited too;
    // -1 means no new outcome arrived within timeoutMs.
    const qsizetype before = m_outcomes.size();
    m_clock.advance(100);
    if (!waitUntil([&] { return m_outcomes.size() > before; }, timeoutMs))
        return -1;
    return m_outcomes.last();
}

void UpdaterTest::clickStatusButton()
{
    QTest::mouseClick(m_window->statusButton(), Qt::LeftButton);
}
