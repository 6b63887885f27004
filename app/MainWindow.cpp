#include "app/MainWindow.h"

#include "app/AppIcons.h"
#include "common/AppPaths.h"
#include "settings/SettingsDialog.h"
#include "export/ExportJob.h"
#include "update_client/NoticeDialog.h"
#include "common/Version.h"
#include "common/widgets/MessageBox.h"
#include "metadata/FlightRecord.h"
#include "location/Geocoder.h"
#include "app/MediaListView.h"
#include "location/LocationCache.h"
#include "catalogue/LocationPass.h"
#include "catalogue/Scan.h"
#include "settings/SettingsFile.h"
#include "update_client/AboutBox.h"
#include "preview/VideoWindow.h"
#include "preview/ImageViewer.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The export job's window side. Every method runs on the UI thread: the job hands each call
// over through its thread's synchronize.
class MainWindowExportHost : public ExportHost
{
public:
    MainWindowExportHost(MainWindow &form, SettingsDialog *&settings) : m_form(form), m_settings(settings) {}

    int rowCount() override { return m_form.catalogue().list().count(); }

    std::optional<ExportRowInput> readRow(int i) override
    {
        const MediaListModel &list = m_form.catalogue().list();
        if (i < 0 || i >= list.count())
            return std::nullopt;
        ExportRowInput in;
        in.name = list.caption(i);
        in.kind = list.subItem(i, 0);
        in.place = list.subItem(i, kSubPlace);
        in.time = list.subItem(i, kSubTime);
        in.sourcePath = m_form.catalogue().sourcePath(i);
        return in;
    }

    ExportSettings settings() override
    {
        ExportSettings s;
        if (SettingsDialog *f = m_settings) {
            s.outInPlace = f->outInPlace->isChecked();
            s.outCopy = f->outCopy->isChecked();
            s.outPath = f->outPath->text();
            s.folderRule = f->folderRule->text();
            s.defaultPlace = f->defaultPlace->text();
        }
        return s;
    }

    void setStatus(int i, const QString &text) override
    {
        m_form.catalogue().list().setSubItem(i, kSubStatus, text);
    }

    void showSelectItem(int i) override { m_form.showSelectItem(i, false); }

    void endStep(const QString &error) override { m_endStep(error); }

    std::function<void(const QString &)> m_endStep;

private:
    MainWindow &m_form;
    SettingsDialog *&m_settings;
};

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(u"MainWindow"_s);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // 1. Title with the program file's version.
    setWindowTitle(u"ZOR-FILE("_s + getAppVersion() + u")"_s);
    setWindowIcon(appIcon(kIconPhoto));
    // 2. The catalogue.
    m_catalogue = std::make_unique<Catalogue>();
    // 3. The settings file object and the settings outside the dialog; nothing is read yet.
    m_ini.reset(openSettingsFile(AppPaths::configFile()));
    m_extraSettings = std::make_unique<ExtraSettings>();
    m_extraSettings->setDefaults();

    buildActions();
    buildList();
    buildTray();

    locationTimer = new QTimer(this);
    locationTimer->setInterval(10);
    connect(locationTimer, &QTimer::timeout, this, &MainWindow::locationTick);
    updateCheckTimer = new QTimer(this);
    updateCheckTimer->setInterval(5000);
    connect(updateCheckTimer, &QTimer::timeout, this, &MainWindow::updateCheckTick);

    resize(790, 605);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // 4. Columns.
    layoutColumns();
    // 5. Drops from the shell on the list (the filter below).
    mediaList->viewport()->setAcceptDrops(true);
    mediaList->viewport()->installEventFilter(this);
    mediaList->installEventFilter(this);

    // A running job must end while every window it talks to still exists.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::stopWorkerForShutdown);

    // 6. The location cache; 7. the update timer. A cache that exists but cannot be opened
    // skips step 7 for this run.
    const CacheOpenResult cache = openLocationCache(AppPaths::cacheFile());
    switch (cache.status) {
    case CacheOpenStatus::Opened:
    case CacheOpenStatus::Created:
        m_cacheOpen = true;
        break;
    case CacheOpenStatus::CreateFailed:
        QMessageBox::information(nullptr, u"提示"_s, u"数据库创建失败"_s);
        break;
    case CacheOpenStatus::OpenFailed:
        QMessageBox::critical(nullptr, QApplication::applicationName(), cache.error);
        return;
    }
    updateCheckTimer->start();
}

MainWindow::~MainWindow()
{
    saveAndRelease();
}

