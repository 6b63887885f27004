#include "location/LocationCache.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcCache, "zor.location.cache")

// The statement texts are those the file has always been created with, blanks included.
const char *const kCreateGps =
    "CREATE   TABLE   GPS   (ID varchar   PRIMARY   KEY,Kvalue varchar  )";
const char *const kCreateInfo =
    "CREATE   TABLE   INFO   (ID varchar   PRIMARY   KEY,Kvalue varchar  )";

// A second writer (another program instance) may hold the file briefly.
const char *const kConnectOptions = "QSQLITE_BUSY_TIMEOUT=5000";
constexpr int kBusyTimeoutMs = 5000;

struct Store
{
    std::timed_mutex mutex; // timed: callers that must not wait long give up on it

    QString path;           // empty while closed
    quint64 generation = 0; // changes on every open and close: older connections are stale
    std::atomic<quint64> serial{0};
};

Store &store()
{
    static Store s;
    return s;
}

// The calling thread's connection. QSqlDatabase connections belong to the thread that made them,
// so each thread keeps its own and removes it when the thread ends.
struct ThreadConnection
{
    QString name;
    quint64 generation = 0;
    int busyTimeoutMs = kBusyTimeoutMs; // SQLite's wait for a locked file, as last set
    QMetaObject::Connection endHook;    // to QThread::finished of this thread

    // Threads that Qt did not start end here, before Qt drops their QThread object.
    ~ThreadConnection()
    {
        QObject::disconnect(endHook);
        drop();
    }
    void drop()
    {
        if (name.isEmpty())
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        name.clear();
    }
};

thread_local ThreadConnection t_connection;

// Runs on the ending QThread itself, before QThread::wait() returns to anyone.
void onThreadFinished()
{
    QObject::disconnect(t_connection.endHook);
    t_connection.endHook = {};
    t_connection.drop();
}

void dropApplicationThreadConnection()
{
    t_connection.drop();
}

// The application's thread lets go when the application object ends; a QThread at finished.
void hookThreadEnd()
{
    QThread *thread = QThread::currentThread();
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && thread == app->thread()) {
        static std::once_flag once;
        std::call_once(once, [] { qAddPostRoutine(&dropApplicationThreadConnection); });
    } else if (thread && !t_connection.endHook) {
        t_connection.endHook = QObject::connect(thread, &QThread::finished, &onThreadFinished);
    }
}

// Only the fixed name ever reaches a statement's text. The table INFO is the update check's
// (update_client/DecisionStore.h): made here with the file, never read or written here.
const char *checkedTable(const QString &table)
{
    if (table == QLatin1String(kCacheTableGps))
        return kCacheTableGps;
    qCWarning(lcCache) << "unknown cache table refused";
    return nullptr;
}

// Never bind a null QString: SQLite would store NULL, which no "ID = ?" ever finds.
QVariant textParam(const QString &s)
{
    return s.isNull() ? QVariant(u""_s) : QVariant(s);
}

// With the store lock held. nullopt when the store is closed or the connection cannot open.
std::optional<QSqlDatabase> threadDatabase(QString *error = nullptr)
{
    Store &s = store();
    if (s.path.isEmpty()) {
        if (error)
            *error = u"the location cache is closed"_s;
        return std::nullopt;
    }
    if (!t_connection.name.isEmpty() && t_connection.generation != s.generation)
        t_connection.drop();
    if (t_connection.name.isEmpty()) {
        const QString name =
            u"zor_location_cache_%1_%2"_s.arg(quintptr(QThread::currentThreadId()), 0, 16)
                .arg(++s.serial);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
            db.setDatabaseName(s.path);
            db.setConnectOptions(QString::fromLatin1(kConnectOptions));
        }
        t_connection.name = name;
        t_connection.generation = s.generation;
        t_connection.busyTimeoutMs = kBusyTimeoutMs;
        hookThreadEnd();
    }
    QSqlDatabase db = QSqlDatabase::database(t_connection.name, false);
    if (!db.isValid()) {
        if (error)
            *error = u"the SQLite driver is not available"_s;
        return std::nullopt;
    }
    if (!db.isOpen() && !db.open()) {
        const QString text = db.lastError().text();
        qCWarning(lcCache) << "cannot open the location cache:" << text;
        if (error)
            *error = text;
        return std::nullopt;
    }
    return db;
}

