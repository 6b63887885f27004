// bench_placecache: how long the event loop pauses while the place cache window opens on a large
// cache, is filtered as the user types, is cleared and sorted; beside the plain SELECT of the
// whole table that opening cannot do without. A 1 ms probe timer measures the pauses.
#include "app/PlaceCacheWindow.h"
#include "catalogue/Catalogue.h"
#include "catalogue/LocationPass.h"
#include "location/Geocoder.h"
#include "location/LocationCache.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kListRows = 10000;
constexpr int kCellsPerLatRow = 400;

// Cell i: minute i % 400 east of 100°, minute i / 400 north of 20°; places in 300 districts.
std::pair<double, double> cellPosition(int i)
{
    return {100.0 + (i % kCellsPerLatRow + 0.5) / 60.0, 20.0 + (i / kCellsPerLatRow + 0.5) / 60.0};
}

QString placeOf(int i)
{
    return u"测试市 第%1区 第%2路"_s.arg(i % 300).arg(i);
}

// The longest gap between ticks of a 1 ms timer while fn runs its steps through the event loop.
class PauseProbe
{
public:
    PauseProbe()
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        return double(m_longest) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Runs step as one event (as a key press or a click would be) and lets the loop paint after it;
// the longest pause of the event loop around it.
double pauseOf(PauseProbe &probe, const std::function<void()> &step,
               const std::function<bool()> &done = {})
{
    probe.start();
    QTest::qWait(20);
    QTimer::singleShot(0, step);
    if (done)
        if (!QTest::qWaitFor(done, 60000))
            std::fprintf(stderr, "the step did not end within a minute\n");
    QTest::qWait(60);
    return probe.stopMs();
}

double plainSelectMs(const QString &path, int *rows)
{
    QElapsedTimer t;
    t.start();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"anchor"_s);
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.exec(u"SELECT ID, Kvalue FROM GPS"_s);
        std::vector<std::pair<QString, QString>> out;
        while (q.next())
            out.emplace_back(q.value(0).toString(), q.value(1).toString());
        *rows = int(out.size());
    }
    QSqlDatabase::removeDatabase(u"anchor"_s);
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_placecache WORK_DIR [CELLS] [ROUNDS]\n");
        return 2;
    }
    const QString work = QString::fromLocal8Bit(argv[1]);
    const int cells = argc > 2 ? std::max(1, atoi(argv[2])) : 100000;
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
    const QString path = work + u"/Cha.mdb"_s;
    if (!openLocationCache(path).isOpen()) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
        return 1;
    }
    // Keys run their numbers together, so two cells can share one: such cells are passed over.
    QList<std::pair<QString, QString>> rows;
    QSet<QString> keys;
    rows.reserve(cells);
    for (int i = 0; rows.size() < cells; ++i) {
        const auto [lon, lat] = cellPosition(i);
        const QString key = cellKey(lon, lat);
        if (!keys.contains(key)) {
            keys.insert(key);
            rows.append({key, placeOf(i)});
        }
    }
    if (cacheAddMany(QString::fromLatin1(kCacheTableGps), rows) != cells) {
        std::fprintf(stderr, "cannot fill the cache\n");
        return 1;
    }
    // A list of 10,000 rows over the first 1,000 cells, for the window's row counts.
    Catalogue cat;
    for (int n = 0; n < kListRows; ++n) {
        const auto [lon, lat] = cellPosition(n % 1000);
        auto item = std::make_shared<MediaItem>();
        item->fileName = u"P%1.JPG"_s.arg(n, 6, 10, QChar(u'0'));
        item->folder = u"/100MEDIA/"_s;
        item->position = positionFromText(u"%1,%2"_s.arg(lon, 0, 'f', 4).arg(lat, 0, 'f', 4));
        item->shootingTime = QDateTime(QDate(2016, 5, 1), QTime(10, 20, 30), Qt::UTC);
        item->sizeText = u"1.00"_s;
        item->place = ItemPlace::resolved(placeOf(n % 1000));
        cat.addItem(std::move(item));
    }
    LocationPass pass(cat);

    std::printf("place cache window: %d cells, list of %d rows\n", cells, kListRows);
    PauseProbe probe;
    double worstAll = 0;
    double worstOpenFilter = 0;
    for (int round = 1; round <= rounds; ++round) {
        int selected = 0;
        const double anchor = plainSelectMs(path, &selected);
        PlaceCacheWindow window(cat, pass, {});
        window.resize(900, 700);
        // Until the cells are read (on the window's own thread) and shown.
        QElapsedTimer opening;
        opening.start();
        double readMs = 0;
        const double open = pauseOf(
            probe, [&] { window.show(); },
            [&] {
                if (!window.isVisible() || window.loading())
                    return false;
                if (readMs == 0)
                    readMs = double(opening.nsecsElapsed()) / 1e6;
                return true;
            });
        const int shown = window.model().rowCount();
        // The user types a filter, one key at a time, then clears it.
        const QString typed = u"第12区 第2"_s;
        double worstFilter = 0;
        for (qsizetype k = 1; k <= typed.size(); ++k)
            worstFilter = std::max(
                worstFilter, pauseOf(probe, [&] { window.filterEdit()->setText(typed.left(k)); }));
        const int matched = window.model().rowCount();
        const double clear = pauseOf(probe, [&] { window.filterEdit()->clear(); });
        QHeaderView *header = window.view()->horizontalHeader();
        const double sortPlace = pauseOf(probe, [&] { header->sectionClicked(kCacheColPlace); });
        const double sortCentre = pauseOf(probe, [&] { header->sectionClicked(kCacheColCentre); });
        window.hide();
        const double worst = std::max({open, worstFilter, clear, sortPlace, sortCentre});
        worstAll = std::max(worstAll, worst);
        worstOpenFilter = std::max({worstOpenFilter, open, worstFilter, clear});
        std::printf("round %d: plain SELECT of %d rows %.1f ms (anchor)\n", round, selected,
                    anchor);
        std::printf("  longest event-loop pause: open %.1f ms (%.2fx anchor, %d lines), "
                    "filter per key %.1f ms (%d lines at the end), clear %.1f ms, sort by place "
                    "%.1f ms, by centre %.1f ms\n",
                    open, open / anchor, shown, worstFilter, matched, clear, sortPlace, sortCentre);
        std::printf("  cells on the screen %.1f ms after the click (%.2fx anchor)\n", readMs,
                    readMs / anchor);
    }
    std::printf("longest pause of all rounds: %.1f ms; of opening and filtering: %.1f ms (goal: "
                "under 100 ms)\n",
                worstAll, worstOpenFilter);
    closeLocationCache();
    return 0;
}