void MainWindow::attachWindows(SettingsDialog *settings, ImageViewer *viewer, VideoWindow *player, AboutBox *about,
                           NoticeDialog *notice)
{
    m_settingsDialog = settings;
    m_imageViewer = viewer;
    m_videoWindow = player;
    m_aboutBox = about;
    m_noticeDialog = notice;
    if (m_settingsDialog) {
        m_settingsDialog->setSettingsFile(m_ini.get());
        m_settingsDialog->setHelpIcon(appIcon(kIconUnknown));
        // The dialog's scan-time field takes file drops through this window's hook too.
        m_settingsDialog->scanTime->setAcceptDrops(true);
        m_settingsDialog->scanTime->installEventFilter(this);
        connect(m_settingsDialog, &QObject::destroyed, this, [this] { m_settingsDialog = nullptr; });
    }
    if (m_imageViewer)
        m_imageViewer->setCatalogue(m_catalogue.get());
    if (m_videoWindow)
        m_videoWindow->setCatalogue(m_catalogue.get());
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
    settingsButton = makeButton("settingsButton", kIconSettings, &MainWindow::openSettings);
    setExportIcon(kIconExport);
    scanProgress = new QLabel(toolBar);
    scanProgress->setObjectName(u"scanProgress"_s);
    scanProgress->setContentsMargins(12, 0, 0, 0);
    toolBar->addWidget(scanProgress);

    QMenuBar *bar = menuBar();
    QMenu *file = bar->addMenu(u"文件"_s);
    file->addAction(appIcon(kIconFolderOpen), u"打开文件夹"_s, this, &MainWindow::chooseSourceFolder);
    file->addAction(appIcon(kIconFind), u"扫描ZOR文件"_s, this, &MainWindow::startScan);
    file->addAction(appIcon(kIconExport), u"导出文件"_s, this, &MainWindow::startOrStopExport);
    file->addSeparator();
    file->addAction(appIcon(kIconExit), u"退出"_s, this, &MainWindow::quitProgram);
    QMenu *settings = bar->addMenu(u"设置"_s);
    settings->addAction(appIcon(kIconSettings), u"软件参数"_s, this, &MainWindow::openSettings);
    QMenu *help = bar->addMenu(u"帮助"_s);
    help->addAction(u"关于"_s, this, [this] {
        if (m_aboutBox)
            m_aboutBox->exec();
    });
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

    connect(mediaList->header(), &QHeaderView::sectionClicked, this, &MainWindow::sortByColumn);

    placeEdit = new QLineEdit(mediaList->viewport());
    placeEdit->setObjectName(u"edtListview"_s);
    placeEdit->hide();
    placeEdit->installEventFilter(this);
    // Typing writes to the row being edited, not to the selection: an export moves the
    // selection while the user types.
    connect(placeEdit, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_editing && m_editRow >= 0 && m_editRow < m_catalogue->list().count() && m_editColumn >= 1)
            m_catalogue->list().setSubItem(m_editRow, m_editColumn - 1, text);
    });

    listMenu = new QMenu(this);
    listMenu->setObjectName(u"listMenu"_s);
    listMenu->addAction(u"以默认程序打开"_s, this, &MainWindow::openWithDefaultProgram);
    listMenu->addAction(u"从列表删除"_s, this, [this] { removeSelectedItems(false); });
    listMenu->addAction(u"从文件删除"_s, this, [this] { removeSelectedItems(true); });
    listMenu->addAction(u"清空所有列表"_s, this, &MainWindow::clearAllItems);
    mediaList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mediaList, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
        listMenu->popup(mediaList->viewport()->mapToGlobal(p));
    });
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
    if (m_settingsDialog)
        loadFormControls(*m_ini, m_settingsDialog);
    loadFormControls(*m_ini, this);
    m_extraSettings->read(*m_ini);
}

void MainWindow::stopWorkerForShutdown()
{
    m_slot.release();
}

void MainWindow::saveAndRelease()
{
    // The worker goes first: its hand-overs read the dialog and the list.
    stopWorkerForShutdown();
    locationTimer->stop();
    updateCheckTimer->stop();
    // The dialog saves its controls when it is destroyed, before this window saves its own.
    delete m_settingsDialog;
    saveFormControls(*m_ini, this);
    m_extraSettings->save(*m_ini);
    m_ini->sync();
    m_extraSettings.reset();
    m_ini.reset();
    mediaList->setModel(nullptr);
    m_catalogue->clearItems();
    if (m_cacheOpen)
        closeLocationCache();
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
        showMsg(u"("_s + path + u")不存在"_s, kMsgError);
}