bool execText(QSqlDatabase &db, const char *sql, QString *error)
{
    QSqlQuery q(db);
    if (q.exec(QString::fromLatin1(sql)))
        return true;
    *error = q.lastError().text();
    return false;
}

// SQLITE_CORRUPT and SQLITE_NOTADB, also as extended codes.
bool isDamagedDatabaseError(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok && ((code & 0xff) == 11 || (code & 0xff) == 26);
}

enum class FileKind
{
    Unreadable,
    Sqlite,    // SQLite's header, or an empty file (which SQLite takes as an empty database)
    OldFormat, // the older installation's database
    Other      // anything else: random bytes, another program's file
};

// What the file is, by its first bytes.
FileKind probeFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"%1: %2"_s.arg(path, file.errorString());
        return FileKind::Unreadable;
    }
    const QByteArray head = file.read(32);
    if (file.error() != QFileDevice::NoError) {
        *error = u"%1: %2"_s.arg(path, file.errorString());
        return FileKind::Unreadable;
    }
    if (head.isEmpty() || head.startsWith(QByteArray("SQLite format 3\0", 16)))
        return FileKind::Sqlite;
    const QByteArray format = head.mid(4, 15);
    if (format == "Standard Jet DB" || format == "Standard ACE DB")
        return FileKind::OldFormat;
    return FileKind::Other;
}

// Renames path to the first free name of path + ".old", ".old1", ...; the rename never replaces
// a file. SQLite's side files of the old file go with it, so that a journal meant for it is
// never applied to the fresh cache. The new name, or an empty text with *error.
QString moveAside(const QString &path, QString *error)
{
    for (int n = 0; n < 10000; ++n) {
        const QString target = path + u".old"_s + (n == 0 ? QString() : QString::number(n));
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        QFile file(path);
        if (!file.rename(target)) {
            if (QFileInfo::exists(target))
                continue; // taken meanwhile
            *error = u"%1 cannot be moved aside: %2"_s.arg(path, file.errorString());
            return {};
        }
        for (const QString &side : {u"-journal"_s, u"-wal"_s, u"-shm"_s}) {
            if (QFileInfo::exists(path + side) && !QFile::rename(path + side, target + side))
                qCWarning(lcCache) << "a side file of the old cache stays:" << path + side;
        }
        qCInfo(lcCache) << "the unusable cache file was moved aside to" << target;
        return target;
    }
    *error = u"%1 cannot be moved aside: no free name"_s.arg(path);
    return {};
}

// A file that is there must be an SQLite database whose tables have our two columns. A valid
// database that lacks a table (an empty file, a creation cut short) gets it added.
// *damaged: SQLite itself says the file is no database, or a damaged one.
bool checkExisting(QSqlDatabase &db, QString *error, bool *damaged)
{
    bool hasGps = false;
    bool hasInfo = false;
    {
        QSqlQuery q(db);
        if (!q.exec(u"SELECT name FROM sqlite_master WHERE type = 'table'"_s)) {
            *error = q.lastError().text();
            *damaged = isDamagedDatabaseError(q.lastError());
            return false;
        }
        while (q.next()) {
            const QString name = q.value(0).toString();
            hasGps =
                hasGps || name.compare(QLatin1String(kCacheTableGps), Qt::CaseInsensitive) == 0;
            hasInfo =
                hasInfo || name.compare(QLatin1String(kCacheTableInfo), Qt::CaseInsensitive) == 0;
        }
    }
    const struct
    {
        const char *table;
        bool present;
        const char *create;
    } tables[] = {{kCacheTableGps, hasGps, kCreateGps}, {kCacheTableInfo, hasInfo, kCreateInfo}};
    for (const auto &t : tables) {
        if (!t.present) {
            qCInfo(lcCache) << "adding the missing table" << t.table;
            if (!execText(db, t.create, error))
                return false;
            continue;
        }
        QSqlQuery q(db);
        if (!q.exec(u"SELECT ID, Kvalue FROM %1 WHERE 0"_s.arg(QLatin1String(t.table)))) {
            *error = u"table %1 is not a place cache table: %2"_s.arg(QLatin1String(t.table),
                                                                      q.lastError().text());
            return false;
        }
    }
    return true;
}

