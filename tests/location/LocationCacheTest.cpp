// The place cache on real SQLite files in a temporary folder.
#include "location/LocationCache.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Both table names as QString, to pass to the cache calls and to build SQL.
const QString kGps = QString::fromLatin1(kCacheTableGps);
const QString kInfo = QString::fromLatin1(kCacheTableInfo);

// Reads a cache file through a connection of the test's own, independent of the store.
class RawDb
{
public:
    // QSqlDatabase connection names are process-wide, so each RawDb takes a fresh serial number.
    // This keeps two instances from sharing a connection.
    explicit RawDb(const QString &path) : m_name(u"raw_%1"_s.arg(++s_serial))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_name);
        db.setDatabaseName(path);
        m_ok = db.open();
    }
    ~RawDb()
    {
        // The connection is closed and its handle dropped before removeDatabase, which expects no
        // open use of the name.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool ok() const { return m_ok; }
    // The first column of every row of a query, or {"ERROR"}.
    QStringList column(const QString &sql) const
    {
        // Passing false looks up the connection without reopening it; if the open in the
        // constructor failed, exec fails and the ERROR list comes back.
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        if (!q.exec(sql))
            return {u"ERROR"_s};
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

// Lists the file's tables by name in sorted order, through a connection that ends with the call.
QStringList tableNames(const QString &path)
{
    RawDb raw(path);
    return raw.column(u"SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"_s);
}

// Counts rows whose ID equals key. A count of 1 shows there is no duplicate row, and 0 shows the
// key is absent.
int rowCount(const QString &path, const QString &table, const QString &key)
{
    RawDb raw(path);
    const QStringList ids = raw.column(u"SELECT ID FROM %1"_s.arg(table));
    return int(ids.count(key));
}

// Runs fn on a QThread of its own and waits for it to end.
void onWorkerThread(const std::function<void()> &fn)
{
    // QThread::create runs fn on a thread the cache sees as a QThread. wait returns only after fn
    // and the thread's own cleanup have finished.
    std::unique_ptr<QThread> t(QThread::create(fn));
    t->start();
    t->wait();
}

class LocationCacheTest : public ::testing::Test
{
protected:
    // Closing after every test leaves the next test with no open cache. It also releases the file
    // before the temporary folder is removed.
    void TearDown() override { closeLocationCache(); }
    // Every path lies in the fixture's temporary folder, with Cha.mdb as the default file name.
    QString path(const QString &name = u"Cha.mdb"_s) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(LocationCacheTest, FirstStartCreatesBothTablesThenReopens)
{
    // A missing file is created with both tables, and the status says Created rather than Opened.
    const CacheOpenResult first = openLocationCache(path());
    ASSERT_EQ(first.status, CacheOpenStatus::Created) << first.error.toStdString();
    EXPECT_TRUE(isLocationCacheOpen());
    EXPECT_EQ(tableNames(path()), (QStringList{"GPS", "INFO"}));
    {
        RawDb raw(path());
        for (const QString &t : {kGps, kInfo}) {
            // Each table has exactly two columns, ID then Kvalue, and pk 1 marks ID alone as the
            // primary key.
            EXPECT_EQ(raw.column(u"SELECT name FROM pragma_table_info('%1')"_s.arg(t)),
                      (QStringList{"ID", "Kvalue"}));
            EXPECT_EQ(raw.column(u"SELECT pk FROM pragma_table_info('%1')"_s.arg(t)),
                      (QStringList{"1", "0"}));
            EXPECT_TRUE(raw.column(u"SELECT ID FROM %1"_s.arg(t)).isEmpty());
        }
    }
    ASSERT_TRUE(cacheAdd(kGps, u"10433039"_s, u"成都市 武侯区 玉林"_s));
    closeLocationCache();
    EXPECT_FALSE(isLocationCacheOpen());
    // After close, a key that is in the file is still not found, so nothing is served from memory.
    EXPECT_FALSE(cacheGet(kGps, u"10433039"_s).has_value());

    // The second open finds the file made by the first and reports Opened, with the row still
    // there.
    const CacheOpenResult again = openLocationCache(path());
    EXPECT_EQ(again.status, CacheOpenStatus::Opened) << again.error.toStdString();
    EXPECT_EQ(cacheGet(kGps, u"10433039"_s), u"成都市 武侯区 玉林"_s);
}

TEST_F(LocationCacheTest, GetPutAddSemantics)
{
    ASSERT_TRUE(openLocationCache(path()).isOpen());
    EXPECT_FALSE(cacheGet(kGps, u"1135722"_s).has_value());

    // cachePut writes over an existing row, and the single row left shows it replaces rather than
    // inserts.
    EXPECT_TRUE(cachePut(kGps, u"1135722"_s, u"first"_s));
    EXPECT_TRUE(cachePut(kGps, u"1135722"_s, u"second"_s));
    EXPECT_EQ(cacheGet(kGps, u"1135722"_s), u"second"_s);
    EXPECT_EQ(rowCount(path(), kGps, u"1135722"_s), 1);

    // cacheAdd writes only a missing key: the second add returns false and the first value stays.
    EXPECT_TRUE(cacheAdd(kGps, u"0-305128"_s, u"first"_s));
    EXPECT_FALSE(cacheAdd(kGps, u"0-305128"_s, u"second"_s));
    EXPECT_EQ(cacheGet(kGps, u"0-305128"_s), u"first"_s);

    // An empty value is a value; an empty or null key is never stored nor found.
    EXPECT_TRUE(cacheAdd(kGps, u"1"_s, QString()));
    // A null value reads back as an empty string that is present, not as absent.
    EXPECT_EQ(cacheGet(kGps, u"1"_s), u""_s);
    EXPECT_FALSE(cacheAdd(kGps, QString(), u"x"_s));
    EXPECT_FALSE(cachePut(kGps, u""_s, u"x"_s));
    EXPECT_FALSE(cacheGet(kGps, u""_s).has_value());
    EXPECT_FALSE(cacheGet(kGps, QString()).has_value());
    EXPECT_EQ(rowCount(path(), kGps, QString()), 0);
}

TEST_F(LocationCacheTest, KeysAndValuesAreStoredVerbatim)
{
    ASSERT_TRUE(openLocationCache(path()).isOpen());
    // Quotes, SQL text, blanks, wildcards and backslashes all round-trip unchanged. The table list
    // checked afterwards shows none of the texts ran as SQL.
    const QString cases[][2] = {
        {"it's", "O'Brien's \"place\""},
        {"say \"hi\"", "成都市 武侯区 玉林街道"},
        {"'; DROP TABLE GPS; --", "x' OR '1'='1"},
        {"键 with 空格 ", " trailing blank "},
        {"%_*?", "\\n\\t 100%"},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(cachePut(kGps, c[0], c[1])) << c[0].toStdString();
        EXPECT_EQ(cacheGet(kGps, c[0]), c[1]) << c[0].toStdString();
    }
    EXPECT_EQ(tableNames(path()), (QStringList{"GPS", "INFO"}));
    // LIKE-style patterns are no wildcards: only exact keys match.
    EXPECT_FALSE(cacheGet(kGps, u"%"_s).has_value());
    EXPECT_FALSE(cacheGet(kGps, u"it"_s).has_value());
}

// The table of places only: INFO, the update check's, is made with the file and never reached
// through the place cache.
TEST_F(LocationCacheTest, OnlyThePlacesTableNameReachesTheDatabase)
{
    ASSERT_TRUE(openLocationCache(path()).isOpen());
    {
        RawDb raw(path());
        // INFO gets a row with the same ID as the GPS row added next, so any write or read that
        // reached INFO would show.
        ASSERT_TRUE(raw.exec(u"INSERT INTO INFO VALUES ('AppNotice', '7')"_s));
    }
    ASSERT_TRUE(cacheAdd(kGps, u"AppNotice"_s, u"place"_s));
    // Names are compared exactly: lowercase "gps", a name with SQL appended, the empty name, a
    // system table and INFO are all refused.
    for (const QString &table :
         {u"gps"_s, u"GPS; DROP TABLE INFO"_s, u""_s, u"sqlite_master"_s, kInfo}) {
        SCOPED_TRACE(table.toStdString());
        EXPECT_FALSE(cacheAdd(table, u"k"_s, u"v"_s));
        EXPECT_FALSE(cachePut(table, u"AppNotice"_s, u"v"_s));
        EXPECT_FALSE(cacheGet(table, u"AppNotice"_s).has_value());
        // cacheAddMany reports a refused table as -1, and cacheEntries reports it as no value, not
        // an empty list.
        EXPECT_EQ(cacheAddMany(table, {{u"k"_s, u"v"_s}}), -1);
        EXPECT_FALSE(cacheEntries(table).has_value());
    }
    EXPECT_EQ(cacheGet(kGps, u"AppNotice"_s), u"place"_s);
    EXPECT_EQ(tableNames(path()), (QStringList{"GPS", "INFO"}));
    RawDb raw(path());
    EXPECT_EQ(raw.column(u"SELECT Kvalue FROM INFO"_s), QStringList{u"7"_s});
    EXPECT_EQ(raw.column(u"SELECT ID FROM GPS"_s), QStringList{u"AppNotice"_s});
}

TEST_F(LocationCacheTest, ConcurrentAddsOfOneKeyKeepOneRow)
{
    ASSERT_TRUE(openLocationCache(path()).isOpen());
    // Twenty rounds, each with its own key, raise the chance that the two adds really overlap.
    for (int round = 0; round < 20; ++round) {
        const QString key = u"cell%1"_s.arg(round);
        std::atomic<int> stored{0};
        // The latch releases both threads only once both have arrived, so the two cacheAdd calls
        // start together.
        std::latch start(2);
        auto add = [&](const QString &value) {
            start.arrive_and_wait();
            if (cacheAdd(kGps, key, value))
                ++stored;
        };
        std::unique_ptr<QThread> a(QThread::create(add, u"A"_s));
        std::unique_ptr<QThread> b(QThread::create(add, u"B"_s));
        a->start();
        b->start();
        a->wait();
        b->wait();
        // Exactly one add reports success, and the stored value is whichever thread won.
        EXPECT_EQ(stored.load(), 1);
        EXPECT_EQ(rowCount(path(), kGps, key), 1);
        const std::optional<QString> v = cacheGet(kGps, key);
        ASSERT_TRUE(v.has_value());
        EXPECT_TRUE(*v == u"A"_s || *v == u"B"_s);
    }
}

TEST_F(LocationCacheTest, AddAfterAnotherThreadAddedTheKeyKeepsTheFirstRow)
{
    ASSERT_TRUE(openLocationCache(path()).isOpen());
    const QString key = u"113572232"_s;
    ASSERT_FALSE(cacheGet(kGps, key).has_value());
    // The worker's add finishes before the UI thread's starts, so the second add must see the row
    // through its own connection.
    onWorkerThread([&] { EXPECT_TRUE(cacheAdd(kGps, key, u"worker's place"_s)); });
    EXPECT_FALSE(cacheAdd(kGps, key, u"ui's place"_s));
    EXPECT_EQ(cacheGet(kGps, key), u"worker's place"_s);
    EXPECT_EQ(rowCount(path(), kGps, key), 1);
}

TEST_F(LocationCacheTest, WorkerConnectionsEndWithTheirThreadAndFollowAReopen)
{
    // Connection names before the cache opens, to show later that every connection the cache made
    // is gone again.
    const QStringList before = QSqlDatabase::connectionNames();
    ASSERT_TRUE(openLocationCache(path(u"one.mdb"_s)).isOpen());
    ASSERT_TRUE(cacheAdd(kGps, u"k"_s, u"one"_s));
    std::optional<QString> seen;
    for (int i = 0; i < 3; ++i)
        onWorkerThread([&] { seen = cacheGet(kGps, u"k"_s); });
    EXPECT_EQ(seen, u"one"_s);
    // A plain std::thread is a caller too.
    std::thread([&] { seen = cacheGet(kGps, u"k"_s); }).join();
    EXPECT_EQ(seen, u"one"_s);
    // Only the UI thread's own connection is left.
    EXPECT_EQ(QSqlDatabase::connectionNames().size(), before.size() + 1);

    // A long-lived worker keeps its connection; after a reopen on another file it uses that one.
    QThread worker;
    // Moving anchor to the worker makes queued calls on it run on the worker thread.
    // BlockingQueuedConnection then waits until fn has returned.
    QObject anchor;
    anchor.moveToThread(&worker);
    worker.start();
    auto onWorker = [&](const std::function<void()> &fn) {
        QMetaObject::invokeMethod(&anchor, fn, Qt::BlockingQueuedConnection);
    };
    onWorker([&] { seen = cacheGet(kGps, u"k"_s); });
    EXPECT_EQ(seen, u"one"_s);
    // Reopening on another file while the worker's connection to one.mdb still exists; the next
    // read on the worker must see two.mdb's value.
    ASSERT_TRUE(openLocationCache(path(u"two.mdb"_s)).isOpen());
    ASSERT_TRUE(cacheAdd(kGps, u"k"_s, u"two"_s));
    onWorker([&] { seen = cacheGet(kGps, u"k"_s); });
    EXPECT_EQ(seen, u"two"_s);
    closeLocationCache();
    // After close, the worker's read returns no value, even though its thread is still running.
    onWorker([&] { seen = cacheGet(kGps, u"k"_s); });
    EXPECT_FALSE(seen.has_value());
    worker.quit();
    worker.wait();
    // Once the worker ends and the cache is closed, no connection of the cache's is left.
    EXPECT_EQ(QSqlDatabase::connectionNames(), before);
}

QByteArray readAll(const QString &file)
{
    QFile f(file);
    // An unreadable file gives an empty array, which compares unequal to any expected content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    // True only if the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// What the old program left behind: a Jet file header ("Standard Jet DB" at byte 4).
const QByteArray kJetFile =
    QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(4076, '\x5a');

struct BadFileCase
{
    const char *name;
    QByteArray content;
    // oldFormat is what the open result is expected to report in movedAsideIsOldFormat for this
    // content.
    bool oldFormat;
};

// A file that cannot be a cache is kept, under the first free name beside it, and a fresh
// cache takes its place; nothing of the user's file is lost.
TEST_F(LocationCacheTest, AFileThatIsNoCacheDatabaseIsMovedAsideForAFreshCache)
{
    // Two old-format headers, two files with no database header, and two with SQLite's header but
    // unusable content. Only the first two count as the old format.
    const BadFileCase cases[] = {
        {"jet", kJetFile, true},
        {"ace", QByteArray("\x00\x01\x00\x00Standard ACE DB\x00", 20) + QByteArray(4076, 0), true},
        {"garbage", QByteArray("this is not a database at all\n").repeated(200), false},
        {"random",
         QByteArray::fromHex("8f1d3a77c2e9004b5d6e1f20a3b4c5d6e7f8091a2b3c4d5e6f7081").repeated(64),
         false},
        // SQLite's header over a file cut short.
        {"truncated", QByteArray("SQLite format 3\0", 16) + QByteArray(40, '\xff'), false},
        // SQLite's header over damaged pages.
        {"damaged", QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\x07'), false},
    };
    for (const BadFileCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so ".old" is always free and the name moved aside is
        // always file + ".old".
        QTemporaryDir dir;
        const QString file = dir.filePath(u"Cha.mdb"_s);
        ASSERT_TRUE(writeAll(file, c.content));
        const CacheOpenResult r = openLocationCache(file);
        EXPECT_EQ(r.status, CacheOpenStatus::Created) << r.error.toStdString();
        EXPECT_EQ(r.movedAside, file + u".old"_s);
        EXPECT_EQ(r.movedAsideIsOldFormat, c.oldFormat);
        // The moved file keeps its bytes exactly.
        EXPECT_EQ(readAll(file + u".old"_s), c.content);
        EXPECT_TRUE(isLocationCacheOpen());
        EXPECT_TRUE(cacheAdd(kGps, u"k"_s, u"v"_s));
        EXPECT_EQ(cacheGet(kGps, u"k"_s), u"v"_s);
        closeLocationCache();
        EXPECT_EQ(tableNames(file), (QStringList{"GPS", "INFO"}));
        // The next start finds a good cache and says nothing.
        const CacheOpenResult again = openLocationCache(file);
        EXPECT_EQ(again.status, CacheOpenStatus::Opened);
        EXPECT_TRUE(again.movedAside.isEmpty());
        closeLocationCache();
    }
}

TEST_F(LocationCacheTest, TheFileMovesToAFreeNameWithItsSideFiles)
{
    const QString file = path();
    // Since ".old" and ".old1" are taken, the first free name is ".old2".
    ASSERT_TRUE(writeAll(file, kJetFile));
    ASSERT_TRUE(writeAll(file + u".old"_s, "first"));
    ASSERT_TRUE(writeAll(file + u".old1"_s, "second"));
    // A journal beside the bad file must move with it, not be applied to the fresh cache.
    ASSERT_TRUE(writeAll(file + u"-journal"_s, "a journal that belongs to the old file"));
    const CacheOpenResult r = openLocationCache(file);
    ASSERT_EQ(r.status, CacheOpenStatus::Created) << r.error.toStdString();
    EXPECT_EQ(r.movedAside, file + u".old2"_s);
    EXPECT_EQ(readAll(file + u".old"_s), "first");
    EXPECT_EQ(readAll(file + u".old1"_s), "second");
    EXPECT_EQ(readAll(file + u".old2"_s), kJetFile);
    // The side file takes the new name with its own suffix after it: ".old2" becomes
    // ".old2-journal".
    EXPECT_EQ(readAll(file + u".old2-journal"_s), "a journal that belongs to the old file");
    EXPECT_TRUE(cachePut(kGps, u"10433039"_s, u"1"_s));
    EXPECT_EQ(cacheGet(kGps, u"10433039"_s), u"1"_s);
}

// Only what is surely no cache is moved: a folder, a file that cannot be read and a database
// with tables of another shape (perhaps a later version's) stay where they are.
TEST_F(LocationCacheTest, WhatCannotBeJudgedStaysWhereItIs)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(u"dir.mdb"_s));
    // A folder at the path is neither opened nor moved: the status is OpenFailed and the folder
    // stays.
    EXPECT_EQ(openLocationCache(path(u"dir.mdb"_s)).status, CacheOpenStatus::OpenFailed);
    EXPECT_TRUE(QFileInfo(path(u"dir.mdb"_s)).isDir());

    // The root user can read a write-only file, which would make the open succeed here.
    if (::geteuid() != 0) { // the superuser reads any file
        const QString locked = path(u"locked.mdb"_s);
        ASSERT_TRUE(writeAll(locked, kJetFile));
        // Write permission alone leaves the file unreadable, so its contents cannot be judged.
        QFile::setPermissions(locked, QFileDevice::WriteOwner);
        const CacheOpenResult r = openLocationCache(locked);
        EXPECT_EQ(r.status, CacheOpenStatus::OpenFailed);
        EXPECT_TRUE(r.movedAside.isEmpty());
        // Read permission comes back so the contents can be compared and the temporary folder
        // removed.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_EQ(readAll(locked), kJetFile);
    }
    // No ".old" file was made for either path.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).filter(u".old"_s), QStringList());
}

TEST_F(LocationCacheTest, AddManyKeepsRowsThatAreThereInOneTransaction)
{
    // With no cache open, cacheAddMany returns -1 rather than 0.
    EXPECT_EQ(cacheAddMany(kGps, {{u"k"_s, u"v"_s}}), -1); // closed
    ASSERT_TRUE(openLocationCache(path()).isOpen());
    ASSERT_TRUE(cacheAdd(kGps, u"10433039"_s, u"newer"_s));
    QList<std::pair<QString, QString>> rows = {{u"10433039"_s, u"older"_s},
                                               {u"0-305128"_s, u"O'Brien's \"place\""_s},
                                               {QString(), u"no key"_s},
                                               {u"1"_s, QString()},
                                               {u"1"_s, u"second of a key"_s}};
    // Five listed rows plus 2000 generated ones: 2005 rows. The existing key, the null key and the
    // second row for "1" are skipped, which leaves 2002 added.
    for (int i = 0; i < 2000; ++i)
        rows.append({u"cell%1"_s.arg(i), u"place %1"_s.arg(i)});
    EXPECT_EQ(cacheAddMany(kGps, rows), 2002);
    EXPECT_EQ(cacheGet(kGps, u"10433039"_s), u"newer"_s);
    EXPECT_EQ(cacheGet(kGps, u"0-305128"_s), u"O'Brien's \"place\""_s);
    // The first row for "1" wins, so its null value reads back as an empty string.
    EXPECT_EQ(cacheGet(kGps, u"1"_s), u""_s);
    EXPECT_EQ(cacheGet(kGps, u"cell1999"_s), u"place 1999"_s);
    // Every key is now present, so nothing is added and the result is 0, not -1.
    EXPECT_EQ(cacheAddMany(kGps, rows), 0); // all there now
    EXPECT_EQ(cacheAddMany(u"GPS; DROP TABLE INFO"_s, rows), -1);
    EXPECT_EQ(tableNames(path()), (QStringList{"GPS", "INFO"}));
}

TEST_F(LocationCacheTest, ValidDatabaseWithoutOurTablesGetsThem)
{
    // An empty file is an empty SQLite database, e.g. after a creation that was cut short.
    QFile(path(u"empty.mdb"_s)).open(QIODevice::WriteOnly);
    {
        RawDb raw(path(u"partial.mdb"_s));
        ASSERT_TRUE(raw.exec(u"CREATE TABLE GPS (ID varchar PRIMARY KEY, Kvalue varchar)"_s));
        ASSERT_TRUE(raw.exec(u"INSERT INTO GPS VALUES ('10433039', 'kept')"_s));
        // partial.mdb has GPS with one row and a foreign table, but no INFO.
        ASSERT_TRUE(raw.exec(u"CREATE TABLE other (x)"_s));
    }
    for (const char *name : {"empty.mdb", "partial.mdb"}) {
        SCOPED_TRACE(name);
        const QString file = path(QString::fromLatin1(name));
        // Opening the second file while the first is open replaces it, so the cache ends on
        // partial.mdb.
        const CacheOpenResult r = openLocationCache(file);
        EXPECT_EQ(r.status, CacheOpenStatus::Opened) << r.error.toStdString();
        EXPECT_TRUE(tableNames(file).contains(u"GPS"_s));
        EXPECT_TRUE(tableNames(file).contains(u"INFO"_s));
        EXPECT_TRUE(cachePut(kGps, u"1135722"_s, u"1"_s));
    }
    // The row that was in partial.mdb before the open is still there.
    EXPECT_EQ(cacheGet(kGps, u"10433039"_s), u"kept"_s);
    // A table the cache does not use is left in place.
    EXPECT_TRUE(tableNames(path(u"partial.mdb"_s)).contains(u"other"_s));
}

TEST_F(LocationCacheTest, TablesOfAnotherShapeFailToOpen)
{
    {
        RawDb raw(path());
        ASSERT_TRUE(raw.exec(u"CREATE TABLE GPS (ID varchar PRIMARY KEY, Kvalue varchar)"_s));
        // INFO exists with the wrong columns. The open fails, names the table in its error and
        // leaves the file alone.
        ASSERT_TRUE(raw.exec(u"CREATE TABLE INFO (name, value)"_s));
    }
    const CacheOpenResult r = openLocationCache(path());
    EXPECT_EQ(r.status, CacheOpenStatus::OpenFailed);
    EXPECT_TRUE(r.error.contains(u"INFO"_s)) << r.error.toStdString();
}

TEST_F(LocationCacheTest, CreationFailureIsReported)
{
    // The missing folders are not created, so the file cannot be made.
    const CacheOpenResult r = openLocationCache(path(u"missing/folder/Cha.mdb"_s));
    EXPECT_EQ(r.status, CacheOpenStatus::CreateFailed);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_FALSE(isLocationCacheOpen());
    // After a failed open, writes are refused as if the cache were closed.
    EXPECT_FALSE(cachePut(kGps, u"1135722"_s, u"1"_s));
}

} // namespace

namespace {

// Another program's write transaction once paused the window for up to 5 s per write.
TEST_F(LocationCacheTest, TryOperationsGiveUpOnAFileAnotherConnectionHolds)
{
    ASSERT_TRUE(openLocationCache(path()).isOpen());
    ASSERT_TRUE(cacheAdd(kGps, u"k1"_s, u"v1"_s));
    RawDb other(path());
    ASSERT_TRUE(other.ok());
    // The other connection holds an exclusive lock, so every read and write of the cache's must
    // wait or give up.
    ASSERT_TRUE(other.exec(u"BEGIN EXCLUSIVE"_s));

    QElapsedTimer t;
    t.start();
    // The try calls give up after the wait passed to them (50 here) and report Busy. The elapsed
    // check below shows they did not fall back to the longer wait.
    EXPECT_EQ(cacheTryGet(kGps, u"k1"_s, 50).outcome, CacheTry::Busy);
    EXPECT_EQ(cacheTryAdd(kGps, u"k2"_s, u"v2"_s, 50), CacheTry::Busy);
    EXPECT_EQ(cacheTryPut(kGps, u"k1"_s, u"v3"_s, 50), CacheTry::Busy);
    // Far below the usual wait of 5 s for each.
    EXPECT_LT(t.elapsed(), 2000);

    ASSERT_TRUE(other.exec(u"COMMIT"_s));
    const CacheLookup found = cacheTryGet(kGps, u"k1"_s, 50);
    EXPECT_EQ(found.outcome, CacheTry::Done);
    EXPECT_EQ(found.value, u"v1"_s);
    // The try calls tell a missing key (Absent) from success (Done), and from refusals such as an
    // existing key or an unknown table (Failed).
    EXPECT_EQ(cacheTryGet(kGps, u"k9"_s, 50).outcome, CacheTry::Absent);
    EXPECT_EQ(cacheTryAdd(kGps, u"k2"_s, u"v2"_s, 50), CacheTry::Done);
    EXPECT_EQ(cacheTryAdd(kGps, u"k2"_s, u"other"_s, 50), CacheTry::Failed); // the key is there
    EXPECT_EQ(cacheTryPut(kGps, u"k2"_s, u"v4"_s, 50), CacheTry::Done);
    EXPECT_EQ(cacheGet(kGps, u"k2"_s), u"v4"_s);
    EXPECT_EQ(cacheTryGet(u"Other"_s, u"k2"_s, 50).outcome, CacheTry::Failed);

    // The usual operations still wait for a writer that finishes soon.
    std::latch locked(2);
    // The writer takes the exclusive lock, then meets the main thread at the latch, so cacheAdd
    // starts while the lock is held.
    std::unique_ptr<QThread> writer(QThread::create([&] {
        RawDb mine(path());
        const bool began = mine.exec(u"BEGIN EXCLUSIVE"_s);
        locked.arrive_and_wait();
        // The lock is held for 300 ms when BEGIN succeeded.
        if (began)
            QThread::msleep(300);
        mine.exec(u"COMMIT"_s);
    }));
    writer->start();
    locked.arrive_and_wait();
    // The plain cacheAdd waits out the 300 ms lock and succeeds.
    EXPECT_TRUE(cacheAdd(kGps, u"k3"_s, u"v3"_s));
    writer->wait();
    EXPECT_EQ(cacheGet(kGps, u"k3"_s), u"v3"_s);
}

TEST_F(LocationCacheTest, TryOperationsGiveUpOnAStoreAnotherThreadHolds)
{
    ASSERT_TRUE(openLocationCache(path()).isOpen());
    RawDb other(path());
    // The other connection's exclusive lock makes the worker's cacheAdd wait on the file.
    ASSERT_TRUE(other.exec(u"BEGIN EXCLUSIVE"_s));
    // A worker's usual write waits for the file, holding the store all the while.
    std::atomic<bool> stored{false};
    std::unique_ptr<QThread> worker(
        QThread::create([&] { stored = cacheAdd(kGps, u"w"_s, u"worker"_s); }));
    worker->start();
    // The worker is in its wait once a try finds the store taken.
    CacheTry outcome = CacheTry::Done;
    // The loop polls until a try finds the store held by the worker, up to 200 times.
    for (int i = 0; i < 200 && outcome != CacheTry::Busy; ++i)
        outcome = cacheTryGet(kGps, u"w"_s, 20).outcome;
    EXPECT_EQ(outcome, CacheTry::Busy);
    ASSERT_TRUE(other.exec(u"COMMIT"_s));
    worker->wait();
    EXPECT_TRUE(stored);
    // Once the file is released, the worker's add lands and reads back.
    EXPECT_EQ(cacheTryGet(kGps, u"w"_s, 20).value, u"worker"_s);
}

} // namespace

namespace {

TEST_F(LocationCacheTest, EntriesListEveryRowOfTheTable)
{
    ASSERT_TRUE(openLocationCache(path()).isOpen());
    // An open cache with no rows gives an empty list, not no value.
    ASSERT_EQ(cacheEntries(kGps)->size(), 0u);
    ASSERT_EQ(cacheAddMany(kGps, {{u"10433039"_s, u"成都市 武侯区 玉林"_s},
                                  {u"0-305128"_s, u"伦敦 区 'x\"y"_s},
                                  {u"1"_s, u""_s}}),
              3);
    {
        RawDb raw(path());
        // The INFO row shows that cacheEntries lists only the table it was given.
        ASSERT_TRUE(raw.exec(u"INSERT INTO INFO VALUES ('AppNotice', 'n')"_s));
    }
    const auto rows = cacheEntries(kGps);
    ASSERT_TRUE(rows.has_value());
    QStringList seen;
    for (const CacheEntry &e : *rows)
        seen << e.key + u'=' + e.value;
    // The order of entries is not fixed, so the lines are sorted before comparing.
    seen.sort();
    EXPECT_EQ(seen, (QStringList{u"0-305128=伦敦 区 'x\"y"_s, u"10433039=成都市 武侯区 玉林"_s,
                                 u"1="_s}));
    // Read in batches, the same rows.
    EXPECT_EQ(cacheEntries(kGps, 2)->size(), 3u);
    EXPECT_EQ(cacheEntries(kGps, 1)->size(), 3u);
    EXPECT_FALSE(cacheEntries(u"GPS; DROP TABLE GPS"_s).has_value());
    closeLocationCache();
    // A closed cache gives no value.
    EXPECT_FALSE(cacheEntries(kGps).has_value());
}

TEST_F(LocationCacheTest, ApplySetsAndForgetsInOneGo)
{
    ASSERT_TRUE(openLocationCache(path()).isOpen());
    ASSERT_EQ(cacheAddMany(kGps, {{u"a"_s, u"A"_s}, {u"b"_s, u"B"_s}, {u"c"_s, u"C"_s}}), 3);
    // In one call: a present value replaces a row, nullopt removes one, an empty key is skipped,
    // and removing a missing key is no error.
    EXPECT_EQ(cacheApply(kGps,
                         {{u"a"_s, u"新 地 点"_s},
                          {u"b"_s, std::nullopt},
                          {u"new"_s, u"N"_s},
                          {u""_s, u"skipped"_s},
                          {u"absent"_s, std::nullopt}},
                         200),
              CacheTry::Done);
    EXPECT_EQ(cacheGet(kGps, u"a"_s), u"新 地 点"_s);
    EXPECT_FALSE(cacheGet(kGps, u"b"_s).has_value());
    EXPECT_EQ(cacheGet(kGps, u"c"_s), u"C"_s);
    EXPECT_EQ(cacheGet(kGps, u"new"_s), u"N"_s);
    EXPECT_EQ(rowCount(path(), kGps, u"a"_s), 1);
    // a, c and new remain: three rows, with b gone and nothing stored for the empty key.
    EXPECT_EQ(cacheEntries(kGps)->size(), 3u);
}

// Another program holding the file while the user edits: nothing at all is written, whether it
// holds the write lock from the start or only keeps the commit from landing by reading.
TEST_F(LocationCacheTest, ApplyOnAFileAnotherProgramHoldsChangesNothing)
{
    ASSERT_TRUE(openLocationCache(path()).isOpen());
    ASSERT_EQ(cacheAddMany(kGps, {{u"a"_s, u"A"_s}, {u"b"_s, u"B"_s}}), 2);
    const QList<CacheChange> changes{{u"a"_s, u"X"_s}, {u"b"_s, std::nullopt}, {u"n"_s, u"N"_s}};
    // Reads every row through a fresh connection and checks the table still holds only the two
    // rows written before.
    const auto unchanged = [this] {
        RawDb look(path());
        return look.column(u"SELECT ID || '=' || Kvalue FROM GPS ORDER BY ID"_s) ==
               QStringList{u"a=A"_s, u"b=B"_s};
    };
    {
        RawDb other(path());
        ASSERT_TRUE(other.ok());
        // BEGIN IMMEDIATE takes the write lock, so cacheApply cannot start writing and reports
        // Busy after its 100 ms wait.
        ASSERT_TRUE(other.exec(u"BEGIN IMMEDIATE"_s));
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(cacheApply(kGps, changes, 100), CacheTry::Busy);
        EXPECT_LT(t.elapsed(), 2000);
        ASSERT_TRUE(other.exec(u"ROLLBACK"_s));
    }
    EXPECT_TRUE(unchanged());
    {
        // A reader in the middle of a read: the changes are made, but cannot be committed.
        RawDb other(path());
        // The SELECT inside the open transaction keeps a read lock. The changes can be written,
        // but the commit needs the file to itself and cannot happen.
        ASSERT_TRUE(other.exec(u"BEGIN"_s));
        ASSERT_EQ(other.column(u"SELECT ID FROM GPS"_s).size(), 2);
        EXPECT_EQ(cacheApply(kGps, changes, 100), CacheTry::Busy);
        // Within the reader's view nothing moved, and after it nothing did either.
        EXPECT_EQ(other.column(u"SELECT Kvalue FROM GPS WHERE ID = 'a'"_s), QStringList{u"A"_s});
        ASSERT_TRUE(other.exec(u"COMMIT"_s));
    }
    EXPECT_TRUE(unchanged());
    // The store is usable again at once, and the same changes land.
    EXPECT_EQ(cacheApply(kGps, changes, 100), CacheTry::Done);
    EXPECT_EQ(cacheGet(kGps, u"a"_s), u"X"_s);
    EXPECT_FALSE(cacheGet(kGps, u"b"_s).has_value());
}

} // namespace
