#pragma once
// Photos decoded for the image viewer: the shown one on request, its neighbours ahead of the
// user as tasks of its own runner. Every picture is checked against the file as it is on disk when
// it is asked for, so a photo deleted or rewritten since it was decoded is never shown from the old
// decode. Only regular files are opened, without waiting on what is none. What a decode will
// cost is read from the file's header first: a photo whose decode would need more than
// kMaxDecodeBytes is refused unread, the decodes ahead share kAheadBudgetBytes, and no file is
// decoded twice at once.

#include "common/TaskRunner.h"
#include "metadata/PhotoMeta.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <vector>

// What identifies a file's content without reading it: a rewrite, a replacement or a removal
// changes it (the status-change time moves on every write, and cannot be set back by hand).
struct FileStamp
{
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0;
    qint64 ctimeNs = 0;

    static FileStamp of(const QString &path);
    bool operator==(const FileStamp &) const = default;
};

// The size of a photo of photoSize shown whole in a view of viewSize: shrunk to fit with its
// shape kept, never enlarged.
QSize fitSize(QSize photoSize, QSize viewSize);
// The size a JPEG decoder can reduce a photo to cheaply (1/8, 1/4 or 1/2, whole pixels) that is
// still at least fit; invalid when only the full decode is that large.
QSize reducedDecodeSize(QSize photoSize, QSize fit);

// What decoding a picture costs in memory, read from its header alone.
struct DecodeCost
{
    QSize size; // the picture's pixels as its header declares them; invalid when unknown
    // The decoder's own memory besides the picture it returns: a progressive or multi-scan JPEG
    // holds every coefficient of the whole photo, however small the picture asked for.
    qint64 workBytes = 0;
    bool jpeg = false; // reductions by 1/2, 1/4 and 1/8 are cheap
    // Decoding into a picture of out pixels.
    qint64 bytesFor(QSize out) const;
};
// From the first bytes of a picture file: a JPEG's frame and first scan headers, other formats
// through their reader. A JPEG whose frame header lies beyond bytes has an invalid size.
DecodeCost decodeCost(const QByteArray &bytes);

// The most memory one photo's whole decode may take (with its file): a 48-megapixel
// progressive photo needs about 480 MB. A photo that would need more is refused in every mode.
inline constexpr qint64 kMaxDecodeBytes = qint64(512) << 20;
// The most one embedded preview's decode may take; a larger preview is not used.
inline constexpr qint64 kMaxPreviewBytes = qint64(64) << 20;
// What the decodes on the threads may take together; one decode runs whatever its size.
inline constexpr qint64 kAheadBudgetBytes = qint64(512) << 20;

// What the view needs of a photo.
enum class PhotoNeed
{
    FirstPicture, // best fit, at once: the embedded preview when it fills the view, else Reduced
    Reduced,      // best fit: a decode at least as large as the view shows it
    Full          // actual size: the full decode
};

// One photo as far as it is decoded. Shared read-only; a newer state is a new object.
struct PhotoEntry
{
    QString path;
    FileStamp stamp;
    PhotoMeta meta;
    QSize photoSize; // pixels of the whole photo; invalid when the file is no readable picture
    QImage preview;  // the embedded preview when it has the photo's shape
    QImage reduced;  // a decode reduced by the decoder
    QImage full;
    QString error; // the decoder's reason when the photo cannot be decoded

    bool failed() const { return !error.isEmpty(); }
    // The embedded preview, when it is at least as large as the photo shown in viewSize.
    bool previewFills(QSize viewSize) const;
    // The sharpest picture held for showing the photo whole in viewSize (null when none).
    QImage bestFitPicture(QSize viewSize) const;
    bool satisfies(PhotoNeed need, QSize viewSize) const;
};
using PhotoEntryPtr = std::shared_ptr<const PhotoEntry>;

// A photo the viewer wants ready, in order of urgency.
struct PhotoWant
{
    QString path;
    PhotoNeed need = PhotoNeed::FirstPicture;
    bool keepOnly = false; // keep what is decoded, decode nothing more
};