CacheOpenResult openLocked(const QString &path)
{
    Store &s = store();
    if (path.isEmpty())
        return {CacheOpenStatus::CreateFailed, u"no path for the location cache"_s};
    const QFileInfo info(path);
    const bool existed = info.exists();
    if (existed && !info.isFile())
        return {CacheOpenStatus::OpenFailed, u"%1 is not a file"_s.arg(info.fileName())};
    QString error;
    CacheOpenResult fresh(CacheOpenStatus::Created);
    bool useExisting = existed;
    if (existed) {
        // A file that cannot be a cache is kept under another name, and the program goes on
        // with a fresh one; one that cannot even be read is left alone.
        const FileKind kind = probeFile(path, &error);
        if (kind == FileKind::Unreadable)
            return {CacheOpenStatus::OpenFailed, error};
        if (kind != FileKind::Sqlite) {
            fresh.movedAsideIsOldFormat = kind == FileKind::OldFormat;
            fresh.movedAside = moveAside(path, &error);
            if (fresh.movedAside.isEmpty())
                return {CacheOpenStatus::OpenFailed, error};
            useExisting = false;
        }
    }
    s.path = path;
    ++s.generation;
    std::optional<QSqlDatabase> db = threadDatabase(&error);
    // The result of a failure after the move still says where the old file went.
    auto failed = [&fresh](CacheOpenStatus status, const QString &text) {
        CacheOpenResult r = fresh;
        r.status = status;
        r.error = text;
        return r;
    };
    if (!db)
        return failed(useExisting ? CacheOpenStatus::OpenFailed : CacheOpenStatus::CreateFailed,
                      error);
    if (useExisting) {
        bool damaged = false;
        if (checkExisting(*db, &error, &damaged))
            return {CacheOpenStatus::Opened, {}};
        if (!damaged)
            return {CacheOpenStatus::OpenFailed, error};
        // SQLite's header over damaged contents (e.g. a file cut short): let go of it first.
        t_connection.drop();
        fresh.movedAside = moveAside(path, &error);
        if (fresh.movedAside.isEmpty())
            return {CacheOpenStatus::OpenFailed, error};
        ++s.generation;
        db = threadDatabase(&error);
        if (!db)
            return failed(CacheOpenStatus::CreateFailed, error);
    }
    if (!execText(*db, kCreateGps, &error) || !execText(*db, kCreateInfo, &error))
        return failed(CacheOpenStatus::CreateFailed, error);
    return fresh;
}

void closeLocked()
{
    Store &s = store();
    s.path.clear();
    ++s.generation;
    t_connection.drop();
}

// SQLite's own codes for a file another connection holds: SQLITE_BUSY and SQLITE_LOCKED (also in
// their extended forms).
bool isBusyError(const QSqlError &e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok && ((code & 0xff) == 5 || (code & 0xff) == 6);
}

CacheTry failure(const QSqlError &e, const char *what)
{
    if (isBusyError(e)) {
        qCInfo(lcCache) << what << "found the location cache busy";
        return CacheTry::Busy;
    }
    qCWarning(lcCache) << what << "failed:" << e.text();
    return CacheTry::Failed;
}

