// The place cache on real SQLite files in a temporary folder.
#include "location/LocationCache.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>

namespace {

const QString kGps = QString::fromLatin1(kCacheTableGps);
const QString kInfo = QString::fromLatin1(kCacheTableInfo);

// Reads a cache file through a connection of the test's own, independent of the store.
class RawDb
{
public:
    explicit RawDb(const QString &path) : m_name(QStringLiteral("raw_%1").arg(++s_serial))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        m_ok = db.open();
    }
    ~RawDb()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool ok() const { return m_ok; }
    // The first column of every row of a query, or {"ERROR"}.
    QStringList column(const QString &sql) const
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        if (!q.exec(sql))
            return {QStringLiteral("ERROR")};
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    bool exec(const QString &sql) const
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        return q.exec(sql);
    }

private:
    static inline int s_serial = 0;
    QString m_name;
    bool m_ok = false;
};

QStringList tableNames(const QString &path)
{
    RawDb raw(path);
    return raw.column(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
}

int rowCount(const QString &path, const QString &table, const QString &key)
{
    RawDb raw(path);
    const QStringList ids = raw.column(QStringLiteral("SELECT ID FROM %1").arg(table));
    return int(ids.count(key));
}

// Runs fn on a QThread of its own and waits for it to end.
void onWorkerThread(const std::function<void()> &fn)
{
    std::unique_ptr<QThread> t(QThread::create(fn));
    t->start();
    t->wait();
}

class LocationCacheTest : public ::testing::Test
{
protected:
    void TearDown() override { CloseLocationCache(); }
    QString path(const QString &name = QStringLiteral("Cha.mdb")) const
    {
        return m_dir.filePath(name);
    }
    QTemporaryDir m_dir;
};

TEST_F(LocationCacheTest, FirstStartCreatesBothTablesThenReopens)
{
    const CacheOpenResult first = OpenLocationCache(path());
    ASSERT_EQ(first.status, CacheOpenStatus::Created) << first.error.toStdString();
    EXPECT_TRUE(IsLocationCacheOpen());
    EXPECT_EQ(tableNames(path()), (QStringList{"GPS", "INFO"}));
    {
        RawDb raw(path());
        for (const QString &t : {kGps, kInfo}) {
            EXPECT_EQ(raw.column(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(t)),
                      (QStringList{"ID", "Kvalue"}));
            EXPECT_EQ(raw.column(QStringLiteral("SELECT pk FROM pragma_table_info('%1')").arg(t)),
                      (QStringList{"1", "0"}));
            EXPECT_TRUE(raw.column(QStringLiteral("SELECT ID FROM %1").arg(t)).isEmpty());
        }
    }
    ASSERT_TRUE(CacheAdd(kGps, QStringLiteral("10433039"), QStringLiteral("成都市 武侯区 玉林")));
    CloseLocationCache();
    EXPECT_FALSE(IsLocationCacheOpen());
    EXPECT_FALSE(CacheGet(kGps, QStringLiteral("10433039")).has_value());

    const CacheOpenResult again = OpenLocationCache(path());
    EXPECT_EQ(again.status, CacheOpenStatus::Opened) << again.error.toStdString();
    EXPECT_EQ(CacheGet(kGps, QStringLiteral("10433039")), QStringLiteral("成都市 武侯区 玉林"));
}

TEST_F(LocationCacheTest, GetPutAddSemantics)
{
    ASSERT_TRUE(OpenLocationCache(path()).isOpen());
    EXPECT_FALSE(CacheGet(kGps, QStringLiteral("1135722")).has_value());

    EXPECT_TRUE(CachePut(kInfo, QStringLiteral("CancleVersion"), QStringLiteral("1.0.0.2")));
    EXPECT_TRUE(CachePut(kInfo, QStringLiteral("CancleVersion"), QStringLiteral("1.0.0.3")));
    EXPECT_EQ(CacheGet(kInfo, QStringLiteral("CancleVersion")), QStringLiteral("1.0.0.3"));
    EXPECT_EQ(rowCount(path(), kInfo, QStringLiteral("CancleVersion")), 1);
    // The tables are separate maps.
    EXPECT_FALSE(CacheGet(kGps, QStringLiteral("CancleVersion")).has_value());

    EXPECT_TRUE(CacheAdd(kGps, QStringLiteral("0-305128"), QStringLiteral("first")));
    EXPECT_FALSE(CacheAdd(kGps, QStringLiteral("0-305128"), QStringLiteral("second")));
    EXPECT_EQ(CacheGet(kGps, QStringLiteral("0-305128")), QStringLiteral("first"));

    // An empty value is a value; an empty or null key is never stored nor found.
    EXPECT_TRUE(CacheAdd(kGps, QStringLiteral("1"), QString()));
    EXPECT_EQ(CacheGet(kGps, QStringLiteral("1")), QStringLiteral(""));
    EXPECT_FALSE(CacheAdd(kGps, QString(), QStringLiteral("x")));
    EXPECT_FALSE(CachePut(kGps, QStringLiteral(""), QStringLiteral("x")));
    EXPECT_FALSE(CacheGet(kGps, QStringLiteral("")).has_value());
    EXPECT_FALSE(CacheGet(kGps, QString()).has_value());
    EXPECT_EQ(rowCount(path(), kGps, QString()), 0);
}

TEST_F(LocationCacheTest, KeysAndValuesAreStoredVerbatim)
{
    ASSERT_TRUE(OpenLocationCache(path()).isOpen());
    const QString cases[][2] = {
        {"it's", "O'Brien's \"place\""},
        {"say \"hi\"", "成都市 武侯区 玉林街道"},
        {"'; DROP TABLE GPS; --", "x' OR '1'='1"},
        {"键 with 空格 ", " trailing blank "},
        {"%_*?", "\\n\\t 100%"},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(CachePut(kGps, c[0], c[1])) << c[0].toStdString();
        EXPECT_EQ(CacheGet(kGps, c[0]), c[1]) << c[0].toStdString();
    }
    EXPECT_EQ(tableNames(path()), (QStringList{"GPS", "INFO"}));
    // LIKE-style patterns are no wildcards: only exact keys match.
    EXPECT_FALSE(CacheGet(kGps, QStringLiteral("%")).has_value());
    EXPECT_FALSE(CacheGet(kGps, QStringLiteral("it")).has_value());
}

TEST_F(LocationCacheTest, OnlyTheTwoTableNamesReachTheDatabase)
{
    ASSERT_TRUE(OpenLocationCache(path()).isOpen());
    ASSERT_TRUE(CacheAdd(kInfo, QStringLiteral("AppNotice"), QStringLiteral("7")));
    for (const QString &table : {QStringLiteral("gps"), QStringLiteral("GPS; DROP TABLE INFO"),
                                 QStringLiteral(""), QStringLiteral("sqlite_master")}) {
        EXPECT_FALSE(CacheAdd(table, QStringLiteral("k"), QStringLiteral("v")));
        EXPECT_FALSE(CachePut(table, QStringLiteral("k"), QStringLiteral("v")));
        EXPECT_FALSE(CacheGet(table, QStringLiteral("AppNotice")).has_value());
    }
    EXPECT_EQ(CacheGet(kInfo, QStringLiteral("AppNotice")), QStringLiteral("7"));
    EXPECT_EQ(tableNames(path()), (QStringList{"GPS", "INFO"}));
}

TEST_F(LocationCacheTest, ConcurrentAddsOfOneKeyKeepOneRow)
{
    ASSERT_TRUE(OpenLocationCache(path()).isOpen());
    for (int round = 0; round < 20; ++round) {
        const QString key = QStringLiteral("cell%1").arg(round);
        std::atomic<int> stored{0};
        std::latch start(2);
        auto add = [&](const QString &value) {
            start.arrive_and_wait();
            if (CacheAdd(kGps, key, value))
                ++stored;
        };
        std::unique_ptr<QThread> a(QThread::create(add, QStringLiteral("A")));
        std::unique_ptr<QThread> b(QThread::create(add, QStringLiteral("B")));
        a->start();
        b->start();
        a->wait();
        b->wait();
        EXPECT_EQ(stored.load(), 1);
        EXPECT_EQ(rowCount(path(), kGps, key), 1);
        const std::optional<QString> v = CacheGet(kGps, key);
        ASSERT_TRUE(v.has_value());
        EXPECT_TRUE(*v == QStringLiteral("A") || *v == QStringLiteral("B"));
    }
}

TEST_F(LocationCacheTest, AddAfterAnotherThreadAddedTheKeyKeepsTheFirstRow)
{
    ASSERT_TRUE(OpenLocationCache(path()).isOpen());
    const QString key = QStringLiteral("113572232");
    ASSERT_FALSE(CacheGet(kGps, key).has_value());
    onWorkerThread([&] { EXPECT_TRUE(CacheAdd(kGps, key, QStringLiteral("worker's place"))); });
    EXPECT_FALSE(CacheAdd(kGps, key, QStringLiteral("ui's place")));
    EXPECT_EQ(CacheGet(kGps, key), QStringLiteral("worker's place"));
    EXPECT_EQ(rowCount(path(), kGps, key), 1);
}

TEST_F(LocationCacheTest, WorkerConnectionsEndWithTheirThreadAndFollowAReopen)
{
    const QStringList before = QSqlDatabase::connectionNames();
    ASSERT_TRUE(OpenLocationCache(path(QStringLiteral("one.mdb"))).isOpen());
    ASSERT_TRUE(CacheAdd(kGps, QStringLiteral("k"), QStringLiteral("one")));
    std::optional<QString> seen;
    for (int i = 0; i < 3; ++i)
        onWorkerThread([&] { seen = CacheGet(kGps, QStringLiteral("k")); });
    EXPECT_EQ(seen, QStringLiteral("one"));
    // A plain std::thread is a caller too.
    std::thread([&] { seen = CacheGet(kGps, QStringLiteral("k")); }).join();
    EXPECT_EQ(seen, QStringLiteral("one"));
    // Only the UI thread's own connection is left.
    EXPECT_EQ(QSqlDatabase::connectionNames().size(), before.size() + 1);

    // A long-lived worker keeps its connection; after a reopen on another file it uses that one.
    QThread worker;
    QObject anchor;
    anchor.moveToThread(&worker);
    worker.start();
    auto onWorker = [&](const std::function<void()> &fn) {
        QMetaObject::invokeMethod(&anchor, fn, Qt::BlockingQueuedConnection);
    };
    onWorker([&] { seen = CacheGet(kGps, QStringLiteral("k")); });
    EXPECT_EQ(seen, QStringLiteral("one"));
    ASSERT_TRUE(OpenLocationCache(path(QStringLiteral("two.mdb"))).isOpen());
    ASSERT_TRUE(CacheAdd(kGps, QStringLiteral("k"), QStringLiteral("two")));
    onWorker([&] { seen = CacheGet(kGps, QStringLiteral("k")); });
    EXPECT_EQ(seen, QStringLiteral("two"));
    CloseLocationCache();
    onWorker([&] { seen = CacheGet(kGps, QStringLiteral("k")); });
    EXPECT_FALSE(seen.has_value());
    worker.quit();
    worker.wait();
    EXPECT_EQ(QSqlDatabase::connectionNames(), before);
}

struct BadFileCase
{
    const char *name;
    QByteArray content;
};

TEST_F(LocationCacheTest, AFileThatIsNoCacheDatabaseFailsToOpenAndStaysUntouched)
{
    const BadFileCase cases[] = {
        {"garbage", QByteArray("this is not a database at all\n").repeated(200)},
        // What the old program left behind: a Jet file header.
        {"jet", QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(4076, '\x5a')},
        // A truncated SQLite header.
        {"truncated", QByteArray("SQLite format 3\0", 16) + QByteArray(40, '\xff')},
    };
    for (const BadFileCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name) + QStringLiteral(".mdb"));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        const CacheOpenResult r = OpenLocationCache(file);
        EXPECT_EQ(r.status, CacheOpenStatus::OpenFailed);
        EXPECT_FALSE(r.error.isEmpty());
        EXPECT_FALSE(IsLocationCacheOpen());
        EXPECT_FALSE(CacheAdd(kGps, QStringLiteral("k"), QStringLiteral("v")));
        EXPECT_FALSE(CacheGet(kGps, QStringLiteral("k")).has_value());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.content);
    }
    // A folder in the file's place.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("dir.mdb")));
    EXPECT_EQ(OpenLocationCache(path(QStringLiteral("dir.mdb"))).status,
              CacheOpenStatus::OpenFailed);
}

