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

namespace {

constexpr int kFileOutIdle = 2;
constexpr int kFileOutRunning = 3;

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
        in.sourcePath = m_form.getSourpath(i);
        return in;
    }

    ExportSettings settings() override
    {
        ExportSettings s;
        if (SettingsDialog *f = m_settings) {
            s.outck1 = f->Outck1->isChecked();
            s.outck2 = f->Outck2->isChecked();
            s.outPath = f->OutPath->text();
            s.cityText = f->CityText->text();
            s.morenCity = f->MorenCity->text();
        }
        return s;
    }

    void setStatus(int i, const QString &text) override
    {
        m_form.catalogue().list().setSubItem(i, kSubStatus, text);
    }

    void showSelectItem(int i) override { m_form.ShowSelectItem(i, false); }

    void endStep(const QString &error) override { m_endStep(error); }

    std::function<void(const QString &)> m_endStep;

private:
    MainWindow &m_form;
    SettingsDialog *&m_settings;
};

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // 1. Title with the program file's version.
    setWindowTitle(QStringLiteral("ZOR-FILE(") + GetAppVersion() + QStringLiteral(")"));
    setWindowIcon(AppIcon(6));
    // 2. The catalogue.
    m_catalogue = std::make_unique<Catalogue>();
    // 3. The settings file object and SetInfo; nothing is read yet.
    m_ini.reset(OpenSettingsFile(AppPaths::configFile()));
    m_setInfo = std::make_unique<ExtraSettings>();
    m_setInfo->Initial();

    buildActions();
    buildList();
    buildTray();

    GetLocationTimer = new QTimer(this);
    GetLocationTimer->setInterval(10);
    connect(GetLocationTimer, &QTimer::timeout, this, &MainWindow::GetLocationTimerTimer);
    GetUpdateInfoTm = new QTimer(this);
    GetUpdateInfoTm->setInterval(5000);
    connect(GetUpdateInfoTm, &QTimer::timeout, this, &MainWindow::GetUpdateInfoTmTimer);

    resize(790, 605);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // 4. Columns.
    CreateColumns();
    // 5. Drops from the shell on the list (the filter below).
    goodslistview->viewport()->setAcceptDrops(true);
    goodslistview->viewport()->installEventFilter(this);
    goodslistview->installEventFilter(this);

    // A running job must end while every window it talks to still exists.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::stopWorkerForShutdown);

    // 6. The location cache; 7. the update timer. A cache that exists but cannot be opened
    // skips step 7 for this run.
    const CacheOpenResult cache = OpenLocationCache(AppPaths::cacheFile());
    switch (cache.status) {
    case CacheOpenStatus::Opened:
    case CacheOpenStatus::Created:
        m_cacheOpen = true;
        break;
    case CacheOpenStatus::CreateFailed:
        QMessageBox::information(nullptr, QStringLiteral("提示"), QStringLiteral("数据库创建失败"));
        break;
    case CacheOpenStatus::OpenFailed:
        QMessageBox::critical(nullptr, QApplication::applicationName(), cache.error);
        return;
    }
    GetUpdateInfoTm->start();
}

MainWindow::~MainWindow()
{
    FormDestroy();
}

void MainWindow::attachWindows(SettingsDialog *settings, ImageViewer *viewer, VideoWindow *player, AboutBox *about,
                           NoticeDialog *notice)
{
    m_form2 = settings;
    m_form3 = viewer;
    m_form4 = player;
    m_form5 = about;
    m_dlg = notice;
    if (m_form2) {
        m_form2->setSettingsFile(m_ini.get());
        m_form2->setHelpIcon(AppIcon(8));
        // The dialog's scan-time field takes file drops through this window's hook too.
        m_form2->ScanTime->setAcceptDrops(true);
        m_form2->ScanTime->installEventFilter(this);
        connect(m_form2, &QObject::destroyed, this, [this] { m_form2 = nullptr; });
    }
    if (m_form3)
        m_form3->setCatalogue(m_catalogue.get());
    if (m_form4)
        m_form4->setCatalogue(m_catalogue.get());
}