void MainWindow::scanSourceFolder()
{
    QStringList paths;
    listFilesRecursive(m_extraSettings->filePath.trimmed(), QString::fromUtf16(kScanExtFilter), paths);
    addMediaFiles(paths, true);
    locationTimer->start();
}

bool MainWindow::addMediaFiles(const QStringList &paths, bool withTimeFilter)
{
    ScanFilter filter;
    if (m_settingsDialog) {
        if (m_settingsDialog->scanSince->isChecked())
            filter.mode = ScanFilter::Since;
        else if (m_settingsDialog->scanToday->isChecked())
            filter.mode = ScanFilter::Today;
        filter.scanTime = m_settingsDialog->scanTime->text();
    }
    auto progress = [this](int done, int total) {
        scanProgress->setText(u"%1/%2"_s.arg(done).arg(total));
        // Keep the window painted on long scans; user input waits until the scan ends.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    const ScanResult out = ::addMediaFiles(*m_catalogue, paths, m_extraSettings->filePath.trimmed(),
                                           withTimeFilter ? &filter : nullptr, progress);
    scanProgress->clear();
    switch (out.status) {
    case ScanResult::Done:
        return true;
    case ScanResult::BadTimeFormat:
        showMsg(QString::fromUtf16(kBadTimeFormatText), kMsgWarning);
        return false;
    case ScanResult::OpenFailed:
        showMsg(out.errorText, kMsgError);
        return false;
    }
    return true;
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
    if (m_settingsDialog && m_settingsDialog->outCopy->isChecked()) {
        const QString out = m_settingsDialog->outPath->text();
        if (!QDir::isAbsolutePath(out.trimmed())) {
            showMsg(u"请先选择路径"_s, kMsgWarning);
            return;
        }
        if (!QFileInfo(out.trimmed()).isDir()) {
            showMsg(u"("_s + out + u")不存在"_s, kMsgError);
            return;
        }
    }
    auto host = std::make_shared<MainWindowExportHost>(*this, m_settingsDialog);
    host->m_endStep = [this](const QString &error) { exportEnded(error); };
    m_exportRunning = true;
    m_slot.startWorker([host](WorkerThread *thread) { exportJob(thread, *host); });
    setExportIcon(kIconExporting);
}