TEST_F(LocationCacheTest, ValidDatabaseWithoutOurTablesGetsThem)
{
    // An empty file is an empty SQLite database, e.g. after a creation that was cut short.
    QFile(path(QStringLiteral("empty.mdb"))).open(QIODevice::WriteOnly);
    {
        RawDb raw(path(QStringLiteral("partial.mdb")));
        ASSERT_TRUE(
            raw.exec(QStringLiteral("CREATE TABLE GPS (ID varchar PRIMARY KEY, Kvalue varchar)")));
        ASSERT_TRUE(raw.exec(QStringLiteral("INSERT INTO GPS VALUES ('10433039', 'kept')")));
        ASSERT_TRUE(raw.exec(QStringLiteral("CREATE TABLE other (x)")));
    }
    for (const char *name : {"empty.mdb", "partial.mdb"}) {
        SCOPED_TRACE(name);
        const QString file = path(QString::fromLatin1(name));
        const CacheOpenResult r = OpenLocationCache(file);
        EXPECT_EQ(r.status, CacheOpenStatus::Opened) << r.error.toStdString();
        EXPECT_TRUE(tableNames(file).contains(QStringLiteral("GPS")));
        EXPECT_TRUE(tableNames(file).contains(QStringLiteral("INFO")));
        EXPECT_TRUE(CachePut(kInfo, QStringLiteral("AppNotice"), QStringLiteral("1")));
    }
    EXPECT_EQ(CacheGet(kGps, QStringLiteral("10433039")), QStringLiteral("kept"));
    EXPECT_TRUE(tableNames(path(QStringLiteral("partial.mdb"))).contains(QStringLiteral("other")));
}

TEST_F(LocationCacheTest, TablesOfAnotherShapeFailToOpen)
{
    {
        RawDb raw(path());
        ASSERT_TRUE(
            raw.exec(QStringLiteral("CREATE TABLE GPS (ID varchar PRIMARY KEY, Kvalue varchar)")));
        ASSERT_TRUE(raw.exec(QStringLiteral("CREATE TABLE INFO (name, value)")));
    }
    const CacheOpenResult r = OpenLocationCache(path());
    EXPECT_EQ(r.status, CacheOpenStatus::OpenFailed);
    EXPECT_TRUE(r.error.contains(QStringLiteral("INFO"))) << r.error.toStdString();
}

TEST_F(LocationCacheTest, CreationFailureIsReported)
{
    const CacheOpenResult r = OpenLocationCache(path(QStringLiteral("missing/folder/Cha.mdb")));
    EXPECT_EQ(r.status, CacheOpenStatus::CreateFailed);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_FALSE(IsLocationCacheOpen());
    EXPECT_FALSE(CachePut(kInfo, QStringLiteral("AppNotice"), QStringLiteral("1")));
}

} // namespace
