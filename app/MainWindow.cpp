#include "app/MainWindow.h"
#include "common/Text.h"

#include "app/AppIcons.h"
#include "app/CacheStartup.h"
#include "app/ListCellEditor.h"
#include "app/MainWindowExportHost.h"
#include "app/MediaListView.h"
#include "app/PlaceCacheWindow.h"
#include "app/ScanControl.h"
#include "catalogue/LocationPass.h"
#include "catalogue/Scan.h"
#include "common/AppPaths.h"
#include "common/Version.h"
#include "common/widgets/MessageBox.h"
#include "common/widgets/UrlDrop.h"
#include "location/Geocoder.h"
#include "location/LocationCache.h"
#include "preview/ImageViewer.h"
#include "preview/VideoWindow.h"
#include "settings/SettingsDialog.h"
#include "settings/SettingsFile.h"
#include "update_client/AboutBox.h"
#include "update_client/Clock.h"
#include "update_client/NoticeDialog.h"
#include "update_client/UpdateCheck.h"
#include "update_client/UpdateServer.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kClientWidth = 790;
constexpr int kClientHeight = 605;
// How long a word in the status bar stays.
constexpr int kStatusMessageMs = 5000;
// A path in a message box is cut in the middle beyond this many characters: laying out a
// text of megabytes would hold the window for minutes.
constexpr qsizetype kMessagePathChars = 260;

// The first and last characters of text around "…", never splitting a character in two.
QString elideMiddle(const QString &text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    qsizetype head = maxChars / 2;
    qsizetype tail = maxChars - head - 1;
    if (head > 0 && text.at(head - 1).isHighSurrogate())
        --head;
    if (tail > 0 && text.at(text.size() - tail).isLowSurrogate())
        --tail;
    return text.left(head) + u'…' + text.right(tail);
}

QString missingFolderText(const QString &path)
{
    return u"("_s + elideMiddle(path, kMessagePathChars) + u")不存在"_s;
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(u"MainWindow"_s);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The title carries the program file's version.
    setWindowTitle(u"ZOR-FILE("_s + getAppVersion() + u")"_s);
    setWindowIcon(appIcon(kIconPhoto));
    m_catalogue = std::make_unique<Catalogue>();
    // The settings are read when the window is first shown.
    m_ini = std::make_unique<SettingsFile>(AppPaths::configFile());
    m_ini->setInstallationFile(AppPaths::systemConfigFile());
    m_extraSettings = std::make_unique<ExtraSettings>();
    m_extraSettings->setDefaults();

    buildActions();
    buildList();
    buildTray();

    locationTimer = new QTimer(this);
    locationTimer->setInterval(10);
    connect(locationTimer, &QTimer::timeout, this, &MainWindow::locationTick);
    m_locationPass = std::make_unique<LocationPass>(*m_catalogue);
    tellWhenCacheLocked(*m_locationPass, this);
    m_scan = std::make_unique<ScanControl>(*m_catalogue, scanProgress,
                                           [this] { locationTimer->start(); });
    updateCheckTimer = new QTimer(this);
    updateCheckTimer->setInterval(kFirstUpdateCheckMs);
    connect(updateCheckTimer, &QTimer::timeout, this, &MainWindow::updateCheckTick);
    m_updateTicker = std::make_unique<TimerTicker>(updateCheckTimer);

    // 790 x 605 is the client area: what lies below the menu bar (tool bar, list, bottom strip).
    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    layoutColumns();
    // Files dropped from the shell on the list, and its keys (see eventFilter).
    mediaList->viewport()->setAcceptDrops(true);
    mediaList->viewport()->installEventFilter(this);
    mediaList->installEventFilter(this);

    // A running job must end while every window it talks to still exists.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::stopWorkerForShutdown);

    // The place cache; a cache file that exists but cannot be opened leaves the update check
    // off for this run.
    const CacheStart cache = startPlaceCache();
    m_cacheOpen = cache == CacheStart::Open;
    if (cache == CacheStart::Unusable)
        return;
    updateCheckTimer->start();
}

MainWindow::~MainWindow()
{
    saveAndRelease();
}

