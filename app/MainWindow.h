#pragma once
// The main window: the media list, its commands, the timers and the worker slot.

#include "catalogue/Catalogue.h"
#include "common/TaskRunner.h"
#include "common/WorkerSlot.h"
#include "preview/MediaListHooks.h"

#include <functional>
#include <memory>
#include <QMainWindow>
#include <QPointer>

class AboutBox;
class ExportPlanDialog;
class MainWindowExportHost;
class QMessageBox;
class ImageViewer;
class ListCellEditor;
class LocationPass;
class MediaListView;
class NoticeDialog;
class PlaceCacheWindow;
class QLabel;
class ScanControl;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QToolBar;
class QToolButton;
class SettingsDialog;
class SettingsFile;
class TimerTicker;
class UpdateChecker;
class VideoWindow;
struct ExportPlan;
struct ExtraSettings;
struct GeocoderConfig;
struct ScanFilter;
struct UpdateServer;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The windows created after this one (in program order); they live as long as it does.
    void attachWindows(SettingsDialog *settings, ImageViewer *viewer, VideoWindow *player,
                       AboutBox *about, NoticeDialog *notice);

    // The column the list was last sorted by, and its direction (1 up, -1 down, 0 unsorted).
    int sortColumn() const { return m_sortColumn; }
    int sortWay() const { return m_sortWay; }

    Catalogue &catalogue() { return *m_catalogue; }
    ExtraSettings &extraSettings() { return *m_extraSettings; }
    SettingsFile &settingsFile() { return *m_ini; }
    WorkerSlot &workerSlot() { return m_slot; }

    // Controls.
    MediaListView *mediaList = nullptr;
    ListCellEditor *cellEditor = nullptr; // the place editor over the list
    QToolBar *toolBar = nullptr;
    QToolButton *openFolderButton = nullptr;
    QToolButton *scanButton = nullptr;
    QToolButton *exportButton = nullptr;
    QToolButton *previewExportButton = nullptr; // "预览导出"
    QToolButton *settingsButton = nullptr;
    QLabel *scanProgress = nullptr;
    QMenu *listMenu = nullptr;
    QMenu *trayMenu = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QTimer *locationTimer = nullptr;    // drives the location pass, one row per tick
    QTimer *updateCheckTimer = nullptr; // the periodic update check

    // Commands.
    void chooseSourceFolder();
    void startScan();
    // Starts an export, or stops the one that runs.
    void startOrStopExport();
    // "预览导出": works out what the export would do, off the UI thread, and shows it.
    void previewExport();
    // The list menu's "导出选中的文件": the export of the selected rows only.
    void exportSelection();
    // The open plan dialog, and the account of the last export; nullptr when none is shown.
    ExportPlanDialog *planDialog() const;
    QMessageBox *exportAccountBox() const;
    void openSettings();
    // "退出" and the tray's "退出(&X)": ends the program at once, settings saved.
    void quitProgram();
    // The session ends (a signal): as quitProgram, but nobody is left to answer a message box,
    // so a settings file that cannot be written is reported on the standard error only.
    void quitForSessionEnd();
    void showFromTray(); // "显示"
    void openWithDefaultProgram();
    void removeSelectedItems(bool deleteFiles);
    void clearAllItems();
    // "设置" -> "地点缓存": the place cache window (made on first use).
    void openPlaceCache();
    PlaceCacheWindow *placeCacheWindow() const { return m_placeCacheWindow; }
    // "重新获取位置": the cells of the selected rows are forgotten and asked again.
    void reaskSelectedPlaces();
    // "导出航迹(GPX/KML)...": the track files of the selected video rows, into a folder the user
    // picks (remembered as "TrackPath"), written off the UI thread; one message at the end.
    void exportSelectedTracks();
    // The same for the given rows (the video window's "导出航迹": its clip's row).
    void exportTracksOfRows(const std::vector<int> &rows);
    // Asks for that folder (start: the last one); empty when the user cancels. Unset: the
    // system's folder dialog. Tests answer it here.
    std::function<QString(const QString &start)> chooseTrackFolder;
    // The message that ended the last track export; nullptr when none is shown.
    QMessageBox *trackAccountBox() const;
    bool trackExportRunning() const;

    // The scan, off the UI thread (see ScanControl): the rows come in while the window goes on.
    void scanSourceFolder();
    // Starts a scan of files (full paths) as a drop does, with the scan mode when withTimeFilter;
    // false when refused because a scan runs.
    bool addMediaFiles(const QStringList &paths, bool withTimeFilter);
    ScanControl &scanControl() { return *m_scan; }

    void layoutColumns();
    void sortByColumn(int column);

    // Keyboard and mouse on the list.
    void handleListKey(int key);
    void listDoubleClicked(const QPoint &viewportPos);

    // Files dropped from the shell on the list.
    void dropOnList(const QList<QUrl> &urls);

    // The location pass (one step per tick).
    void locationTick();
    // The periodic update check (the update timer's tick).
    void updateCheckTick();
    // "关于": the about box, modally.
    void showAboutBox();
    // The installation's update server, home page and contact number; the one place that
    // reads them from the settings file.
    UpdateServer updateServer() const;

    // Whether the export job occupies the worker slot.
    bool exportRunning() const { return m_exportRunning; }

    static bool isFolderEmpty(const QString &folder);

    // How long the message about settings that could not be written at the end waits for an
    // answer before the program ends anyway.
    static constexpr int kUnsavedSettingsNoticeMs = 60000;