// How long SQLite waits for a locked file on this connection; set only when it changes.
bool setBusyTimeout(QSqlDatabase &db, int ms)
{
    if (t_connection.busyTimeoutMs == ms)
        return true;
    QSqlQuery q(db);
    if (!q.exec(u"PRAGMA busy_timeout = %1"_s.arg(ms)))
        return false;
    t_connection.busyTimeoutMs = ms;
    return true;
}

CacheLookup lookupLocked(const char *table, const QString &key, int busyMs)
{
    std::optional<QSqlDatabase> db = threadDatabase();
    if (!db || !setBusyTimeout(*db, busyMs))
        return {CacheTry::Failed, {}};
    QSqlQuery q(*db);
    q.setForwardOnly(true);
    if (!q.prepare(u"SELECT Kvalue FROM %1 WHERE ID = ?"_s.arg(QLatin1String(table))))
        return {failure(q.lastError(), "lookup"), {}};
    q.addBindValue(textParam(key));
    if (!q.exec())
        return {failure(q.lastError(), "lookup"), {}};
    if (!q.next())
        return {q.lastError().isValid() ? failure(q.lastError(), "lookup") : CacheTry::Absent, {}};
    QString value = q.value(0).toString();
    if (value.isNull())
        value = u""_s;
    return {CacheTry::Done, value};
}

std::optional<QString> getLocked(const char *table, const QString &key)
{
    CacheLookup found = lookupLocked(table, key, kBusyTimeoutMs);
    if (found.outcome != CacheTry::Done)
        return std::nullopt;
    return std::move(found.value);
}

CacheTry writeLocked(const QString &sql, const QString &first, const QString &second, int busyMs)
{
    std::optional<QSqlDatabase> db = threadDatabase();
    if (!db || !setBusyTimeout(*db, busyMs))
        return CacheTry::Failed;
    QSqlQuery q(*db);
    if (!q.prepare(sql))
        return failure(q.lastError(), "write");
    q.addBindValue(textParam(first));
    q.addBindValue(textParam(second));
    if (!q.exec()) {
        // Also the key another thread or program added meanwhile: its row stays as it is.
        if (isBusyError(q.lastError()))
            return failure(q.lastError(), "write");
        qCInfo(lcCache) << "write not stored:" << q.lastError().text();
        return CacheTry::Failed;
    }
    return q.numRowsAffected() > 0 ? CacheTry::Done : CacheTry::Failed;
}

CacheTry addLocked(const char *table, const QString &key, const QString &value, int busyMs)
{
    return writeLocked(u"INSERT INTO %1 (ID, Kvalue) VALUES (?, ?)"_s.arg(QLatin1String(table)),
                       key, value, busyMs);
}

CacheTry putLocked(const char *table, const QString &key, const QString &value, int busyMs)
{
    const CacheLookup found = lookupLocked(table, key, busyMs);
    if (found.outcome == CacheTry::Busy)
        return CacheTry::Busy;
    if (found.outcome == CacheTry::Done)
        return writeLocked(u"UPDATE %1 SET Kvalue = ? WHERE ID = ?"_s.arg(QLatin1String(table)),
                           value, key, busyMs);
    return addLocked(table, key, value, busyMs);
}

// The store lock for a caller that waits at most waitMs; owns_lock() false when that was not
// enough.
std::unique_lock<std::timed_mutex> lockFor(int waitMs)
{
    // Polled rather than try_lock_for: that one waits in a call the thread checker cannot see,
    // which makes it report every later use of the store as unguarded.
    std::unique_lock lock(store().mutex, std::defer_lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            qCInfo(lcCache) << "the location cache is in use by another thread";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return lock;
}

} // namespace

CacheOpenResult openLocationCache(const QString &path)
{
    Store &s = store();
    std::lock_guard lock(s.mutex);
    closeLocked();
    CacheOpenResult result = openLocked(path);
    if (!result.isOpen()) {
        qCWarning(lcCache) << "location cache not available:" << result.error;
        closeLocked();
    }
    return result;
}