void MainWindow::attachWindows(SettingsDialog *settings, ImageViewer *viewer, VideoWindow *player,
                               AboutBox *about, NoticeDialog *notice)
{
    m_settingsDialog = settings;
    m_imageViewer = viewer;
    m_videoWindow = player;
    m_aboutBox = about;
    m_noticeDialog = notice;
    if (m_settingsDialog) {
        m_settingsDialog->setSettingsFile(m_ini.get());
        m_settingsDialog->setHelpIcon(appIcon(kIconUnknown));
    }
    if (m_imageViewer) {
        m_imageViewer->setCatalogue(m_catalogue.get());
        m_imageViewer->setListHooks(previewListHooks());
    }
    if (m_videoWindow) {
        m_videoWindow->setCatalogue(m_catalogue.get());
        VideoListHooks hooks;
        hooks.showRow = [this](int row) { mediaList->showSelectItem(row, true); };
        // The same guard as the image viewer's: no removal during an export, the edit ends first.
        hooks.mayRemoveRows = previewListHooks().mayRemoveRows;
        hooks.geocoderConfig = [this] { return geocoderConfig(); };
        hooks.captureFolder = [this] {
            return m_settingsDialog ? m_settingsDialog->values().captureFolder : QString();
        };
        hooks.exportTrack = [this](int row) { exportTracksOfRows({row}); };
        m_videoWindow->setListHooks(std::move(hooks));
    }
    if (m_noticeDialog) {
        m_updateChecker = std::make_unique<UpdateChecker>(m_slot, *m_updateTicker, *m_noticeDialog);
        m_updateChecker->setBaseUrl([this] { return updateServer().baseUrl; });
        m_updateChecker->setBalloon([this](const QString &text) {
            trayIcon->showMessage(u"ZOR-FILE"_s, text, QSystemTrayIcon::Information, 20000);
        });
    }
}

void MainWindow::buildActions()
{
    toolBar = new QToolBar(this);
    toolBar->setObjectName(u"toolBar"_s);
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    toolBar->setIconSize(QSize(16, 16));
    addToolBar(Qt::TopToolBarArea, toolBar);
    auto makeButton = [this](const char *name, AppIconIndex image, void (MainWindow::*slot)()) {
        auto *b = new QToolButton(toolBar);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(appIcon(image));
        b->setAutoRaise(true);
        b->setFixedWidth(27);
        toolBar->addWidget(b);
        connect(b, &QToolButton::clicked, this, slot);
        return b;
    };
    openFolderButton =
        makeButton("openFolderButton", kIconFolderOpen, &MainWindow::chooseSourceFolder);
    scanButton = makeButton("scanButton", kIconFind, &MainWindow::startScan);
    exportButton = makeButton("exportButton", kIconExport, &MainWindow::startOrStopExport);
    previewExportButton = new QToolButton(toolBar);
    previewExportButton->setObjectName(u"previewExportButton"_s);
    previewExportButton->setText(u"预览导出"_s);
    previewExportButton->setAutoRaise(true);
    toolBar->addWidget(previewExportButton);
    connect(previewExportButton, &QToolButton::clicked, this, &MainWindow::previewExport);
    settingsButton = makeButton("settingsButton", kIconSettings, &MainWindow::openSettings);
    setExportIcon(kIconExport);
    scanProgress = new QLabel(toolBar);
    scanProgress->setObjectName(u"scanProgress"_s);
    scanProgress->setContentsMargins(12, 0, 0, 0);
    toolBar->addWidget(scanProgress);

    QMenuBar *bar = menuBar();
    QMenu *file = bar->addMenu(u"文件"_s);
    file->addAction(appIcon(kIconFolderOpen), u"打开文件夹"_s, this,
                    &MainWindow::chooseSourceFolder);
    file->addAction(appIcon(kIconFind), u"扫描ZOR文件"_s, this, &MainWindow::startScan);
    file->addAction(appIcon(kIconExport), u"导出文件"_s, this, &MainWindow::startOrStopExport);
    file->addAction(u"预览导出"_s, this, &MainWindow::previewExport);
    file->addSeparator();
    file->addAction(appIcon(kIconExit), u"退出"_s, this, &MainWindow::quitProgram);
    QMenu *settings = bar->addMenu(u"设置"_s);
    settings->addAction(appIcon(kIconSettings), u"软件参数"_s, this, &MainWindow::openSettings);
    settings->addAction(u"地点缓存"_s, this, &MainWindow::openPlaceCache);
    QMenu *help = bar->addMenu(u"帮助"_s);
    help->addAction(u"关于"_s, this, &MainWindow::showAboutBox);
}