class PhotoLoader : public QObject
{
    Q_OBJECT
public:
    // threads: decoding threads; 0 = one per processor (at least 2, at most 4).
    explicit PhotoLoader(int threads = 0, QObject *parent = nullptr);
    ~PhotoLoader() override; // waits for the decodes that run

    // The photo decoded as far as need asks, checked against the disk now; decodes on the
    // calling (UI) thread or waits for a thread already decoding it. Never null; failed() when
    // the file cannot be decoded.
    PhotoEntryPtr obtain(const QString &path, PhotoNeed need, QSize viewSize);
    // What is held for path while the file is unchanged (null otherwise); decodes nothing.
    PhotoEntryPtr cached(const QString &path);

    // The photos to hold and decode from now on, most urgent first. Everything else is let go:
    // decodes waiting for a thread are dropped, results of those already running are discarded.
    void setWants(std::vector<PhotoWant> wants, QSize viewSize);
    // Lets everything go.
    void clear() { setWants({}, {}); }
    // Forgets what is held for path (the file was deleted).
    void forget(const QString &path);

    int threadCount() const { return m_threadCount; }
    // Decodes waiting for a thread or running (for tests and the benchmark).
    int pendingJobs();
    // The most memory the decodes under way were estimated to take at once, since the last reset
    // (for tests and the benchmark).
    qint64 peakDecodeBytes();
    void resetPeakDecodeBytes();
    // The most decodes of one file that ran at once (for tests: never more than one).
    int mostDecodesOfOneFile();
    // The most decodes on the threads at once (for tests: never more than threadCount()).
    int mostDecodesAtOnce();

signals:
    // A decode of path finished on a thread and is held now.
    void photoDecoded(const QString &path);

private:
    struct Job
    {
        QString path;
        PhotoNeed need;
        QSize viewSize;
    };
    struct Result
    {
        Job job;
        PhotoEntry entry;
        bool stale = false;     // the file changed while it was read
        bool cancelled = false; // given up before decoding: no result
    };
    // A file being decoded, on a thread or on the UI thread.
    struct Running
    {
        QString path;
        PhotoNeed need;
        bool decoding = false;  // its memory is reserved and the decode under way
        bool cancelled = false; // no longer wanted, or taken over by the UI thread
        bool onUiThread = false;
    };
    using RunningPtr = std::shared_ptr<Running>;

    Result runJob(const Job &job, Running *run);
    bool reserve(qint64 bytes, Running *run);
    void release(qint64 bytes);
    bool isRunning(const QString &path) const; // under m_mutex
    // Under m_mutex: starts a task for each queued photo that can be decoded now, as far as the
    // threads go.
    void startDecodes();
    // A task: decodes the most urgent queued photo that nobody decodes.
    void decodeNext(TaskContext &ctx);
    // Runs the results that the tasks have posted.
    void deliverResults();
    void accept(Result &&result);
    void merge(Result &&result, bool wanted);
    PhotoEntryPtr validEntry(const QString &path);
    bool isWanted(const QString &path) const;
    void refillQueue();

    // UI thread only.
    QHash<QString, PhotoEntryPtr> m_entries;
    std::vector<PhotoWant> m_wants;
    QSize m_viewSize;

    // Shared with the decoding threads, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_jobDone;
    std::condition_variable m_budgetFreed;
    std::deque<Job> m_queue;
    std::vector<RunningPtr> m_running;
    qint64 m_reservedBytes = 0;
    qint64 m_peakReservedBytes = 0;
    int m_mostOfOneFile = 0;
    int m_mostAtOnce = 0;
    int m_tasks = 0; // decode tasks started and not ended
    bool m_stopping = false;

    int m_threadCount = 0;
    // Last: it ends first, waiting for the decodes, which use everything above.
    std::unique_ptr<TaskRunner> m_runner;
};
