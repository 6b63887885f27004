#pragma once
// The place cache "Cha.mdb": two key/value tables, GPS (places by cell key) and INFO (update
// decisions). This store makes the file with both tables and reads and writes GPS; INFO belongs
// to the update check's own store. Usable from any thread; every operation holds one store-wide
// lock.

#include <optional>
#include <QList>
#include <QString>
#include <utility>
#include <vector>

inline constexpr auto kCacheTableGps = "GPS";
inline constexpr auto kCacheTableInfo = "INFO";

enum class CacheOpenStatus
{
    Opened,       // an existing cache file, with both tables (missing ones are added)
    Created,      // no usable file was there (see movedAside): created with both tables
    CreateFailed, // no file was there and none could be made; the store stays closed
    OpenFailed,   // the file exists but cannot be used (not SQLite, unreadable, wrong tables)
};

struct CacheOpenResult
{
    CacheOpenResult(CacheOpenStatus s = CacheOpenStatus::OpenFailed, QString e = {})
        : status(s), error(std::move(e))
    {
    }

    CacheOpenStatus status = CacheOpenStatus::OpenFailed;
    QString error; // the database's own text for CreateFailed and OpenFailed
    // Set when a file was at the path that cannot be a cache (not an SQLite database: an older
    // installation's database, random bytes; or an SQLite file too damaged to read): it was
    // moved to this free name beside it, never deleted, and a fresh cache was created.
    QString movedAside;
    // The moved file is an older installation's database (the Windows format, "Standard Jet DB"
    // or "Standard ACE DB" at byte 4), whose rows location/OldCacheImport.h can bring in.
    bool movedAsideIsOldFormat = false;
    bool isOpen() const
    {
        return status == CacheOpenStatus::Opened || status == CacheOpenStatus::Created;
    }
};

// Opens, or creates, the cache file at path (normally AppPaths::cacheFile()). Closes a store
// opened before. Shows nothing. A file that is no cache database is moved aside to the first
// free name of path + ".old", ".old1", ".old2", ... (with its SQLite side files, if any), and a
// fresh cache takes its place; a file that cannot be read or a valid SQLite database with
// tables of another shape is left where it is (OpenFailed).
CacheOpenResult openLocationCache(const QString &path);
// Releases the calling thread's connection; other threads drop theirs on next use or at exit.
void closeLocationCache();
bool isLocationCacheOpen();

// The value stored under key; nullopt when absent, for an empty key, an unknown table name or
// any database failure.
std::optional<QString> cacheGet(const QString &table, const QString &key);
// Adds a row; true when it was stored. An existing key keeps its row (false, nothing else).
bool cacheAdd(const QString &table, const QString &key, const QString &value);
// Afterwards the table holds key with value; lookup and write happen under one lock hold.
bool cachePut(const QString &table, const QString &key, const QString &value);

// The same operations for callers that must not wait long (the UI thread): each waits at most
// about waitMs for the store (another thread's operation) and for the file (another program's
// write), instead of the usual 5 s for the file and as long as it takes for the store.
enum class CacheTry
{
    Done,   // found (a lookup), or stored (a write)
    Absent, // a lookup found nothing
    Busy,   // the store or the file stayed locked: nothing read or written, try again later
    Failed, // any other failure; for an add also a key that is there already
};
struct CacheLookup
{
    CacheTry outcome = CacheTry::Failed;
    QString value; // when Done
};
CacheLookup cacheTryGet(const QString &table, const QString &key, int waitMs);
CacheTry cacheTryAdd(const QString &table, const QString &key, const QString &value, int waitMs);
CacheTry cacheTryPut(const QString &table, const QString &key, const QString &value, int waitMs);

// Adds rows (key, value) in one transaction; keys already in the table keep their rows, empty
// keys are skipped. The number of rows added, or -1 when the store is closed, the table name
// unknown or the write failed (then nothing is added).
int cacheAddMany(const QString &table, const QList<std::pair<QString, QString>> &rows);

// The place cache window's reading and editing of a table.
struct CacheEntry
{
    QString key;
    QString value;
};
// Every row of the table, in the order rows were added; nullopt when the store is closed, the
// table name unknown or the read failed. Read in batches of batchRows, each one short hold of
// the store (a few milliseconds), so that the location pass's lookups on the UI thread, which
// wait 25 ms at most, are not held up for the whole read. Waits for another program's write as long
// as the other operations do.
std::optional<std::vector<CacheEntry>> cacheEntries(const QString &table, int batchRows = 1024);

// One change of cacheApply: the key gets value, or is forgotten (value nullopt).
struct CacheChange
{
    QString key;
    std::optional<QString> value;
};
// Applies the changes in one transaction, all or nothing, waiting at most about waitMs for the
// store and for the file. Done: all landed. Busy: the store or the file stayed locked (another
// program writing or reading), Failed: anything else; in both cases nothing changed. Empty keys
// are skipped.
CacheTry cacheApply(const QString &table, const QList<CacheChange> &changes, int waitMs);
// What the user is told when cacheApply did not land: Busy (locked by another program) or not.
QString cacheChangeFailedText(bool busy);
