// zorfile scan: what the window's scan lists, with the places its location pass finds.

#include "cli/Cli.h"
#include "cli/CliSupport.h"
#include "cli/Commands_p.h"

#include "catalogue/Catalogue.h"
#include "catalogue/LocationPass.h"
#include "catalogue/Scan.h"
#include "common/AppPaths.h"
#include "common/Text.h"
#include "location/Geocoder.h"
#include "location/LocationCache.h"
#include "settings/SettingsFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonObject>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace cli {

namespace {

// Each tick fills as many rows as the cache answers in this long, then lets the answers of the
// service in.
constexpr qint64 kTickBudgetMs = 20;

// Gives null both when there is no position and when it is exactly 0,0, which is taken as no fix.
// Example: {0, 0} gives null, while {0, 12.5} gives an object.
QJsonValue positionJson(const std::optional<GeoPosition> &p)
{
    if (!p || (p->lon == 0 && p->lat == 0))
        return QJsonValue::Null;
    return QJsonObject{{u"lon"_s, p->lon}, {u"lat"_s, p->lat}};
}

// A place the user typed counts by its text, as before: a real place or not.
QString placeState(const ItemPlace &place, bool asked)
{
    // When places were not looked up (--no-places), the answer is "skipped" whatever the item
    // holds. A place still waiting at the end, for example after an interrupt, is "pending".
    // Otherwise the formatted text decides between "resolved" and "unknown".
    if (!asked)
        return u"skipped"_s;
    if (place.waits())
        return u"pending"_s;
    return isResolvedPlace(formatPlace(place)) ? u"resolved"_s : u"unknown"_s;
}

} // namespace

// Runs the location pass over the catalogue's pending rows inside a local event loop, driven by a
// 1 ms timer. The loop ends when pass.step returns false or an interrupt is seen. It returns false
// only when the cache cannot be opened; the rows then keep no places, and the scan still lists
// them.
bool fillPlaces(Catalogue &catalogue, const Settings &settings, Output &out)
{
    const CacheOpenResult cache = openLocationCache(AppPaths::cacheFile());
    if (!cache.isOpen()) {
        out.error(u"地点缓存无法打开: "_s + AppPaths::cacheFile() + u": "_s + cache.error);
        return false;
    }
    const GeocoderConfig cfg = storedGeocoderConfig(*settings.file, settings.geocoderKey);
    // No window waits on the command line: a cache busy with the pass's own write (a commit
    // can take longer than a tick's short wait) is waited for, not asked around at the service.
    LocationPassTiming timing;
    timing.cacheLookupWaitMs = 2000;
    LocationPass pass(catalogue, timing);
    // Taken before any step, so the progress line counts the rows that are no longer pending.
    const int total = int(catalogue.list().pendingRows().size());
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(1);
    // Each tick first checks for an interrupt, then keeps stepping while no service request is
    // under way, none is scheduled (nextRequestAt is 0) and less than kTickBudgetMs has passed.
    // Going back to the event loop is what lets service replies and the timer in. Example: the
    // cache answers rows for 20 ms and the tick ends; a later step that starts a service request
    // ends its tick right away.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (interrupted()) {
            loop.quit();
            return;
        }
        QElapsedTimer spent;
        spent.start();
        do {
            if (!pass.step(cfg)) {
                loop.quit();
                return;
            }
        } while (!pass.requestUnderWay() && pass.nextRequestAt() == 0 &&
                 spent.elapsed() < kTickBudgetMs);
        const int left = int(catalogue.list().pendingRows().size());
        out.progress(u"地点 %1/%2"_s.arg(total - left).arg(total));
    });
    tick.start();
    loop.exec();
    // Ends the progress line once the loop has stopped.
    out.finish();
    return true;
}

void addScanOptions(QCommandLineParser &parser)
{
    parser.addOption({u"since"_s,
                      u"only files created on or after DATE (yyyy/MM/dd [hh:mm[:ss]])"_s,
                      u"DATE"_s});
    parser.addOption({u"today"_s, u"only files created today"_s});
    parser.addOption({u"json"_s, u"one JSON object a line on stdout"_s});
    parser.addOption({u"no-places"_s, u"do not look positions up (no cache, no service)"_s});
    parser.addOption({u"config"_s, u"read the settings from FILE"_s, u"FILE"_s});
}

// An empty string means no conflict. --since with --today is the only conflicting pair.
QString scanOptionsConflict(const QCommandLineParser &parser)
{
    if (parser.isSet(u"since"_s) && parser.isSet(u"today"_s))
        return u"--since 与 --today 只能选一个"_s;
    return {};
}