void MainWindow::exportEnded(const QString &error)
{
    exportButton->setEnabled(true);
    setExportIcon(kIconExport);
    mediaList->clearSelection();
    // The worker's running flag is cleared by the job in this same hand-over.
    m_exportRunning = false;
    // Shown after the hand-over has returned: a box open inside it would keep the job (and a
    // shut-down waiting for the job) from ending.
    if (!error.isEmpty())
        QTimer::singleShot(0, this, [error] { showMsg(error, kMsgError); });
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

void MainWindow::showFromTray()
{
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::openWithDefaultProgram()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const QString path = m_catalogue->sourcePath(row);
    if (!path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// ---------------------------------------------------------------------------- list helpers

int MainWindow::selectedRow() const
{
    const QModelIndexList rows = mediaList->selectionModel()->selectedRows();
    int best = -1;
    for (const QModelIndex &i : rows)
        if (best < 0 || i.row() < best)
            best = i.row();
    return best;
}

void MainWindow::showSelectItem(int row, bool select)
{
    const MediaListModel &list = m_catalogue->list();
    mediaList->clearSelection();
    if (row < 0 || row >= list.count())
        return;
    if (select) {
        const QModelIndex idx = list.index(row, 0);
        mediaList->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect |
                                                                  QItemSelectionModel::Rows);
    }
    const int h = mediaList->height() / 20 / 2;
    const int target = (row + h < list.count()) ? row + h : row;
    mediaList->scrollTo(list.index(target, 0), QAbstractItemView::EnsureVisible);
    // Scrolling up, the row below can land at the top with this row above the view: keep it shown.
    mediaList->scrollTo(list.index(row, 0), QAbstractItemView::EnsureVisible);
}

void MainWindow::sortByColumn(int column)
{
    // The export walks the rows by number: a new order now would skip some files and copy
    // others twice.
    if (m_exportRunning)
        return;
    // The edit ends on its own row before the rows move.
    closePlaceEditor();
    m_sortColumn = column;
    m_sortWay = (m_sortWay == 1) ? -1 : 1;
    m_catalogue->list().sortRows(m_sortColumn, m_sortWay);
}

// ---------------------------------------------------------------------------- keyboard

void MainWindow::handleListKey(int key)
{
    if (key != Qt::Key_Down && key != Qt::Key_Up)
        return;
    const MediaListModel &list = m_catalogue->list();
    const int n = list.count();
    if (n == 0)
        return;
    const int sel = selectedRow();
    int target;
    if (key == Qt::Key_Down)
        target = (sel < 0 || sel == n - 1) ? 0 : sel + 1;
    else
        target = (sel <= 0) ? n - 1 : sel - 1;
    mediaList->clearSelection();
    mediaList->selectionModel()->setCurrentIndex(
        list.index(target, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    mediaList->scrollTo(list.index(target, 0), QAbstractItemView::EnsureVisible);
    const QString path = m_catalogue->sourcePath(target);
    if (lowerExt(path) == u".jpg"_s && m_imageViewer) {
        if (m_imageViewer->isHidden())
            m_imageViewer->show();
        m_imageViewer->loadPicture(path);
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == mediaList && event->type() == QEvent::KeyPress) {
        // The list has no keyboard handling of its own: the window sees every key first.
        handleListKey(static_cast<QKeyEvent *>(event)->key());
        return true;
    }
    if (watched == placeEdit) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Down || key == Qt::Key_Up) {
                closePlaceEditor();
                movePlaceEditor(key == Qt::Key_Down ? 1 : -1);
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            closePlaceEditor();
        }
        return false;
    }
    const bool onList = mediaList && watched == mediaList->viewport();
    const bool onScanTime = m_settingsDialog && watched == m_settingsDialog->scanTime;
    if (onList && event->type() == QEvent::MouseButtonDblClick) {
        listDoubleClicked(static_cast<QMouseEvent *>(event)->position().toPoint());
        return true;
    }
    if (onList || onScanTime) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *e = static_cast<QDropEvent *>(event);
            if (e->mimeData()->hasUrls()) {
                e->setDropAction(Qt::CopyAction);
                e->accept();
            } else {
                e->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto *e = static_cast<QDropEvent *>(event);
            const QList<QUrl> urls = e->mimeData()->urls();
            e->acceptProposedAction();
            if (onList)
                dropOnList(urls);
            else
                dropOnScanTime(urls);
            return true;
        }
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------- drops

QStringList MainWindow::keptDropPaths(const QList<QUrl> &urls)
{
    QStringList kept;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // A folder is never a media file, whatever its name ends with.
        if (QFileInfo(path).isDir())
            continue;
        if (matchesExtFilter(path, QString::fromUtf16(kScanExtFilter)))
            kept.push_back(path);
    }
    return kept;
}

void MainWindow::dropOnList(const QList<QUrl> &urls)
{
    const QStringList kept = keptDropPaths(urls);
    if (kept.isEmpty())
        return;
    addMediaFiles(kept, false);
    locationTimer->start();
}

void MainWindow::dropOnScanTime(const QList<QUrl> &urls)
{
    const QStringList kept = keptDropPaths(urls);
    if (kept.isEmpty() || !m_settingsDialog)
        return;
    const QDateTime t = fileCreationTime(kept.constFirst());
    m_settingsDialog->scanTime->setText(t.toString(QString::fromUtf16(kShootingTimeFormat)));
}

// ---------------------------------------------------------------------------- editing

void MainWindow::listDoubleClicked(const QPoint &viewportPos)
{
    const int sel = selectedRow();
    if (sel < 0)
        return;
    QHeaderView *header = mediaList->header();
    int x0 = -mediaList->horizontalScrollBar()->value();
    int hit = kColumnCount, w = 0;
    for (int i = 0; i < kColumnCount; ++i) {
        w = header->sectionSize(i);
        if (x0 + w >= viewportPos.x()) {
            hit = i;
            break;
        }
        x0 += w;
    }
    m_editColumn = hit;
    if (hit >= kColumnCount)
        return;
    if (hit == kColPlace) {
        const QRect bounds = mediaList->rowBounds(sel);
        if (x0 < 0)
            openPlaceEditor(bounds, QPoint(0, bounds.top()), w + x0);
        else
            openPlaceEditor(bounds, QPoint(x0, bounds.top()), w);
        return;
    }
    if (lowerExt(m_catalogue->sourcePath(sel)) == u".jpg"_s) {
        if (m_imageViewer) {
            m_imageViewer->initFile(sel);
            if (m_imageViewer->isHidden())
                m_imageViewer->show();
        }
    } else if (m_videoWindow) {
        m_videoWindow->initFile(sel);
        if (m_videoWindow->isHidden())
            m_videoWindow->show();
    }
}

void MainWindow::openPlaceEditor(const QRect &rowRect, const QPoint &pos, int width)
{
    const int row = selectedRow();
    if (row < 0 || m_editColumn < 1)
        return;
    m_editRow = row;
    m_editing = false; // filling the editor is not an edit
    placeEdit->setGeometry(pos.x(), pos.y(), width, rowRect.height() + 3);
    placeEdit->setText(m_catalogue->list().subItem(row, m_editColumn - 1));
    m_editing = true;
    placeEdit->show();
    placeEdit->raise();
    placeEdit->setFocus();
}

void MainWindow::closePlaceEditor()
{
    if (!m_editing)
        return;
    m_editing = false;
    const QString text = placeEdit->text();
    const int row = m_editRow;
    if (row >= 0 && row < m_catalogue->list().count() && m_editColumn >= 1)
        m_catalogue->list().setSubItem(row, m_editColumn - 1,
                                       text.isEmpty() ? u"默认"_s : text.trimmed());
    placeEdit->hide();
}

void MainWindow::movePlaceEditor(int step)
{
    const MediaListModel &list = m_catalogue->list();
    const int sel = selectedRow();
    if (sel < 0 || (step == 1 && sel == list.count() - 1) || (step == -1 && sel == 0))
        return;
    QHeaderView *header = mediaList->header();
    int x = -mediaList->horizontalScrollBar()->value();
    for (int i = 0; i < m_editColumn; ++i)
        x += header->sectionSize(i);
    const int w = header->sectionSize(m_editColumn);
    const int target = sel + step;
    mediaList->selectionModel()->setCurrentIndex(
        list.index(target, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    mediaList->scrollTo(list.index(target, 0), QAbstractItemView::EnsureVisible);
    const QRect bounds = mediaList->rowBounds(target);
    openPlaceEditor(bounds, QPoint(x, bounds.top()), w);
}

// ---------------------------------------------------------------------------- removal

bool MainWindow::isFolderEmpty(const QString &folder)
{
    const QDir dir(folder);
    if (!dir.exists() || !QFileInfo(folder).isReadable())
        return false;
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .isEmpty();
}

void MainWindow::removeSelectedItems(bool deleteFiles)
{
    if (m_exportRunning) {
        showMsg(u"正在导出文件,请等导出结束或停止导出后再删除."_s, kMsgWarning);
        return;
    }
    if (deleteFiles && !showMsg(u"确定删除?"_s, kMsgConfirm))
        return;
    MediaListModel &list = m_catalogue->list();
    std::vector<int> rows;
    for (const QModelIndex &i : mediaList->selectionModel()->selectedRows())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    for (int row : rows) {
        const QString key = list.rowKey(row);
        if (!m_catalogue->item(key))
            continue;
        if (deleteFiles) {
            const QString path = m_catalogue->sourcePath(row);
            QFile::remove(path);
            const QString srt = sidecarPath(path);
            if (QFileInfo::exists(srt))
                QFile::remove(srt);
            const QString folder = QFileInfo(path).path();
            if (isFolderEmpty(folder) &&
                showMsg(u"该组目录下没有任何文件了是否删除该目录?"_s, kMsgConfirm))
                QDir().rmdir(folder);
        }
        m_catalogue->removeItem(key);
    }
    list.removeRowsAt(rows);
}

void MainWindow::clearAllItems()
{
    if (m_exportRunning) {
        showMsg(u"正在导出文件,请等导出结束或停止导出后再清空列表."_s, kMsgWarning);
        return;
    }
    m_catalogue->list().clear();
    m_catalogue->clearItems();
}

// ---------------------------------------------------------------------------- timers

GeocoderConfig MainWindow::geocoderConfig() const
{
    GeocoderConfig cfg;
    cfg.baseUrl = geocoderBaseUrl(*m_ini);
    cfg.key = m_extraSettings->geocoderKey;
    return cfg;
}

void MainWindow::locationTick()
{
    // A step waits for the service; a nested event loop must not start a second one.
    if (m_inLocationStep)
        return;
    m_inLocationStep = true;
    const bool keep = locationPassStep(*m_catalogue, geocoderConfig());
    m_inLocationStep = false;
    if (!keep)
        locationTimer->stop();
}

void MainWindow::updateCheckTick()
{
    // The periodic update check runs here once the update client is in place; until then the
    // tick only keeps the timer's cadence.
}