void closeLocationCache()
{
    Store &s = store();
    std::lock_guard lock(s.mutex);
    closeLocked();
}

bool isLocationCacheOpen()
{
    Store &s = store();
    std::lock_guard lock(s.mutex);
    return !s.path.isEmpty();
}

std::optional<QString> cacheGet(const QString &table, const QString &key)
{
    const char *t = checkedTable(table);
    // An empty key is what a caller without a position asks with: never a hit.
    if (!t || key.isEmpty())
        return std::nullopt;
    Store &s = store();
    std::lock_guard lock(s.mutex);
    return getLocked(t, key);
}

bool cacheAdd(const QString &table, const QString &key, const QString &value)
{
    const char *t = checkedTable(table);
    if (!t || key.isEmpty())
        return false;
    Store &s = store();
    std::lock_guard lock(s.mutex);
    return addLocked(t, key, value, kBusyTimeoutMs) == CacheTry::Done;
}

bool cachePut(const QString &table, const QString &key, const QString &value)
{
    const char *t = checkedTable(table);
    if (!t || key.isEmpty())
        return false;
    Store &s = store();
    std::lock_guard lock(s.mutex);
    return putLocked(t, key, value, kBusyTimeoutMs) == CacheTry::Done;
}

CacheLookup cacheTryGet(const QString &table, const QString &key, int waitMs)
{
    const char *t = checkedTable(table);
    if (!t || key.isEmpty())
        return {t ? CacheTry::Absent : CacheTry::Failed, {}};
    const auto lock = lockFor(waitMs);
    if (!lock.owns_lock())
        return {CacheTry::Busy, {}};
    return lookupLocked(t, key, qMax(0, waitMs));
}

CacheTry cacheTryAdd(const QString &table, const QString &key, const QString &value, int waitMs)
{
    const char *t = checkedTable(table);
    if (!t || key.isEmpty())
        return CacheTry::Failed;
    const auto lock = lockFor(waitMs);
    if (!lock.owns_lock())
        return CacheTry::Busy;
    return addLocked(t, key, value, qMax(0, waitMs));
}

CacheTry cacheTryPut(const QString &table, const QString &key, const QString &value, int waitMs)
{
    const char *t = checkedTable(table);
    if (!t || key.isEmpty())
        return CacheTry::Failed;
    const auto lock = lockFor(waitMs);
    if (!lock.owns_lock())
        return CacheTry::Busy;
    return putLocked(t, key, value, qMax(0, waitMs));
}

int cacheAddMany(const QString &table, const QList<std::pair<QString, QString>> &rows)
{
    const char *t = checkedTable(table);
    if (!t)
        return -1;
    Store &s = store();
    std::lock_guard lock(s.mutex);
    std::optional<QSqlDatabase> db = threadDatabase();
    if (!db)
        return -1;
    // One transaction: thousands of rows in one write, and all or nothing.
    if (!db->transaction()) {
        qCWarning(lcCache) << "import failed:" << db->lastError().text();
        return -1;
    }
    int added = 0;
    {
        QSqlQuery q(*db);
        if (!q.prepare(
                u"INSERT OR IGNORE INTO %1 (ID, Kvalue) VALUES (?, ?)"_s.arg(QLatin1String(t)))) {
            qCWarning(lcCache) << "import failed:" << q.lastError().text();
            db->rollback();
            return -1;
        }
        for (const auto &[key, value] : rows) {
            if (key.isEmpty())
                continue;
            q.bindValue(0, textParam(key));
            q.bindValue(1, textParam(value));
            if (!q.exec()) {
                qCWarning(lcCache) << "import failed:" << q.lastError().text();
                q.finish();
                db->rollback();
                return -1;
            }
            if (q.numRowsAffected() > 0)
                ++added;
        }
    }
    if (!db->commit()) {
        qCWarning(lcCache) << "import failed:" << db->lastError().text();
        db->rollback();
        return -1;
    }
    return added;
}

