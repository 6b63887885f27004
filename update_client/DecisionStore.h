#pragma once
// The update check's remembered decisions: the table INFO of the place cache file "Cha.mdb",
// one row per key ("CancleVersion", "AppNotice"). The place cache makes the file and its tables;
// this store only reads and writes that one table, through connections of its own. Usable from
// any thread; one operation at a time.

#include <optional>
#include <QList>
#include <QString>
#include <utility>

// Uses the file at path (normally AppPaths::cacheFile(), once the place cache opened it). The
// store stays closed for an empty path.
void openDecisionStore(const QString &path);
void closeDecisionStore();
bool isDecisionStoreOpen();

// The decision stored under key; nullopt when absent, for an empty key, while the store is
// closed, or on any database failure.
std::optional<QString> rememberedDecision(const QString &key);
// Afterwards key holds value; the look-up and the write are one transaction.
bool rememberDecision(const QString &key, const QString &value);
// Adds rows (key, value) in one transaction; keys already there keep their rows, empty keys are
// skipped. The number of rows added, or -1 when the store is closed or the write failed (then
// nothing is added).
int addDecisions(const QList<std::pair<QString, QString>> &rows);
