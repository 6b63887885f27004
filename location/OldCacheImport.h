#pragma once
// Bringing the rows of an older installation's place cache (the Windows database format, which
// openLocationCache moves aside) into the open cache. The file is read by "mdb-export" of the
// mdbtools package when that is installed; without it the file waits in a list beside the
// cache, and a later start with mdbtools installed brings its rows in.

#include <functional>
#include <optional>
#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

struct OldCacheImportLimits
{
    int timeoutMs = 20000;                    // per table
    qint64 maxOutputBytes = qint64(64) << 20; // per table
};

struct OldCacheImport
{
    enum Status
    {
        Imported,    // both tables read; their rows are in the cache (keys already there stay)
        ToolMissing, // "mdb-export" is not installed: nothing was read
        Failed       // see error; rows of a table read before the failure are kept
    };
    Status status = Failed;
    int places = 0;    // rows added to GPS
    int decisions = 0; // rows added to INFO
    QString error;
};

// The full path of "mdb-export" on PATH, or an empty text.
QString mdbExportProgram();

// The (ID, Kvalue) pairs of mdb-export's CSV output: a header row naming the columns, then one
// row per record; fields separated by ",", text in double quotes with a quote doubled, a line
// end inside quotes part of the text. nullopt with *error for a text that is no such table.
std::optional<QList<std::pair<QString, QString>>> parseMdbExportCsv(const QByteArray &csv,
                                                                    QString *error);

// Where the old file's update decisions (its table INFO) go: adds the rows, keys already there
// keep theirs; gives the number added, or -1 when they could not be stored.
using DecisionSink = std::function<int(const QList<std::pair<QString, QString>> &rows)>;

// Reads the tables GPS and INFO of oldFile with mdb-export (run without a shell, bounded in time
// and output), adds the places to the open cache and hands the decisions to decisions. Places
// that are no resolved place ("..." and "未知") are not taken.
OldCacheImport importOldCache(const QString &oldFile, const DecisionSink &decisions,
                              const OldCacheImportLimits &limits = {});

// The list of moved-aside files still to be imported: cachePath + ".import", one file name a
// line, in the cache's folder.
QString pendingImportListPath(const QString &cachePath);
// Puts oldFile on the list.
bool addPendingOldCacheImport(const QString &cachePath, const QString &oldFile);

struct PendingOldCacheImport
{
    QString oldFile; // full path
    OldCacheImport result;
};
// Imports the files on the list when mdb-export is installed, and takes each one it tried off
// the list (a failure is reported once, not at every start); files that are gone are dropped.
// Without mdb-export nothing happens and nothing is returned. The list goes when it is empty.
QList<PendingOldCacheImport> importPendingOldCaches(const QString &cachePath,
                                                    const DecisionSink &decisions,
                                                    const OldCacheImportLimits &limits = {});
