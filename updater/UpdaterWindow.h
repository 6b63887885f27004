#pragma once
// The Update program's one window: a status line with its status button, a progress bar and
// the published version's release notes. 100 ms after it is made, a run brings the
// installation up to date; when it succeeds, ZORFILE is started again 3 s later.

#include "common/Http.h"
#include "updater/WindowTimer.h"

#include <functional>
#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QToolButton;
class UpdateRunner;

// The window's status texts.
inline constexpr auto kTextConnecting = u"连接中..";
inline constexpr auto kTextNoServer = u"无法连接服务器.";
inline constexpr auto kTextDownloading = u"下载文件:";
inline constexpr auto kTextUpdating = u"更新文件:";
inline constexpr auto kTextUpToDate = u"已是最新版,无需更新.";
inline constexpr auto kTextDone = u"更新完成.";
inline constexpr auto kTextReplaceFailed = u"更新失败,请关闭ZOR-FILE再试一次!";
inline constexpr auto kTextDownloadFailed = u"更新失败,有文件未能下载,请再试一次!";
inline constexpr auto kTextUnverified = u"更新信息未通过签名验证,未安装任何文件.";
inline constexpr auto kTextBadPublicKey = u"更新公钥设置无效,未安装任何文件.";
inline constexpr auto kTextTooLarge = u"更新失败,文件过大或磁盘空间不足,已停止更新.";
inline constexpr auto kTextPackaged =
    u"本机的ZOR-FILE由软件包管理器安装,请通过软件包管理器更新(例如: apt upgrade).";

// n bytes as the progress text shows them: n / 1024 rounded (halves to even) as "%d KB" up
// to 1000 KB, else that divided by 1024 as "%.2f MB".
QString sizeToText(quint32 bytes);

class UpdaterWindow : public QWidget
{
    Q_OBJECT
public:
    struct Environment
    {
        QString programDir;       // where the installation lies
        QString configFile;       // Config.dyi: UpdateBaseUrl and the publisher's key
        QString systemConfigFile; // the installation's Config.dyi, read under configFile
        // An installed copy belongs to the package manager: the window says so and changes
        // nothing (AppPaths::isInstalledCopy).
        bool installedCopy = false;
        TimerSource *timers = &systemTimers();
        // Starts the named program ("ZORFILE.exe") from the program folder and ends this one.
        std::function<void(const QString &fileName)> startProgramAndExit;
        HttpLimits documentLimits; // fetching the document and its signature
    };

    explicit UpdaterWindow(Environment environment, QWidget *parent = nullptr);
    ~UpdaterWindow() override;

    int statusImageIndex() const { return m_statusImage; }
    QLabel *infoLabel() const { return m_infoLabel; }
    QToolButton *statusButton() const { return m_statusButton; }
    QProgressBar *progressBar() const { return m_progressBar; }
    QPlainTextEdit *notesMemo() const { return m_notesMemo; }
    bool isRunning() const;

signals:
    // The status line changed; the status button has already followed it.
    void infoTextChanged(const QString &text);
    // A run ended with this RunOutcome.
    void runFinished(int outcome);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void startRun();
    void countDownToRestart();
    void statusClicked();
    void setInfoText(const QString &text);
    void setStatusImage(int index);

    void showDocument(const QString &version, const QString &time, const QString &notes);
    void showFileStarted(int action, const QString &path);
    void showNote(const QString &text);
    void showTransferBegun(quint32 total);
    void showTransferProgress(quint32 done);
    void showOutcome(int outcome);

    Environment m_env;
    QLabel *m_infoLabel = nullptr;
    QToolButton *m_statusButton = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QPlainTextEdit *m_notesMemo = nullptr;
    WindowTimer *m_runTimer = nullptr;     // 100 ms: the run
    WindowTimer *m_restartTimer = nullptr; // 1 s: the countdown to starting ZORFILE
    UpdateRunner *m_runner = nullptr;

    int m_statusImage = 0;
    int m_countdown = 3;
    int m_notes = 0;          // lines the run added to the memo
    bool m_runActive = false; // from the run's start to its outcome
    bool m_restarting = false;
    bool m_centred = false;
    // The transfer being shown: the status text when it began, its size as text, and how far
    // its counts are shifted to fit the bar's range.
    QString m_keptText;
    QString m_totalText;
    int m_barShift = 0;
};