void MainWindow::buildActions()
{
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(16, 16));
    addToolBar(Qt::TopToolBarArea, ToolBar1);
    auto makeButton = [this](const char *name, int image, void (MainWindow::*slot)()) {
        auto *b = new QToolButton(ToolBar1);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(AppIcon(image));
        b->setAutoRaise(true);
        b->setFixedWidth(27);
        ToolBar1->addWidget(b);
        connect(b, &QToolButton::clicked, this, slot);
        return b;
    };
    FloderOpen = makeButton("FloderOpen", 0, &MainWindow::FloderOpenClick);
    FileFind = makeButton("FileFind", 1, &MainWindow::FileFindClick);
    FileOut = makeButton("FileOut", kFileOutIdle, &MainWindow::FileOutClick);
    SettingMe = makeButton("SettingMe", 4, &MainWindow::SettingMeClick);
    setFileOutImage(kFileOutIdle);
    scanProgress = new QLabel(ToolBar1);
    scanProgress->setObjectName(QStringLiteral("scanProgress"));
    scanProgress->setContentsMargins(12, 0, 0, 0);
    ToolBar1->addWidget(scanProgress);

    QMenuBar *bar = menuBar();
    QMenu *file = bar->addMenu(QStringLiteral("文件"));
    file->addAction(AppIcon(0), QStringLiteral("打开文件夹"), this, &MainWindow::FloderOpenClick);
    file->addAction(AppIcon(1), QStringLiteral("扫描ZOR文件"), this, &MainWindow::FileFindClick);
    file->addAction(AppIcon(2), QStringLiteral("导出文件"), this, &MainWindow::FileOutClick);
    file->addSeparator();
    file->addAction(AppIcon(5), QStringLiteral("退出"), this, &MainWindow::ExitClick);
    QMenu *settings = bar->addMenu(QStringLiteral("设置"));
    settings->addAction(AppIcon(4), QStringLiteral("软件参数"), this, &MainWindow::SettingMeClick);
    QMenu *help = bar->addMenu(QStringLiteral("帮助"));
    help->addAction(QStringLiteral("关于"), this, [this] {
        if (m_form5)
            m_form5->exec();
    });
}

void MainWindow::buildList()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    goodslistview = new MediaListView(central);
    goodslistview->setObjectName(QStringLiteral("goodslistview"));
    goodslistview->setModel(&m_catalogue->list());
    QList<QIcon> images;
    for (int i = 0; i < 9; ++i)
        images.push_back(AppIcon(i));
    goodslistview->setImageList(images);
    layout->addWidget(goodslistview, 1);
    auto *bottom = new QWidget(central);
    bottom->setFixedHeight(8);
    layout->addWidget(bottom);
    setCentralWidget(central);

    connect(goodslistview->header(), &QHeaderView::sectionClicked, this, &MainWindow::SortByColumn);

    edtListview = new QLineEdit(goodslistview->viewport());
    edtListview->setObjectName(QStringLiteral("edtListview"));
    edtListview->hide();
    edtListview->installEventFilter(this);
    // Typing writes to the row being edited, not to the selection: an export moves the
    // selection while the user types.
    connect(edtListview, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_editing && m_editRow >= 0 && m_editRow < m_catalogue->list().count() && EditCol >= 1)
            m_catalogue->list().setSubItem(m_editRow, EditCol - 1, text);
    });

    MappicMenu = new QMenu(this);
    MappicMenu->setObjectName(QStringLiteral("MappicMenu"));
    MappicMenu->addAction(QStringLiteral("以默认程序打开"), this, &MainWindow::OpenWithDefaultProgram);
    MappicMenu->addAction(QStringLiteral("从列表删除"), this, [this] { RemoveSelectItem(false); });
    MappicMenu->addAction(QStringLiteral("从文件删除"), this, [this] { RemoveSelectItem(true); });
    MappicMenu->addAction(QStringLiteral("清空所有列表"), this, &MainWindow::ClearAllList);
    goodslistview->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(goodslistview, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
        MappicMenu->popup(goodslistview->viewport()->mapToGlobal(p));
    });
}