void MainWindow::buildList()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    mediaList = new MediaListView(central);
    mediaList->setObjectName(u"mediaList"_s);
    mediaList->setModel(&m_catalogue->list());
    QList<QIcon> images;
    for (int i = 0; i < kIconCount; ++i)
        images.push_back(appIcon(i));
    mediaList->setImageList(images);
    layout->addWidget(mediaList, 1);
    auto *bottom = new QWidget(central);
    bottom->setFixedHeight(8);
    layout->addWidget(bottom);
    setCentralWidget(central);
    // The status bar shows only while it has something to say; at rest the list reaches down to
    // the bottom strip.
    QStatusBar *status = statusBar();
    status->setObjectName(u"statusBar"_s);
    status->setSizeGripEnabled(false);
    status->hide();
    connect(status, &QStatusBar::messageChanged, status,
            [status](const QString &message) { status->setVisible(!message.isEmpty()); });

    connect(mediaList->header(), &QHeaderView::sectionClicked, this, &MainWindow::sortByColumn);

    cellEditor = new ListCellEditor(*mediaList, m_catalogue->list(), this);

    listMenu = new QMenu(this);
    listMenu->setObjectName(u"listMenu"_s);
    listMenu->addAction(u"以默认程序打开"_s, this, &MainWindow::openWithDefaultProgram);
    listMenu->addAction(u"从列表删除"_s, this, [this] { removeSelectedItems(false); });
    listMenu->addAction(u"从文件删除"_s, this, [this] { removeSelectedItems(true); });
    listMenu->addAction(u"清空所有列表"_s, this, &MainWindow::clearAllItems);
    listMenu->addAction(u"导出选中的文件"_s, this, &MainWindow::exportSelection);
    listMenu->addAction(u"重新获取位置"_s, this, &MainWindow::reaskSelectedPlaces);
    listMenu->addAction(u"导出航迹(GPX/KML)..."_s, this, &MainWindow::exportSelectedTracks);
    mediaList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mediaList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { listMenu->popup(mediaList->viewport()->mapToGlobal(p)); });
}

void MainWindow::buildTray()
{
    trayMenu = new QMenu(this);
    trayMenu->setObjectName(u"trayMenu"_s);
    trayMenu->addAction(u"显示"_s, this, &MainWindow::showFromTray);
    trayMenu->addAction(u"退出(&X)"_s, this, &MainWindow::quitProgram);
    trayIcon = new QSystemTrayIcon(appIcon(kIconPhoto), this);
    trayIcon->setObjectName(u"trayIcon"_s);
    trayIcon->setToolTip(u"ZOR-FILE"_s);
    trayIcon->setContextMenu(trayMenu);
    trayIcon->show();
}

void MainWindow::layoutColumns()
{
    const int W = mediaList->width() / 6;
    const int widths[kColumnCount] = {W, W / 2, W / 2, 2 * W, W + 10, W - 35};
    for (int i = 0; i < kColumnCount; ++i)
        mediaList->header()->resizeSection(i, std::max(widths[i], 0));
}

void MainWindow::resizeEvent(QResizeEvent *e)
{
    QMainWindow::resizeEvent(e);
    layoutColumns();
}

void MainWindow::moveEvent(QMoveEvent *e)
{
    QMainWindow::moveEvent(e);
    layoutColumns();
}

void MainWindow::closeEvent(QCloseEvent *e)
{
    QMainWindow::closeEvent(e);
    // Closing the main window ends the program, even while a preview window is open.
    QCoreApplication::quit();
}

void MainWindow::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    if (!m_shown) {
        m_shown = true;
        loadSettings();
    }
    layoutColumns();
}

void MainWindow::loadSettings()
{
    m_ini->reload();
    if (m_settingsDialog)
        loadFormControls(*m_ini, m_settingsDialog);
    loadFormControls(*m_ini, this);
    m_extraSettings->loadFrom(*m_ini);
}

void MainWindow::stopWorkerForShutdown()
{
    // The scan adds rows only on this thread: once stopped it touches nothing more.
    if (m_scan)
        m_scan->stop();
    m_slot.release();
}