protected:
    void showEvent(QShowEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void moveEvent(QMoveEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildActions();
    void buildList();
    void buildTray();
    void loadSettings();
    void saveAndRelease();
    void stopWorkerForShutdown();
    void exportEnded(const QString &text, bool failed);
    // The start checks of an export; false when a message said why it cannot start.
    bool exportCanStart();
    using ExportStart = std::function<void(WorkerThread *, MainWindowExportHost &)>;
    // Starts the job with a host of its own; the window shows it running.
    void startExportJob(const ExportStart &job);
    std::shared_ptr<MainWindowExportHost> makeExportHost();
    void startPlannedExport(std::shared_ptr<const ExportPlan> plan);
    void showExportAccount(const QString &text, bool failed);
    // The scan mode of the settings.
    ScanFilter scanFilter() const;
    GeocoderConfig geocoderConfig() const;
    void setExportIcon(int index);
    void reportUnsavedSettings(const QString &error);
    // What the preview windows ask of the list.
    MediaListHooks previewListHooks();

    std::unique_ptr<Catalogue> m_catalogue;
    std::unique_ptr<SettingsFile> m_ini;
    std::unique_ptr<ExtraSettings> m_extraSettings;
    std::unique_ptr<LocationPass> m_locationPass;
    // After the catalogue: it adds to it until it is gone.
    std::unique_ptr<ScanControl> m_scan;
    WorkerSlot m_slot;
    std::unique_ptr<TimerTicker> m_updateTicker;    // updateCheckTimer for the update checker
    std::unique_ptr<UpdateChecker> m_updateChecker; // made when the notice dialog is attached
    bool m_exportRunning = false;
    bool m_shown = false;
    bool m_sessionEnding = false;
    bool m_cacheOpen = false;
    bool m_inLocationStep = false;
    int m_sortColumn = 0;
    int m_sortWay = 0;
    QPointer<SettingsDialog> m_settingsDialog;
    QPointer<ExportPlanDialog> m_planDialog;
    QPointer<QMessageBox> m_accountBox;
    ImageViewer *m_imageViewer = nullptr;
    VideoWindow *m_videoWindow = nullptr;
    AboutBox *m_aboutBox = nullptr;
    NoticeDialog *m_noticeDialog = nullptr;
    PlaceCacheWindow *m_placeCacheWindow = nullptr;
    std::unique_ptr<TaskRunner> m_trackRunner; // made on first use
    TaskHandle m_trackTask;
    QPointer<QMessageBox> m_trackBox;
};
