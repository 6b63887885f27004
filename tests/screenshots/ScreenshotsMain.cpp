// Makes the README's screenshots from a generated card: the main window after a scan with the
// places filled in, the settings dialog, the place cache, the image viewer and the player with its
// flight data and the picture of the flight. The places come from a geocoding service on
// 127.0.0.1 that names a few towns; nothing leaves the machine.
//   zor_screenshots <output folder>
#include "app/ExportPlanDialog.h"
#include "app/MainWindow.h"
#include "app/MediaListView.h"
#include "app/PlaceCacheWindow.h"
#include "app/ScanControl.h"
#include "catalogue/MediaListModel.h"
#include "common/AppPaths.h"
#include "metadata/PhotoMeta.h"
#include "preview/ImageViewer.h"
#include "preview/VideoWindow.h"
#include "settings/SettingsDialog.h"
#include "settings/SettingsFile.h"
#include "tests/support/GeoTestServer.h"
#include "update_client/AboutBox.h"
#include "update_client/NoticeDialog.h"

#include <cstdio>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Returns 1 so main can pass it straight back as the exit status.
int fail(const QString &why)
{
    std::fprintf(stderr, "zor_screenshots: %s\n", why.toUtf8().constData());
    return 1;
}

bool save(QWidget *w, const QString &path)
{
    // The shot goes on even when saving fails; main combines the results, so one failed image
    // still lets the others be written but makes the exit status 1.
    const bool ok = w->grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.toUtf8().constData());
    return ok;
}

// A town for each one-minute cell of the card, from a short list, so that the list shows a
// few different places.
void nameTheCells(GeoTestServer &geo, const QJsonArray &files)
{
    const GeoPlace towns[] = {
        {u"遂宁市"_s, u"船山区"_s, u"灵泉街道"_s},
        {u"深圳市"_s, u"南山区"_s, u"粤海街道"_s},
        {u"成都市"_s, u"锦江区"_s, u"春熙路街道"_s},
        {u"杭州市"_s, u"西湖区"_s, u"灵隐街道"_s},
    };
    // Distinct cells take the towns in turn, so the first through fourth cells get the four towns
    // and the fifth gets the first again.
    int next = 0;
    QSet<QString> named;
    for (const QJsonValue &v : files) {
        const QJsonObject f = v.toObject();
        const QString cell = f.value(u"cell_refs"_s).toString();
        const QStringList pos = f.value(u"position_refs"_s).toString().split(u',');
        // Files lacking a cell or a two-part position are skipped, as are cells already named, so
        // each cell is registered once, at its first file's position.
        if (cell.isEmpty() || pos.size() != 2 || named.contains(cell))
            continue;
        named.insert(cell);
        geo.addCell(pos[0].toDouble(), pos[1].toDouble(), towns[next++ % std::size(towns)]);
    }
}

// The first row whose file name ends in one of the extensions.
int rowOf(MediaListModel &list, QStringList extensions)
{
    // Rows are tried in order and each against every extension, so the lowest matching row wins
    // whatever the extension order; the match ignores case, so ".JPG" matches ".jpg".
    for (int i = 0; i < list.count(); ++i)
        for (const QString &ext : extensions)
            if (list.caption(i).endsWith(ext, Qt::CaseInsensitive))
                return i;
    return -1;
}