void MainWindow::buildTray()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(QStringLiteral("显示"), this, &MainWindow::TrayShowClick);
    PopupMenu1->addAction(QStringLiteral("退出(&X)"), this, &MainWindow::TrayExitClick);
    TrayIcon1 = new QSystemTrayIcon(AppIcon(6), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setToolTip(QStringLiteral("ZOR-FILE"));
    TrayIcon1->setContextMenu(PopupMenu1);
    TrayIcon1->show();
}

void MainWindow::CreateColumns()
{
    LayoutColumns();
}

void MainWindow::LayoutColumns()
{
    const int W = goodslistview->width() / 6;
    const int widths[kColumnCount] = {W, W / 2, W / 2, 2 * W, W + 10, W - 35};
    for (int i = 0; i < kColumnCount; ++i)
        goodslistview->header()->resizeSection(i, std::max(widths[i], 0));
}

void MainWindow::resizeEvent(QResizeEvent *e)
{
    QMainWindow::resizeEvent(e);
    LayoutColumns();
}

void MainWindow::moveEvent(QMoveEvent *e)
{
    QMainWindow::moveEvent(e);
    LayoutColumns();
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
        FormShow();
    }
    LayoutColumns();
}

void MainWindow::FormShow()
{
    if (m_form2)
        LoadFormControls(*m_ini, m_form2);
    LoadFormControls(*m_ini, this);
    m_setInfo->read(*m_ini);
}

void MainWindow::stopWorkerForShutdown()
{
    m_slot.release();
}

void MainWindow::FormDestroy()
{
    // The worker goes first: its hand-overs read the dialog and the list.
    stopWorkerForShutdown();
    GetLocationTimer->stop();
    GetUpdateInfoTm->stop();
    // The dialog saves its controls when it is destroyed, before this window saves its own.
    delete m_form2;
    SaveFormControls(*m_ini, this);
    m_setInfo->save(*m_ini);
    m_ini->sync();
    m_setInfo.reset();
    m_ini.reset();
    goodslistview->setModel(nullptr);
    m_catalogue->ClearListviewInfo();
    if (m_cacheOpen)
        CloseLocationCache();
}

// ---------------------------------------------------------------------------- commands

void MainWindow::FloderOpenClick()
{
    QFileDialog dlg(this, QStringLiteral("选择备份文件存放目录"), m_setInfo->FilePath);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    dlg.setObjectName(QStringLiteral("FolderPicker"));
    if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
        m_setInfo->FilePath = QDir::toNativeSeparators(dlg.selectedFiles().constFirst());
}

void MainWindow::FileFindClick()
{
    const QString path = m_setInfo->FilePath;
    if (QFileInfo(path).isDir())
        ScanSourceFolder();
    else
        ShowMsg(QStringLiteral("(") + path + QStringLiteral(")不存在"), kMsgError);
}

void MainWindow::ScanSourceFolder()
{
    QStringList paths;
    ListFilesRecursive(m_setInfo->FilePath.trimmed(), QString::fromUtf16(kScanExtFilter), paths);
    AddMediaFiles(paths, true);
    GetLocationTimer->start();
}

bool MainWindow::AddMediaFiles(const QStringList &paths, bool withTimeFilter)
{
    ScanFilter filter;
    if (m_form2) {
        if (m_form2->Scan3->isChecked())
            filter.mode = ScanFilter::Since;
        else if (m_form2->Scan2->isChecked())
            filter.mode = ScanFilter::Today;
        filter.scanTime = m_form2->ScanTime->text();
    }
    auto progress = [this](int done, int total) {
        scanProgress->setText(QStringLiteral("%1/%2").arg(done).arg(total));
        // Keep the window painted on long scans; user input waits until the scan ends.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    const ScanResult out = ::AddMediaFiles(*m_catalogue, paths, m_setInfo->FilePath.trimmed(),
                                           withTimeFilter ? &filter : nullptr, progress);
    scanProgress->clear();
    switch (out.status) {
    case ScanResult::Done:
        return true;
    case ScanResult::BadTimeFormat:
        ShowMsg(QString::fromUtf16(kBadTimeFormatText), kMsgWarning);
        return false;
    case ScanResult::OpenFailed:
        ShowMsg(out.errorText, kMsgError);
        return false;
    }
    return true;
}