// *status starts as kExitUsage, so each early nullopt before the walk reports a usage error. An
// interrupt turns it into interruptedStatus(), and a returned card leaves it at kExitOk. The root
// is made absolute and cleaned so that listed paths can be made relative to it.
std::optional<CardScan> scanCard(const QCommandLineParser &parser, const QString &dir,
                                 Catalogue &catalogue, Output &out, int *status)
{
    CardScan card;
    card.root = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    *status = kExitUsage;
    if (!QFileInfo(card.root).isDir()) {
        out.error(u"(%1)不存在"_s.arg(dir));
        return std::nullopt;
    }
    ScanFilter filter;
    if (parser.isSet(u"today"_s)) {
        filter.mode = ScanFilter::Today;
    } else if (parser.isSet(u"since"_s)) {
        filter.mode = ScanFilter::Since;
        filter.scanTime = parser.value(u"since"_s);
        // An unreadable --since text is a usage error, reported with the text as given.
        if (!parseScanTime(filter.scanTime).isValid()) {
            out.error(QString::fromUtf16(kBadTimeFormatText) + u": "_s + filter.scanTime);
            return std::nullopt;
        }
    }

    // Set up before the walk, so that interrupted() can see a break during the walk and everything
    // after it.
    watchInterrupt();
    QStringList paths;
    UnlistedFiles unlisted;
    listFilesRecursive(card.root, QString::fromUtf16(kScanExtFilter), paths, &unlisted);
    const ScanResult scan =
        addMediaFiles(catalogue, paths, card.root, &filter, [&](int done, int total) {
            out.progress(u"扫描 %1/%2"_s.arg(done).arg(total));
        });
    out.finish();
    if (interrupted()) {
        *status = interruptedStatus();
        return std::nullopt;
    }
    // Any file left out by the walk or by adding, or a scan that did not end as Done, marks the
    // card. This gives kExitSomeFailed even though the rows are still listed.
    card.unlisted =
        !unlisted.isEmpty() || !scan.unlisted.isEmpty() || scan.status != ScanResult::Done;
    card.damaged = !scan.damaged.isEmpty();
    if (scan.status == ScanResult::OpenFailed)
        out.error(scan.errorText);
    for (const ScanIssue &issue : scan.damaged)
        out.error(issue.path + u": "_s + issue.reason);
    // Files left out by the walk and files left out while adding are reported the same way, each
    // set only if it is non-empty.
    for (const UnlistedFiles *u : {&std::as_const(unlisted), &scan.unlisted})
        if (!u->isEmpty())
            out.error(unlistedFilesText(*u));
    *status = kExitOk;
    return card;
}

int runScan(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Lists the photos and videos below DIR with shooting time, position and place, as the "
        "window's scan does."_s);
    parser.addHelpOption();
    parser.addPositionalArgument(u"DIR"_s, u"the card or folder to scan"_s);
    addScanOptions(parser);
    if (const std::optional<int> status = parseCommand(parser, args))
        return *status;
    const QStringList dirs = parser.positionalArguments();
    if (dirs.size() != 1)
        return usageError(parser, u"scan"_s, u"需要一个文件夹"_s);
    if (const QString conflict = scanOptionsConflict(parser); !conflict.isEmpty())
        return usageError(parser, u"scan"_s, conflict);

    Output out(parser.isSet(u"json"_s));
    const Settings settings = loadSettings(parser.value(u"config"_s));
    if (!settings.error.isEmpty()) {
        out.error(settings.error);
        return kExitUsage;
    }
    Catalogue catalogue;
    int status = kExitOk;
    const std::optional<CardScan> card = scanCard(parser, dirs.first(), catalogue, out, &status);
    if (!card)
        return status;
    const QString &root = card->root;
    const bool failed = card->unlisted || card->damaged;

    const bool withPlaces = !parser.isSet(u"no-places"_s);
    if (withPlaces)
        fillPlaces(catalogue, settings, out);
    // An interrupt during the place pass ends the command without listing anything.
    if (interrupted())
        return interruptedStatus();

    const MediaListModel &list = catalogue.list();
    for (int row = 0; row < list.count(); ++row) {
        const MediaItem *item = catalogue.itemForRow(row);
        // A row with no item is skipped, but it still counts in the final total.
        if (!item)
            continue;
        const QString path = catalogue.sourcePath(row);
        const QString place = formatPlace(item->place);
        const QString rel = QDir(root).relativeFilePath(path);
        if (out.json()) {
            // The time's fields as recorded, without a zone.
            const QDateTime &t = item->shootingTime;
            // Rebuilt from its date and time alone, so the ISO text carries no zone offset.
            const QDateTime time(t.date(), t.time());
            // The place goes out only when places were looked up and the text is a real place.
            // Otherwise it is null, and placeState says why.
            const bool resolved = withPlaces && isResolvedPlace(place);
            out.object({{u"path"_s, path},
                        {u"name"_s, item->fileName},
                        {u"kind"_s, item->kind == MediaKind::Video ? u"video"_s : u"photo"_s},
                        {u"size"_s, QFileInfo(path).size()},
                        {u"time"_s, time.toString(Qt::ISODate)},
                        {u"position"_s, positionJson(item->position)},
                        {u"place"_s, resolved ? QJsonValue(trimControl(place)) : QJsonValue()},
                        {u"placeState"_s, placeState(item->place, withPlaces)}});
        } else {
            // In text mode the place column shows "-" when places were not looked up, and the path
            // is given relative to the root.
            out.line(u"%1  %2  %3 MB  %4  %5  %6"_s.arg(
                formatShootingTime(item->shootingTime), formatKind(item->kind), item->sizeText,
                formatPosition(item->position), withPlaces ? place : u"-"_s, rel));
        }
    }
    // The total goes through out.error, apart from the listed lines, and only in text mode, so
    // JSON output stays one object per line.
    if (!out.json())
        out.error(u"共 %1 个文件"_s.arg(list.count()));
    // Problems from the scan decide the exit status; a place that could not be found does not.
    return failed ? kExitSomeFailed : kExitOk;
}

} // namespace cli