void doubleClickRow(MediaListView *view, int row)
{
    const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
    // The single click selects the row first, then the double click opens it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication exists, since the platform is chosen when it is constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SDL_AUDIODRIVER", "dummy");
    QApplication app(argc, argv);
    // QApplication has already removed the arguments Qt recognises, so only the program name and
    // the folder should remain.
    if (argc != 2)
        return fail(u"usage: zor_screenshots <output folder>"_s);
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
    initPhotoMetaReader();

    QTemporaryDir tmp;
    const QString card = tmp.filePath(u"card"_s);
    QProcess makeCard;
    makeCard.setProcessChannelMode(QProcess::ForwardedChannels);
    // The helper program is looked up next to this executable.
    makeCard.start(QCoreApplication::applicationDirPath() + u"/make-card"_s,
                   {u"--out"_s, card, u"--photos"_s, u"14"_s, u"--videos"_s, u"4"_s,
                    u"--photo-size"_s, u"1600x1200"_s, u"--noise"_s, u"--hemisphere"_s, u"north"_s,
                    u"--no-hidden"_s, u"--clip-seconds"_s, u"8"_s, u"--clip-size"_s, u"1920x1080"_s,
                    u"--seed"_s, u"7"_s, u"--quiet"_s});
    // Five minutes at most; a timeout or a nonzero exit stops the run.
    if (!makeCard.waitForFinished(300000) || makeCard.exitCode() != 0)
        return fail(u"make-card failed"_s);
    QFile manifest(card + u".manifest.json"_s);
    if (!manifest.open(QIODevice::ReadOnly))
        return fail(u"no manifest"_s);
    // A missing or malformed manifest gives an empty array, and then no cell gets a town.
    const QJsonArray files =
        QJsonDocument::fromJson(manifest.readAll()).object().value(u"files"_s).toArray();

    GeoTestServer geo;
    nameTheCells(geo, files);
    const QString data = tmp.filePath(u"data"_s);
    QDir().mkpath(data);
    // The data folder and its settings file are set up before the main window is constructed
    // below.
    AppPaths::setDataDirOverride(data);
    QFile config(data + u"/Config.dyi"_s);
    if (!config.open(QIODevice::WriteOnly))
        return fail(u"cannot write the settings"_s);
    // The geocoder address points at the local test server, so the place lookups stay on this
    // machine.
    config.write(u"[GeocoderUrl]\nGeocoderUrl=%1\n[GeocoderKey]\nGeocoderKey=%2\n"
                 "[Outck2]\nOutck2=1\n[OutPath]\nOutPath=%3\n[CapImagePath]\nCapImagePath=%4\n"_s
                     .arg(geo.baseUrl(), QString::fromLatin1(kTestGeocoderKey),
                          u"/home/pilot/Pictures/航拍"_s, u"/home/pilot/Pictures/截图"_s)
                     .toUtf8());
    config.close();

    MainWindow mainWindow;
    auto *settings = new SettingsDialog(&mainWindow);
    auto *viewer = new ImageViewer(&mainWindow);
    auto *player = new VideoWindow(&mainWindow);
    auto *about = new AboutBox(&mainWindow);
    auto *notice = new NoticeDialog(&mainWindow);
    mainWindow.attachWindows(settings, viewer, player, about, notice);
    mainWindow.show();
    // A fixed size keeps the screenshot's layout the same on every run.
    mainWindow.resize(1180, 620);
    if (!QTest::qWaitForWindowExposed(&mainWindow))
        return fail(u"the main window did not show"_s);

    // The generated card becomes the scan folder, then the scan starts.
    mainWindow.extraSettings().filePath = card;
    mainWindow.startScan();
    if (!QTest::qWaitFor([&] { return !mainWindow.scanControl().isRunning(); }, 60000))
        return fail(u"the scan did not end"_s);
    MediaListModel &list = mainWindow.catalogue().list();
    // Ready once the list has rows and no place cell still shows the pending "...".
    const bool placed = QTest::qWaitFor(
        [&] {
            if (list.count() == 0)
                return false;
            for (int i = 0; i < list.count(); ++i)
                if (list.cellText(i, kColPlace) == u"..."_s)
                    return false;
            return true;
        },
        60000);
    if (!placed)
        return fail(u"the places did not fill in"_s);
    // Sorted by time before the first shot.
    mainWindow.sortByColumn(kColTime);
    bool ok = save(&mainWindow, out + u"/main-window.png"_s);

    // The plan of an export into a folder that already holds the first two files.
    const QString exportRoot = tmp.filePath(u"航拍"_s);
    QDir().mkpath(exportRoot);
    settings->outPath->setText(exportRoot);
    // The first two rows are exported for real; once the summary box appears the export has ended,
    // so the plan below is made against a folder already holding those files.
    mainWindow.mediaList->selectionModel()->select(
        QItemSelection(list.index(0, 0), list.index(1, 0)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    mainWindow.exportSelection();
    if (!QTest::qWaitFor([&] { return mainWindow.exportAccountBox() != nullptr; }, 60000))
        return fail(u"the export did not end"_s);
    mainWindow.exportAccountBox()->close();
    mainWindow.previewExport();
    ExportPlanDialog *plan = mainWindow.planDialog();
    // The plan dialog may be missing; otherwise wait until its start button is enabled.
    if (!plan || !QTest::qWaitFor([&] { return plan->startButton->isEnabled(); }, 60000))
        return fail(u"the plan was not ready"_s);
    plan->resize(760, 520);
    // Lets queued events run after the resize so the grab shows the settled layout.
    QTest::qWait(200);
    ok = save(plan, out + u"/export-plan.png"_s) && ok;
    plan->close();

    settings->show();
    if (!QTest::qWaitForWindowExposed(settings))
        return fail(u"the settings did not show"_s);
    ok = save(settings, out + u"/settings.png"_s) && ok;
    settings->hide();

    mainWindow.openPlaceCache();
    PlaceCacheWindow *cache = mainWindow.placeCacheWindow();
    if (!cache || !QTest::qWaitForWindowExposed(cache))
        return fail(u"the place cache did not show"_s);
    cache->resize(760, 360);
    // The cache window fills itself while loading is true; the grab waits for it to finish.
    if (!QTest::qWaitFor([cache] { return !cache->loading(); }, 10000))
        return fail(u"the place cache was not read"_s);
    QTest::qWait(200);
    ok = save(cache, out + u"/place-cache.png"_s) && ok;
    cache->hide();

    // The first row with a .jpg caption, matched without regard to case.
    const int photo = rowOf(list, {u".jpg"_s});
    doubleClickRow(mainWindow.mediaList, photo);
    if (!QTest::qWaitFor([&] { return viewer->isVisible(); }, 10000))
        return fail(u"the viewer did not open"_s);
    viewer->resize(1000, 720);
    QTest::qWait(1500); // the photo is decoded on a worker thread
    ok = save(viewer, out + u"/viewer.png"_s) && ok;
    viewer->hide();

    // The first row with a .mov or .mp4 caption.
    const int video = rowOf(list, {u".mov"_s, u".mp4"_s});
    doubleClickRow(mainWindow.mediaList, video);
    if (!QTest::qWaitFor([&] { return player->isVisible(); }, 10000))
        return fail(u"the player did not open"_s);
    // With the flight's picture beside the video.
    player->setFlightPanelShown(true);
    player->resize(1280, 640);
    QTest::qWait(3500); // a few seconds of flight, with their records drawn
    ok = save(player, out + u"/player.png"_s) && ok;
    player->close();
    // 0 only if every screenshot was saved.
    return ok ? 0 : 1;
}