void MainWindow::setFileOutImage(int index)
{
    FileOut->setIcon(AppIcon(index));
    FileOut->setProperty("imageIndex", index);
}

void MainWindow::FileOutClick()
{
    switch (m_slot.state()) {
    case WorkerState::Busy:
        if (!m_exportRunning) {
            // Another job (the update check) holds the slot: the export waits its turn.
            ShowMsg(QStringLiteral("上一个线程还未结束.请稍等"), kMsgWarning);
            return;
        }
        m_slot.worker()->requestStop();
        setFileOutImage(kFileOutIdle);
        FileOut->setEnabled(false);
        return;
    case WorkerState::Stopping:
        ShowMsg(QStringLiteral("上一个线程还未结束.请稍等"), kMsgWarning);
        return;
    case WorkerState::Idle:
        break;
    }
    if (m_form2 && m_form2->Outck2->isChecked()) {
        const QString out = m_form2->OutPath->text();
        if (!QDir::isAbsolutePath(out.trimmed())) {
            ShowMsg(QStringLiteral("请先选择路径"), kMsgWarning);
            return;
        }
        if (!QFileInfo(out.trimmed()).isDir()) {
            ShowMsg(QStringLiteral("(") + out + QStringLiteral(")不存在"), kMsgError);
            return;
        }
    }
    auto host = std::make_shared<MainWindowExportHost>(*this, m_form2);
    host->m_endStep = [this](const QString &error) { exportEnded(error); };
    m_exportRunning = true;
    m_slot.StartWorker([host](WorkerThread *thread) { ExportJob(thread, *host); });
    setFileOutImage(kFileOutRunning);
}

void MainWindow::exportEnded(const QString &error)
{
    FileOut->setEnabled(true);
    setFileOutImage(kFileOutIdle);
    goodslistview->clearSelection();
    // The worker's running flag is cleared by the job in this same hand-over.
    m_exportRunning = false;
    // Shown after the hand-over has returned: a box open inside it would keep the job (and a
    // shut-down waiting for the job) from ending.
    if (!error.isEmpty())
        QTimer::singleShot(0, this, [error] { ShowMsg(error, kMsgError); });
}

void MainWindow::SettingMeClick()
{
    if (!m_form2)
        return;
    m_form2->showSettings(); // disables "应用" first
}

void MainWindow::ExitClick()
{
    QCoreApplication::quit();
}

