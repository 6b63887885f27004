#pragma once
// The main window: the media list, its commands, the timers and the worker slot.

#include "catalogue/Catalogue.h"
#include "common/WorkerSlot.h"

#include <memory>
#include <QMainWindow>

class QLabel;
class QLineEdit;
class QMenu;
class QSettings;
class QSystemTrayIcon;
class QTimer;
class QToolBar;
class QToolButton;
class SettingsDialog;
class ImageViewer;
class VideoWindow;
class AboutBox;
class MediaListView;
class NoticeDialog;
class ExtraSettings;
struct GeocoderConfig;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The windows created after this one (in program order); they live as long as it does.
    void attachWindows(SettingsDialog *settings, ImageViewer *viewer, VideoWindow *player, AboutBox *about,
                       NoticeDialog *notice);

    // State named by the program's design.
    int SortCol = 0;
    int SortWay = 0;
    int EditCol = 0;

    Catalogue &catalogue() { return *m_catalogue; }
    MediaItemMap &ItemMap() { return m_catalogue->ItemMap(); }
    ExtraSettings &SetInfo() { return *m_setInfo; }
    QSettings &settingsFile() { return *m_ini; }
    WorkerSlot &workerSlot() { return m_slot; }

    // Controls.
    MediaListView *goodslistview = nullptr;
    QLineEdit *edtListview = nullptr;
    QToolBar *ToolBar1 = nullptr;
    QToolButton *FloderOpen = nullptr;
    QToolButton *FileFind = nullptr;
    QToolButton *FileOut = nullptr;
    QToolButton *SettingMe = nullptr;
    QMenu *MappicMenu = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QSystemTrayIcon *TrayIcon1 = nullptr;
    QTimer *GetLocationTimer = nullptr;
    QTimer *GetUpdateInfoTm = nullptr;
    QLabel *scanProgress = nullptr;

    // Commands.
    void FloderOpenClick();
    void FileFindClick();
    void FileOutClick();
    void SettingMeClick();
    void ExitClick();     // "退出": ends the program at once, settings saved
    void TrayShowClick(); // "显示"
    void TrayExitClick(); // "退出(&X)"
    void OpenWithDefaultProgram();
    void RemoveSelectItem(bool defile);
    void ClearAllList();

    // The scan.
    void ScanSourceFolder();
    // Adds files (full paths) and reports failures to the user; false when the scan ended early.
    bool AddMediaFiles(const QStringList &paths, bool withTimeFilter);

    // List helpers.
    QString getSourpath(int row) const { return m_catalogue->getSourpath(row); }
    int getnexitem(const QString &extname, int itemindex, int nextorup) const
    {
        return m_catalogue->getnexitem(extname, itemindex, nextorup);
    }
    void ShowSelectItem(int i, bool ishow);
    void ClearListviewInfo() { m_catalogue->ClearListviewInfo(); }
    void CreateColumns();
    void LayoutColumns();
    int selectedRow() const; // the first selected row, or -1
    void SortByColumn(int column);

    // Keyboard and editing.
    void FormKeyDown(int key);
    void ListDoubleClick(const QPoint &viewportPos);
    void DcolAndline(const QRect &rect, const QPoint &pos, int w);
    void TabtoFoucs(int nx);
    void EditorExit();

    // Drops from the shell: paths kept by the scan's extension filter, in drop order.
    static QStringList KeptDropPaths(const QList<QUrl> &urls);
    void DropOnList(const QList<QUrl> &urls);
    void DropOnScanTime(const QList<QUrl> &urls);

    // The location pass (one step per tick).
    void GetLocationTimerTimer();
    void GetUpdateInfoTmTimer();

    // Whether the export job occupies the worker slot.
    bool exportRunning() const { return m_exportRunning; }

    static bool IsFolderEmpty(const QString &folder);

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
    void FormShow();
    void FormDestroy();
    void stopWorkerForShutdown();
    void exportEnded(const QString &error);
    GeocoderConfig geocoderConfig() const;
    void setFileOutImage(int index);

    std::unique_ptr<Catalogue> m_catalogue;
    std::unique_ptr<QSettings> m_ini;
    std::unique_ptr<ExtraSettings> m_setInfo;
    WorkerSlot m_slot;
    bool m_exportRunning = false;
    bool m_shown = false;
    bool m_editing = false;
    bool m_cacheOpen = false;
    bool m_inLocationStep = false;
    int m_editRow = -1;
    SettingsDialog *m_form2 = nullptr;
    ImageViewer *m_form3 = nullptr;
    VideoWindow *m_form4 = nullptr;
    AboutBox *m_form5 = nullptr;
    NoticeDialog *m_dlg = nullptr;
};