void MainWindow::saveAndRelease()
{
    // The worker goes first: its hand-overs read the dialog and the list.
    stopWorkerForShutdown();
    locationTimer->stop();
    updateCheckTimer->stop();
    // The dialog queues its controls when it is destroyed, before this window queues its own;
    // then all of them go into the file in one write.
    delete m_settingsDialog;
    saveFormControls(*m_ini, this);
    m_extraSettings->saveTo(*m_ini);
    QString error;
    if (!m_ini->save(&error))
        reportUnsavedSettings(error);
    m_extraSettings.reset();
    m_ini.reset();
    mediaList->setModel(nullptr);
    m_catalogue->clearItems();
    // After the settings are safe: its thread may still be asking the service (cancelled, up to
    // a second) or writing to the cache, which stays open until it has ended.
    m_locationPass.reset();
    if (m_cacheOpen)
        closePlaceCache();
}

void MainWindow::reportUnsavedSettings(const QString &error)
{
    const QString text = SettingsDialog::unsavedSettingsText(m_ini->fileName(), error);
    qCritical().noquote() << text;
    if (m_sessionEnding)
        return;
    // Once, at the end; it closes itself after a while, so a session that is ending is never
    // held up for good.
    QMessageBox box(QMessageBox::Critical, u"错误"_s, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    QTimer::singleShot(kUnsavedSettingsNoticeMs, &box, &QMessageBox::reject);
    box.exec();
}

// ---------------------------------------------------------------------------- commands

void MainWindow::chooseSourceFolder()
{
    QFileDialog dlg(this, u"选择备份文件存放目录"_s, m_extraSettings->filePath);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    dlg.setObjectName(u"FolderPicker"_s);
    if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
        m_extraSettings->filePath = QDir::toNativeSeparators(dlg.selectedFiles().constFirst());
}

void MainWindow::startScan()
{
    const QString path = m_extraSettings->filePath;
    if (QFileInfo(path).isDir())
        scanSourceFolder();
    else
        showMsg(missingFolderText(path), kMsgError);
}

ScanFilter MainWindow::scanFilter() const
{
    ScanFilter filter;
    if (m_settingsDialog) {
        const AppSettings settings = m_settingsDialog->values();
        filter.mode = settings.scanMode;
        filter.scanTime = settings.scanTime;
    }
    return filter;
}

void MainWindow::scanSourceFolder()
{
    m_scan->scanFolder(trimControl(m_extraSettings->filePath), scanFilter());
}

bool MainWindow::addMediaFiles(const QStringList &paths, bool withTimeFilter)
{
    return m_scan->addFiles(paths, {}, trimControl(m_extraSettings->filePath),
                            withTimeFilter ? std::optional(scanFilter()) : std::nullopt);
}

void MainWindow::setExportIcon(int index)
{
    exportButton->setIcon(appIcon(index));
    exportButton->setProperty("imageIndex", index);
}

void MainWindow::startOrStopExport()
{
    switch (m_slot.state()) {
    case WorkerState::Busy:
        if (!m_exportRunning) {
            // Another job (the update check) holds the slot: the export waits its turn.
            showMsg(u"上一个线程还未结束.请稍等"_s, kMsgWarning);
            return;
        }
        m_slot.worker()->requestStop();
        setExportIcon(kIconExport);
        exportButton->setEnabled(false);
        return;
    case WorkerState::Stopping:
        showMsg(u"上一个线程还未结束.请稍等"_s, kMsgWarning);
        return;
    case WorkerState::Idle:
        break;
    }
    if (!exportCanStart())
        return;
    startExportJob(
        [](WorkerThread *thread, MainWindowExportHost &host) { exportJob(thread, host); });
}

bool MainWindow::exportCanStart()
{
    const AppSettings settings = m_settingsDialog ? m_settingsDialog->values() : AppSettings{};
    if (settings.outCopy) {
        const QString &out = settings.outPath;
        if (!QDir::isAbsolutePath(trimControl(out))) {
            showMsg(u"请先选择路径"_s, kMsgWarning);
            return false;
        }
        if (!QFileInfo(trimControl(out)).isDir()) {
            showMsg(missingFolderText(out), kMsgError);
            return false;
        }
    }
    return true;
}

std::shared_ptr<MainWindowExportHost> MainWindow::makeExportHost()
{
    return std::make_shared<MainWindowExportHost>(
        *m_catalogue, *mediaList, m_settingsDialog,
        [this](const QString &text, bool failed) { exportEnded(text, failed); });
}

void MainWindow::startExportJob(const ExportStart &job)
{
    std::shared_ptr<MainWindowExportHost> host = makeExportHost();
    m_exportRunning = true;
    if (m_accountBox)
        m_accountBox->close();
    m_slot.startWorker([host, job](WorkerThread *thread) { job(thread, *host); });
    setExportIcon(kIconExporting);
}

void MainWindow::exportEnded(const QString &text, bool failed)
{
    exportButton->setEnabled(true);
    setExportIcon(kIconExport);
    mediaList->clearSelection();
    // The worker's running flag is cleared by the job in this same hand-over.
    m_exportRunning = false;
    // The account stays open beside the window: it holds up neither the job's end (it is shown
    // after the hand-over) nor the user.
    if (!text.isEmpty())
        QTimer::singleShot(0, this, [this, text, failed] { showExportAccount(text, failed); });
}

void MainWindow::openSettings()
{
    if (!m_settingsDialog)
        return;
    m_settingsDialog->showSettings(); // disables "应用" first
}

void MainWindow::quitProgram()
{
    QCoreApplication::quit();
}

void MainWindow::quitForSessionEnd()
{
    m_sessionEnding = true;
    QCoreApplication::quit();
}

void MainWindow::showFromTray()
{
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::openWithDefaultProgram()
{
    const int row = mediaList->selectedRow();
    if (row < 0)
        return;
    const QString path = m_catalogue->sourcePath(row);
    if (!path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// ---------------------------------------------------------------------------- list

void MainWindow::sortByColumn(int column)
{
    // The export walks the rows by number: a new order now would skip some files and copy
    // others twice.
    if (m_exportRunning) {
        statusBar()->showMessage(u"正在导出文件,请等导出结束或停止导出后再排序."_s,
                                 kStatusMessageMs);
        return;
    }
    // The edit ends on its own row before the rows move.
    cellEditor->finish();
    m_sortColumn = column;
    m_sortWay = (m_sortWay == 1) ? -1 : 1;
    m_catalogue->list().sortRows(m_sortColumn, m_sortWay);
}

void MainWindow::handleListKey(int key)
{
    if (key != Qt::Key_Down && key != Qt::Key_Up)
        return;
    const int n = m_catalogue->list().count();
    if (n == 0)
        return;
    const int sel = mediaList->selectedRow();
    int target;
    if (key == Qt::Key_Down)
        target = (sel < 0 || sel == n - 1) ? 0 : sel + 1;
    else
        target = (sel <= 0) ? n - 1 : sel - 1;
    mediaList->clearSelection();
    mediaList->selectRow(target);
    // The viewer shows the photo as a whole (title, caption line, its row): with only the
    // picture replaced, its delete button would delete the photo shown before.
    if (lowerExt(m_catalogue->sourcePath(target)) == u".jpg"_s && m_imageViewer) {
        m_imageViewer->openRow(target);
        if (m_imageViewer->isHidden())
            m_imageViewer->show();
    }
}

MediaListHooks MainWindow::previewListHooks()
{
    MediaListHooks hooks;
    hooks.clearSelection = [this] { mediaList->clearSelection(); };
    hooks.showSelectItem = [this](int row) { mediaList->showSelectItem(row, true); };
    hooks.mayRemoveRows = [this] {
        if (m_exportRunning) {
            showMsg(u"正在导出文件,请等导出结束或停止导出后再删除."_s, kMsgWarning);
            return false;
        }
        // The edit ends on its own row before the rows move.
        cellEditor->finish();
        return true;
    };
    hooks.placeOfRow = [this](int row) {
        const MediaListModel &list = m_catalogue->list();
        return row >= 0 && row < list.count() ? list.subItem(row, kSubPlace) : QString();
    };
    return hooks;
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == mediaList && event->type() == QEvent::KeyPress) {
        // The list has no keyboard handling of its own: the window sees every key first.
        handleListKey(static_cast<QKeyEvent *>(event)->key());
        return true;
    }
    if (mediaList && watched == mediaList->viewport()) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            listDoubleClicked(static_cast<QMouseEvent *>(event)->position().toPoint());
            return true;
        }
        if (handleUrlDrop(event, [this](const QList<QUrl> &urls) { dropOnList(urls); }))
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::dropOnList(const QList<QUrl> &urls)
{
    UnlistedFiles unlisted;
    const QStringList kept = droppedMediaFiles(urls, &unlisted);
    if (kept.isEmpty() && unlisted.isEmpty())
        return;
    m_scan->addFiles(kept, unlisted, trimControl(m_extraSettings->filePath));
}

void MainWindow::listDoubleClicked(const QPoint &viewportPos)
{
    const int sel = mediaList->selectedRow();
    if (sel < 0)
        return;
    const MediaListView::ColumnSpan hit = mediaList->columnAt(viewportPos.x());
    cellEditor->setEditedColumn(hit.column);
    if (hit.column >= kColumnCount)
        return;
    if (hit.column == kColPlace) {
        const QRect bounds = mediaList->rowBounds(sel);
        if (hit.left < 0)
            cellEditor->openAt(bounds, QPoint(0, bounds.top()), hit.width + hit.left);
        else
            cellEditor->openAt(bounds, QPoint(hit.left, bounds.top()), hit.width);
        return;
    }
    if (lowerExt(m_catalogue->sourcePath(sel)) == u".jpg"_s) {
        if (m_imageViewer) {
            m_imageViewer->openRow(sel);
            if (m_imageViewer->isHidden())
                m_imageViewer->show();
        }
    } else if (m_videoWindow) {
        m_videoWindow->openRow(sel);
        if (m_videoWindow->isHidden())
            m_videoWindow->show();
    }
}

// ---------------------------------------------------------------------------- places

void MainWindow::openPlaceCache()
{
    if (!m_locationPass)
        return;
    if (!m_placeCacheWindow) {
        m_placeCacheWindow = new PlaceCacheWindow(
            *m_catalogue, *m_locationPass, [this] { locationTimer->start(); }, this);
    }
    if (m_placeCacheWindow->isVisible())
        m_placeCacheWindow->reload();
    m_placeCacheWindow->show();
    m_placeCacheWindow->raise();
    m_placeCacheWindow->activateWindow();
}

void MainWindow::reaskSelectedPlaces()
{
    if (!m_locationPass)
        return;
    // The edit ends on its own row first: it would write over the row's new "...".
    cellEditor->finish();
    std::vector<int> rows;
    for (const QModelIndex &i : mediaList->selectionModel()->selectedRows())
        rows.push_back(i.row());
    int waiting = 0;
    const CacheTry done = m_locationPass->reaskRows(rows, &waiting);
    if (done != CacheTry::Done) {
        showMsg(cacheChangeFailedText(done == CacheTry::Busy), kMsgWarning);
        return;
    }
    if (waiting > 0)
        locationTimer->start();
    if (m_placeCacheWindow && m_placeCacheWindow->isVisible())
        m_placeCacheWindow->reload();
}

// ---------------------------------------------------------------------------- timers

GeocoderConfig MainWindow::geocoderConfig() const
{
    return storedGeocoderConfig(*m_ini, m_extraSettings->geocoderKey);
}

void MainWindow::locationTick()
{
    // A nested event loop must not start a second step; after the release there is no pass.
    if (m_inLocationStep || !m_locationPass)
        return;
    m_inLocationStep = true;
    const bool keep = m_locationPass->step(geocoderConfig());
    m_inLocationStep = false;
    if (!keep)
        locationTimer->stop();
}

void MainWindow::updateCheckTick()
{
    if (m_updateChecker)
        m_updateChecker->tick();
}

// ---------------------------------------------------------------------------- update client

namespace {

// An installation setting written by hand: a section holding one key of the same name.
QString installationText(const SettingsFile &ini, const QString &name)
{
    return trimControl(ini.value(name).value_or(QString()));
}

} // namespace

UpdateServer MainWindow::updateServer() const
{
    UpdateServer server;
    if (!m_ini)
        return server;
    server.baseUrl = updateBaseUrl(*m_ini);
    server.homePage = installationText(*m_ini, QString::fromUtf16(kHomePageSetting));
    server.contactNumber = installationText(*m_ini, QString::fromUtf16(kContactNumberSetting));
    return server;
}

void MainWindow::showAboutBox()
{
    if (!m_aboutBox)
        return;
    m_aboutBox->setUpdateServer(updateServer());
    m_aboutBox->exec();
}