std::optional<std::vector<CacheEntry>> cacheEntries(const QString &table, int batchRows)
{
    const char *t = checkedTable(table);
    if (!t)
        return std::nullopt;
    std::vector<CacheEntry> rows;
    qint64 after = std::numeric_limits<qint64>::min();
    for (;;) {
        Store &s = store();
        std::lock_guard lock(s.mutex);
        std::optional<QSqlDatabase> db = threadDatabase();
        if (!db || !setBusyTimeout(*db, kBusyTimeoutMs))
            return std::nullopt;
        QSqlQuery q(*db);
        q.setForwardOnly(true);
        if (!q.prepare(
                u"SELECT rowid, ID, Kvalue FROM %1 WHERE rowid > ? ORDER BY rowid LIMIT ?"_s.arg(
                    QLatin1String(t)))) {
            failure(q.lastError(), "listing");
            return std::nullopt;
        }
        q.addBindValue(after);
        q.addBindValue(qMax(1, batchRows));
        if (!q.exec()) {
            failure(q.lastError(), "listing");
            return std::nullopt;
        }
        int got = 0;
        while (q.next()) {
            after = q.value(0).toLongLong();
            rows.push_back({q.value(1).toString(), q.value(2).toString()});
            ++got;
        }
        if (q.lastError().isValid()) {
            failure(q.lastError(), "listing");
            return std::nullopt;
        }
        if (got < qMax(1, batchRows))
            return rows;
    }
}

CacheTry cacheApply(const QString &table, const QList<CacheChange> &changes, int waitMs)
{
    const char *t = checkedTable(table);
    if (!t)
        return CacheTry::Failed;
    const auto lock = lockFor(waitMs);
    if (!lock.owns_lock())
        return CacheTry::Busy;
    std::optional<QSqlDatabase> db = threadDatabase();
    if (!db || !setBusyTimeout(*db, qMax(0, waitMs)))
        return CacheTry::Failed;
    // The write lock first: another program's writer makes this fail before anything is
    // written; a reader that keeps the commit from landing makes it roll back.
    {
        QSqlQuery begin(*db);
        if (!begin.exec(u"BEGIN IMMEDIATE"_s))
            return failure(begin.lastError(), "change");
    }
    const auto rollback = [&db](const QSqlError &error) {
        const CacheTry outcome = failure(error, "change");
        QSqlQuery undo(*db);
        if (!undo.exec(u"ROLLBACK"_s))
            qCWarning(lcCache) << "rollback failed:" << undo.lastError().text();
        return outcome;
    };
    {
        QSqlQuery put(*db);
        QSqlQuery forget(*db);
        if (!put.prepare(
                u"INSERT OR REPLACE INTO %1 (ID, Kvalue) VALUES (?, ?)"_s.arg(QLatin1String(t))))
            return rollback(put.lastError());
        if (!forget.prepare(u"DELETE FROM %1 WHERE ID = ?"_s.arg(QLatin1String(t))))
            return rollback(forget.lastError());
        for (const CacheChange &c : changes) {
            if (c.key.isEmpty())
                continue;
            QSqlQuery &q = c.value ? put : forget;
            q.bindValue(0, textParam(c.key));
            if (c.value)
                q.bindValue(1, textParam(*c.value));
            if (!q.exec()) {
                const QSqlError error = q.lastError();
                put.finish();
                forget.finish();
                return rollback(error);
            }
        }
    }
    QSqlQuery commit(*db);
    if (!commit.exec(u"COMMIT"_s))
        return rollback(commit.lastError());
    return CacheTry::Done;
}

QString cacheChangeFailedText(bool busy)
{
    return busy ? u"地点缓存Cha.mdb被其他程序锁定,这次修改没有保存,请稍后再试."_s
                : u"地点缓存Cha.mdb无法写入,这次修改没有保存."_s;
}