void MainWindow::TrayShowClick()
{
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::TrayExitClick()
{
    QCoreApplication::quit();
}

void MainWindow::OpenWithDefaultProgram()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const QString path = getSourpath(row);
    if (!path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// ---------------------------------------------------------------------------- list helpers

int MainWindow::selectedRow() const
{
    const QModelIndexList rows = goodslistview->selectionModel()->selectedRows();
    int best = -1;
    for (const QModelIndex &i : rows)
        if (best < 0 || i.row() < best)
            best = i.row();
    return best;
}

void MainWindow::ShowSelectItem(int i, bool ishow)
{
    const MediaListModel &list = m_catalogue->list();
    goodslistview->clearSelection();
    if (i < 0 || i >= list.count())
        return;
    if (ishow) {
        const QModelIndex idx = list.index(i, 0);
        goodslistview->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect |
                                                                  QItemSelectionModel::Rows);
    }
    const int h = goodslistview->height() / 20 / 2;
    const int target = (i + h < list.count()) ? i + h : i;
    goodslistview->scrollTo(list.index(target, 0), QAbstractItemView::EnsureVisible);
    // Scrolling up, the row below can land at the top with row i above the view: keep i shown.
    goodslistview->scrollTo(list.index(i, 0), QAbstractItemView::EnsureVisible);
}

void MainWindow::SortByColumn(int column)
{
    // The export walks the rows by number: a new order now would skip some files and copy
    // others twice.
    if (m_exportRunning)
        return;
    // The edit ends on its own row before the rows move.
    EditorExit();
    SortCol = column;
    SortWay = (SortWay == 1) ? -1 : 1;
    m_catalogue->list().sortRows(SortCol, SortWay);
}

// ---------------------------------------------------------------------------- keyboard

void MainWindow::FormKeyDown(int key)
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
    goodslistview->clearSelection();
    goodslistview->selectionModel()->setCurrentIndex(
        list.index(target, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    goodslistview->scrollTo(list.index(target, 0), QAbstractItemView::EnsureVisible);
    const QString path = getSourpath(target);
    if (LowerExt(path) == QStringLiteral(".jpg") && m_form3) {
        if (m_form3->isHidden())
            m_form3->show();
        m_form3->loadPicture(path);
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == goodslistview && event->type() == QEvent::KeyPress) {
        // The list has no keyboard handling of its own: the window sees every key first.
        FormKeyDown(static_cast<QKeyEvent *>(event)->key());
        return true;
    }
    if (watched == edtListview) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Down || key == Qt::Key_Up) {
                EditorExit();
                TabtoFoucs(key == Qt::Key_Down ? 1 : -1);
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            EditorExit();
        }
        return false;
    }
    const bool onList = goodslistview && watched == goodslistview->viewport();
    const bool onScanTime = m_form2 && watched == m_form2->ScanTime;
    if (onList && event->type() == QEvent::MouseButtonDblClick) {
        ListDoubleClick(static_cast<QMouseEvent *>(event)->position().toPoint());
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
                DropOnList(urls);
            else
                DropOnScanTime(urls);
            return true;
        }
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------- drops

QStringList MainWindow::KeptDropPaths(const QList<QUrl> &urls)
{
    QStringList kept;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // A folder is never a media file, whatever its name ends with.
        if (QFileInfo(path).isDir())
            continue;
        if (MatchesExtFilter(path, QString::fromUtf16(kScanExtFilter)))
            kept.push_back(path);
    }
    return kept;
}

void MainWindow::DropOnList(const QList<QUrl> &urls)
{
    const QStringList kept = KeptDropPaths(urls);
    if (kept.isEmpty())
        return;
    AddMediaFiles(kept, false);
    GetLocationTimer->start();
}

void MainWindow::DropOnScanTime(const QList<QUrl> &urls)
{
    const QStringList kept = KeptDropPaths(urls);
    if (kept.isEmpty() || !m_form2)
        return;
    const QDateTime t = FileCreationTime(kept.constFirst());
    m_form2->ScanTime->setText(t.toString(QString::fromUtf16(kShootingTimeFormat)));
}

// ---------------------------------------------------------------------------- editing

void MainWindow::ListDoubleClick(const QPoint &viewportPos)
{
    const int sel = selectedRow();
    if (sel < 0)
        return;
    QHeaderView *header = goodslistview->header();
    int x0 = -goodslistview->horizontalScrollBar()->value();
    int hit = kColumnCount, w = 0;
    for (int i = 0; i < kColumnCount; ++i) {
        w = header->sectionSize(i);
        if (x0 + w >= viewportPos.x()) {
            hit = i;
            break;
        }
        x0 += w;
    }
    EditCol = hit;
    if (hit >= kColumnCount)
        return;
    if (hit == kColPlace) {
        const QRect bounds = goodslistview->rowBounds(sel);
        if (x0 < 0)
            DcolAndline(bounds, QPoint(0, bounds.top()), w + x0);
        else
            DcolAndline(bounds, QPoint(x0, bounds.top()), w);
        return;
    }
    if (LowerExt(getSourpath(sel)) == QStringLiteral(".jpg")) {
        if (m_form3) {
            m_form3->InitFile(sel);
            if (m_form3->isHidden())
                m_form3->show();
        }
    } else if (m_form4) {
        m_form4->InitFile(sel);
        if (m_form4->isHidden())
            m_form4->show();
    }
}

void MainWindow::DcolAndline(const QRect &rect, const QPoint &pos, int w)
{
    const int row = selectedRow();
    if (row < 0 || EditCol < 1)
        return;
    m_editRow = row;
    m_editing = false; // filling the editor is not an edit
    edtListview->setGeometry(pos.x(), pos.y(), w, rect.height() + 3);
    edtListview->setText(m_catalogue->list().subItem(row, EditCol - 1));
    m_editing = true;
    edtListview->show();
    edtListview->raise();
    edtListview->setFocus();
}

