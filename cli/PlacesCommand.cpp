// zorfile places: the place cache looked into and corrected, cell by cell.

#include "cli/Cli.h"
#include "cli/CliSupport.h"
#include "cli/Commands_p.h"

#include "common/AppPaths.h"
#include "common/Text.h"
#include "location/Geocoder.h"
#include "location/LocationCache.h"

#include <QCommandLineParser>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace cli {

namespace {

// A locked cache is waited for a little longer than the window does: nobody is kept waiting.
constexpr int kApplyWaitMs = 5000;

// Built on first call and kept for the rest of the run; every read and change in this file names
// the table through it.
const QString &gpsTable()
{
    static const QString table = QString::fromLatin1(kCacheTableGps);
    return table;
}

// Must succeed before any read or change. It returns false, after an error line, only when the
// cache cannot be opened. A file that was not a cache and got moved aside still counts as opened:
// the user is told its new name and the command goes on.
bool openCache(Output &out)
{
    const CacheOpenResult cache = openLocationCache(AppPaths::cacheFile());
    if (!cache.isOpen()) {
        out.error(u"地点缓存无法打开: "_s + AppPaths::cacheFile() + u": "_s + cache.error);
        return false;
    }
    if (!cache.movedAside.isEmpty())
        out.error(u"%1 不是地点缓存,已改名为 %2"_s.arg(AppPaths::cacheFile(), cache.movedAside));
    return true;
}

// What cellKey makes: degrees and minutes of both axes run together, each may be negative. Any
// such text may be a key of the cache (an older installation's, too).
bool isCellKeyText(const QString &key)
{
    // Empty text and text longer than 16 characters are refused at once. Otherwise every character
    // must be a digit or '-'. Example: "-12330-4512" passes and "12.5" fails on the dot. Only the
    // shape is checked, not whether the cell is cached.
    if (key.isEmpty() || key.size() > 16)
        return false;
    return std::all_of(key.begin(), key.end(), [](QChar c) { return c.isDigit() || c == u'-'; });
}

int listCells(const QString &filter, Output &out)
{
    // The whole table is read at once. nullopt means the table could not be read, which ends in
    // kExitSomeFailed rather than an empty list.
    const std::optional<std::vector<CacheEntry>> entries = cacheEntries(gpsTable());
    if (!entries) {
        out.error(u"地点缓存无法读取: "_s + AppPaths::cacheFile());
        return kExitSomeFailed;
    }
    for (const CacheEntry &e : *entries) {
        // An empty filter keeps every row. Otherwise a case-insensitive substring of either the
        // key or the place text keeps it. Example: "-12" keeps every key holding "-12".
        if (!filter.isEmpty() && !e.key.contains(filter, Qt::CaseInsensitive) &&
            !e.value.contains(filter, Qt::CaseInsensitive))
            continue;
        // A key that cellCentre cannot read back is still listed, with a null centre in JSON and
        // "-" in text.
        const std::optional<std::pair<double, double>> centre = cellCentre(e.key);
        if (out.json()) {
            out.object({{u"key"_s, e.key},
                        {u"centre"_s, centre ? QJsonValue(QJsonObject{{u"lon"_s, centre->first},
                                                                      {u"lat"_s, centre->second}})
                                             : QJsonValue()},
                        {u"place"_s, e.value}});
        } else {
            // Longitude first, then latitude, each with four decimals.
            const QString at = centre ? QString::number(centre->first, 'f', 4) + u',' +
                                            QString::number(centre->second, 'f', 4)
                                      : u"-"_s;
            out.line(u"%1  %2  %3"_s.arg(e.key, at, e.value));
        }
    }
    return kExitOk;
}

int applyChanges(const QList<CacheChange> &changes, Output &out)
{
    // All changes go to the cache in one call, which waits up to kApplyWaitMs for a locked cache.
    // Busy and other failures get different messages, but both give kExitSomeFailed.
    const CacheTry done = cacheApply(gpsTable(), changes, kApplyWaitMs);
    if (done != CacheTry::Done) {
        out.error(cacheChangeFailedText(done == CacheTry::Busy));
        return kExitSomeFailed;
    }
    return kExitOk;
}

} // namespace

// With no positional word the action is list. Every argument is checked before openCache runs, so
// a usage error never opens the cache file.
int runPlaces(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Looks into and corrects the place cache (Cha.mdb), cell by cell:\n"
        "  list [--filter TEXT]   every cached cell: key, centre, place\n"
        "  set KEY TEXT           the cell's place becomes TEXT (\"市 区县 街道\")\n"
        "  forget KEY...          the cells are asked again on the next scan\n"
        "A key of a western or southern cell starts with \"-\": write it after \"--\"."_s);
    parser.addHelpOption();
    parser.addPositionalArgument(u"ACTION"_s, u"list, set or forget"_s);
    parser.addOption({u"filter"_s, u"list only cells whose key or place holds TEXT"_s, u"TEXT"_s});
    parser.addOption({u"json"_s, u"one JSON object a line on stdout"_s});
    parser.addOption({u"config"_s, u"read the settings from FILE"_s, u"FILE"_s});
    // A status means the command ends here; nullopt means go on.
    if (const std::optional<int> status = parseCommand(parser, args))
        return *status;
    QStringList words = parser.positionalArguments();
    const QString action = words.isEmpty() ? u"list"_s : words.takeFirst();
    Output out(parser.isSet(u"json"_s));

    if (action == u"list"_s) {
        if (!words.isEmpty())
            return usageError(parser, u"places"_s, u"list 不需要其他参数"_s);
        return openCache(out) ? listCells(parser.value(u"filter"_s), out) : kExitSomeFailed;
    }
    if (action == u"set"_s) {
        if (words.size() != 2)
            return usageError(parser, u"places"_s, u"set 需要单元格和地点: set KEY TEXT"_s);
        const QString key = words[0].trimmed();
        const QString place = words[1].trimmed();
        if (!isCellKeyText(key))
            return usageError(parser, u"places"_s, u"不是单元格: "_s + key);
        // A key of the right shape with unusable place text is refused with kExitUsage, before the
        // cache is opened.
        if (!isResolvedPlace(place)) {
            out.error(unusablePlaceText());
            return kExitUsage;
        }
        return openCache(out) ? applyChanges({{key, place}}, out) : kExitSomeFailed;
    }
    if (action == u"forget"_s) {
        if (words.isEmpty())
            return usageError(parser, u"places"_s, u"forget 需要至少一个单元格"_s);
        QList<CacheChange> changes;
        // One bad key stops the whole forget before anything is written. Each cell becomes a
        // change with no place text (nullopt), unlike the text that set passes.
        for (const QString &word : std::as_const(words)) {
            if (!isCellKeyText(word.trimmed()))
                return usageError(parser, u"places"_s, u"不是单元格: "_s + word);
            changes.append({word.trimmed(), std::nullopt});
        }
        return openCache(out) ? applyChanges(changes, out) : kExitSomeFailed;
    }
    return usageError(parser, u"places"_s, u"未知的操作: "_s + action);
}

} // namespace cli
