#pragma once
// One run of the updater: read the update-information document (checking its signature when
// the installation names a publisher's key), then compare every listed file with the installed
// one and fetch what is missing or different. It works as a task of its runner and reports to
// the window on the UI thread, so the window keeps painting and taking clicks.

#include "common/Http.h"
#include "common/TaskRunner.h"
#include "updater/Transfer.h"

#include <atomic>
#include <optional>
#include <QObject>
#include <QString>

// How a run ended.
enum class RunOutcome
{
    Unchanged,          // no listed file was missing or different
    Changed,            // files were fetched and put in place
    ReplaceFailed,      // an installed file could not be replaced; the list was left there
    DownloadFailed,     // a file could not be fetched, checked or put in place
    NoDocument,         // the document could not be fetched or read
    UnverifiedDocument, // a key is set, and the document's signature is missing or wrong
    BadPublicKey,       // the key that is set is no Ed25519 public key
    Stopped,            // the window was closed
    TooLarge            // a file passed the download limit or the free space; the run stopped
};

// The installation settings of Config.dyi a run uses.
struct RunSettings
{
    QString programDir;                   // where the listed files go
    QString baseUrl;                      // the update folder's address, ending in "/"
    std::optional<QString> publicKeyText; // [UpdatePublicKey] UpdatePublicKey=, when set
    HttpLimits documentLimits;            // for the document and its signature
    qint64 maxFileBytes = 0;              // the largest file a run downloads
};

// The section and key of the publisher's public key in Config.dyi (Base64 of 32 bytes).
inline constexpr auto kPublicKeySetting = u"UpdatePublicKey";
// The detached signature's name beside the document.
inline constexpr auto kSignatureName = u"Json.txt.sig";
// The section and key of the largest file a run downloads, in MiB (a whole number above 0).
inline constexpr auto kMaxFileSizeSetting = u"UpdateMaxFileSize";
inline constexpr qint64 kDefaultMaxFileMiB = 512;
// Room a download leaves free on the file system.
inline constexpr qint64 kFreeSpaceMargin = 32 * 1024 * 1024;

// The settings of a Config.dyi (a missing file gives the defaults).
RunSettings readRunSettings(const QString &programDir, const QString &configFile,
                            const QString &systemConfigFile = {});

class UpdateRunner : public QObject
{
    Q_OBJECT
public:
    explicit UpdateRunner(QObject *parent = nullptr);
    ~UpdateRunner() override; // stops a run and waits for its thread

    // Starts a run off the UI thread; the previous run must have finished.
    void start(const RunSettings &settings);
    bool isRunning() const;
    // Ends a run as soon as it can: a transfer is cut, its side file removed.
    void requestStop();
    void wait();

    // The signals come on the UI thread, in the order the run gave them.
signals:
    // The document was read (and verified): its version, its time and its release notes.
    void documentRead(const QString &version, const QString &time, const QString &notes);
    // A file is fetched: FileAction::Create or FileAction::Update, and its listed path.
    void fileStarted(int action, const QString &path);
    // A line for the memo: a listed file passed over, or why a file stopped the run.
    void noted(const QString &text);
    // A transfer began, announcing this size (the low 32 bits; 0 when none).
    void transferBegun(quint32 total);
    // Bytes of the transfer received so far (the low 32 bits).
    void transferProgress(quint32 done);
    // The last signal of a run: a RunOutcome.
    void finished(int outcome);

private:
    RunOutcome work(const RunSettings &settings, TaskContext &ctx);

    FileClient m_client; // one client for the program's life: it keeps the server's cookies
    // Not the task's cancel token: a stopped run still reports its end (RunOutcome::Stopped).
    std::atomic_bool m_stop{false};
    TaskRunner m_runner{1}; // after the client: the run has ended before the client goes
    TaskHandle m_run;
};