void MainWindow::EditorExit()
{
    if (!m_editing)
        return;
    m_editing = false;
    const QString text = edtListview->text();
    const int row = m_editRow;
    if (row >= 0 && row < m_catalogue->list().count() && EditCol >= 1)
        m_catalogue->list().setSubItem(row, EditCol - 1,
                                       text.isEmpty() ? QStringLiteral("默认") : text.trimmed());
    edtListview->hide();
}

void MainWindow::TabtoFoucs(int nx)
{
    const MediaListModel &list = m_catalogue->list();
    const int sel = selectedRow();
    if (sel < 0 || (nx == 1 && sel == list.count() - 1) || (nx == -1 && sel == 0))
        return;
    QHeaderView *header = goodslistview->header();
    int x = -goodslistview->horizontalScrollBar()->value();
    for (int i = 0; i < EditCol; ++i)
        x += header->sectionSize(i);
    const int w = header->sectionSize(EditCol);
    const int target = sel + nx;
    goodslistview->selectionModel()->setCurrentIndex(
        list.index(target, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    goodslistview->scrollTo(list.index(target, 0), QAbstractItemView::EnsureVisible);
    const QRect bounds = goodslistview->rowBounds(target);
    DcolAndline(bounds, QPoint(x, bounds.top()), w);
}

// ---------------------------------------------------------------------------- removal

bool MainWindow::IsFolderEmpty(const QString &folder)
{
    const QDir dir(folder);
    if (!dir.exists() || !QFileInfo(folder).isReadable())
        return false;
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .isEmpty();
}

void MainWindow::RemoveSelectItem(bool defile)
{
    if (m_exportRunning) {
        ShowMsg(QStringLiteral("正在导出文件,请等导出结束或停止导出后再删除."), kMsgWarning);
        return;
    }
    if (defile && !ShowMsg(QStringLiteral("确定删除?"), kMsgConfirm))
        return;
    MediaListModel &list = m_catalogue->list();
    std::vector<int> rows;
    for (const QModelIndex &i : goodslistview->selectionModel()->selectedRows())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    for (int row : rows) {
        const QString key = list.rowKey(row);
        if (!m_catalogue->item(key))
            continue;
        if (defile) {
            const QString path = getSourpath(row);
            QFile::remove(path);
            const QString srt = SidecarPath(path);
            if (QFileInfo::exists(srt))
                QFile::remove(srt);
            const QString folder = QFileInfo(path).path();
            if (IsFolderEmpty(folder) &&
                ShowMsg(QStringLiteral("该组目录下没有任何文件了是否删除该目录?"), kMsgConfirm))
                QDir().rmdir(folder);
        }
        m_catalogue->removeItem(key);
    }
    list.removeRowsAt(rows);
}

void MainWindow::ClearAllList()
{
    if (m_exportRunning) {
        ShowMsg(QStringLiteral("正在导出文件,请等导出结束或停止导出后再清空列表."), kMsgWarning);
        return;
    }
    m_catalogue->list().clear();
    ClearListviewInfo();
}

// ---------------------------------------------------------------------------- timers

GeocoderConfig MainWindow::geocoderConfig() const
{
    GeocoderConfig cfg;
    cfg.baseUrl = GeocoderBaseUrl(*m_ini);
    cfg.key = m_setInfo->GeocoderKey;
    return cfg;
}

void MainWindow::GetLocationTimerTimer()
{
    // A step waits for the service; a nested event loop must not start a second one.
    if (m_inLocationStep)
        return;
    m_inLocationStep = true;
    const bool keep = GetLocationStep(*m_catalogue, geocoderConfig());
    m_inLocationStep = false;
    if (!keep)
        GetLocationTimer->stop();
}

void MainWindow::GetUpdateInfoTmTimer()
{
    // The periodic update check runs here once the update client is in place; until then the
    // tick only keeps the timer's cadence.
}
