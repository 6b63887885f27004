#include "preview/PhotoLoader.h"

#include "metadata/PhotoPreview.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QSet>
#include <QThread>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Qt refuses by default to decode pictures above 128 MB; a 48-megapixel photo needs 192 MB.
// Our own limits (kMaxDecodeBytes) are checked before Qt's.
constexpr int kAllocationLimitMb = 1024;
// Read first: enough for a JPEG's metadata and frame header as cameras write them.
constexpr qint64 kHeadBytes = qint64(1) << 20;
// No photo file is anywhere near this; a larger one is not read into memory.
constexpr qint64 kMaxPhotoFileBytes = qint64(256) << 20;

FileStamp stampOf(const struct stat &st)
{
    FileStamp s;
    s.exists = true;
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

// A photo file opened for reading. Only a regular file (or a link to one) is opened: a FIFO, a
// device or a socket put in a photo's place would make open() or read() wait for ever. Its type
// is checked before opening, so no device is touched, and again on the open file, so nothing
// swapped in between is read.
class PhotoFile
{
public:
    PhotoFile() = default;
    ~PhotoFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PhotoFile(const PhotoFile &) = delete;
    PhotoFile &operator=(const PhotoFile &) = delete;

    // False with the reason in error.
    bool open(const QString &path, FileStamp &stamp, QString &error)
    {
        const QByteArray native = QFile::encodeName(path);
        struct stat st = {};
        if (::stat(native.constData(), &st) != 0) {
            error =
                errno == ENOENT ? u"文件不存在."_s : QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            stamp = stampOf(st);
            error = u"不是普通文件,无法打开."_s;
            return false;
        }
        m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        stamp = stampOf(st);
        if (!S_ISREG(st.st_mode)) {
            error = u"不是普通文件,无法打开."_s;
            return false;
        }
        if (st.st_size > kMaxPhotoFileBytes) {
            error = u"文件过大,无法打开."_s;
            return false;
        }
        m_size = qint64(st.st_size);
        return true;
    }
    qint64 size() const { return m_size; }
    // Appends up to max bytes more to out (fewer at the end of the file or on an error).
    void readInto(QByteArray &out, qint64 max)
    {
        const qint64 at = out.size();
        out.resize(qsizetype(at + max));
        qint64 got = 0;
        while (got < max) {
            const ssize_t n = ::read(m_fd, out.data() + at + got, size_t(max - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        out.resize(qsizetype(at + got));
    }

private:
    int m_fd = -1;
    qint64 m_size = 0;
};

QString tooLargeText(QSize size)
{
    return u"图片过大(%1×%2像素),无法显示."_s.arg(size.width()).arg(size.height());
}

quint16 be16(const uchar *p)
{
    return quint16(p[0] << 8 | p[1]);
}

// The frame header (SOFn) and the first scan header of a JPEG, as far as bytes hold them.
struct JpegHeader
{
    bool frame = false;
    bool scan = false;
    bool progressive = false;  // or hierarchical: scans that refine the whole picture
    bool severalScans = false; // the first scan holds fewer components than the frame
    QSize size;
    struct Component
    {
        int h = 1, v = 1;
    };
    std::vector<Component> components;
};

// False when bytes is no JPEG.
bool readJpegHeader(const QByteArray &bytes, JpegHeader &out)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return false;
    qsizetype pos = 2;
    while (pos < n) {
        if (b[pos] != 0xFF) {
            ++pos; // stray bytes between segments: the decoder skips them too
            continue;
        }
        while (pos < n && b[pos] == 0xFF)
            ++pos;
        if (pos >= n)
            break;
        const uchar marker = b[pos++];
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8 ||
            (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD9 || pos + 2 > n)
            break;
        const int length = be16(b + pos);
        if (length < 2)
            break;
        const uchar *seg = b + pos + 2;
        const qsizetype segLength = std::min<qsizetype>(length - 2, n - pos - 2);
        const bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof && !out.frame && segLength >= 6) {
            out.frame = true;
            out.size = QSize(be16(seg + 3), be16(seg + 1));
            out.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA ||
                              marker == 0xCE || marker == 0xC5 || marker == 0xC7 ||
                              marker == 0xCD || marker == 0xCF;
            const int count = seg[5];
            for (int i = 0; i < count && 6 + 3 * i + 2 < segLength; ++i) {
                const uchar sampling = seg[6 + 3 * i + 1];
                out.components.push_back({std::max(1, sampling >> 4), std::max(1, sampling & 15)});
            }
        } else if (marker == 0xDA && out.frame && segLength >= 1) {
            out.scan = true;
            out.severalScans = seg[0] < out.components.size();
            return true;
        }
        pos += length;
    }
    return out.frame;
}

qint64 ceilDiv(qint64 a, qint64 b)
{
    return (a + b - 1) / b;
}

// Two sizes describe the same picture at different scales (within 1 %): a preview with bars
// added or cropped to another shape is no stand-in for the photo.
bool sameShape(QSize a, QSize b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const double ra = double(a.width()) / a.height();
    const double rb = double(b.width()) / b.height();
    return std::fabs(ra - rb) <= 0.01 * rb;
}

bool atLeast(QSize a, QSize b)
{
    return a.width() >= b.width() && a.height() >= b.height();
}

} // namespace

qint64 DecodeCost::bytesFor(QSize out) const
{
    return workBytes + qint64(std::max(0, out.width())) * std::max(0, out.height()) * 4;
}

DecodeCost decodeCost(const QByteArray &bytes)
{
    DecodeCost cost;
    JpegHeader h;
    if (readJpegHeader(bytes, h)) {
        cost.jpeg = true;
        if (!h.frame || h.size.isEmpty())
            return cost;
        cost.size = h.size;
        const qint64 w = h.size.width(), ht = h.size.height();
        // Without its scan header we do not know: count the coefficients.
        const bool wholeBuffer = h.progressive || h.severalScans || !h.scan;
        int hMax = 1, vMax = 1;
        for (const JpegHeader::Component &c : h.components) {
            hMax = std::max(hMax, c.h);
            vMax = std::max(vMax, c.v);
        }
        if (h.components.empty())
            h.components.push_back({1, 1});
        for (const JpegHeader::Component &c : h.components) {
            // Blocks of 8x8 coefficients of 2 bytes, padded to whole units of the sampling.
            const qint64 bw = ceilDiv(ceilDiv(ceilDiv(w * c.h, hMax), 8), c.h) * c.h;
            const qint64 bh = ceilDiv(ceilDiv(ceilDiv(ht * c.v, vMax), 8), c.v) * c.v;
            cost.workBytes += wholeBuffer ? bw * bh * 128 : bw * c.v * 2 * 128;
        }
        return cost;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    cost.size = reader.size();
    // Other formats: a second picture's worth for the decoder's own buffers.
    if (cost.size.isValid())
        cost.workBytes = qint64(cost.size.width()) * cost.size.height() * 4;
    return cost;
}

FileStamp FileStamp::of(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return stampOf(st);
}

QSize fitSize(QSize photoSize, QSize viewSize)
{
    if (photoSize.isEmpty() || viewSize.isEmpty())
        return photoSize;
    if (photoSize.width() <= viewSize.width() && photoSize.height() <= viewSize.height())
        return photoSize;
    const double scale = std::min(double(viewSize.width()) / photoSize.width(),
                                  double(viewSize.height()) / photoSize.height());
    return QSize(std::max(1, int(std::lround(photoSize.width() * scale))),
                 std::max(1, int(std::lround(photoSize.height() * scale))));
}

QSize reducedDecodeSize(QSize photoSize, QSize fit)
{
    if (photoSize.isEmpty() || fit.isEmpty())
        return {};
    // Only these reductions are fast in the decoder; 5/8 to 7/8 cost more than the full decode.
    // Whole pixels below the decoder's own rounding, so it picks exactly this reduction.
    for (int eighths : {1, 2, 4}) {
        const QSize s(photoSize.width() * eighths / 8, photoSize.height() * eighths / 8);
        if (!s.isEmpty() && atLeast(s, fit))
            return s;
    }
    return {};
}

bool PhotoEntry::previewFills(QSize viewSize) const
{
    return !preview.isNull() && photoSize.isValid() &&
           atLeast(preview.size(), fitSize(photoSize, viewSize));
}

QImage PhotoEntry::bestFitPicture(QSize viewSize) const
{
    if (!full.isNull())
        return full;
    const QSize fit = fitSize(photoSize, viewSize);
    if (!reduced.isNull() && atLeast(reduced.size(), fit))
        return reduced;
    if (previewFills(viewSize))
        return preview;
    return reduced.isNull() ? preview : reduced;
}

bool PhotoEntry::satisfies(PhotoNeed need, QSize viewSize) const
{
    if (failed())
        return true;
    switch (need) {
    case PhotoNeed::Full:
        return !full.isNull();
    case PhotoNeed::Reduced:
        return !full.isNull() ||
               (!reduced.isNull() && atLeast(reduced.size(), fitSize(photoSize, viewSize)));
    case PhotoNeed::FirstPicture:
        return satisfies(PhotoNeed::Reduced, viewSize) || previewFills(viewSize);
    }
    return false;
}

PhotoLoader::PhotoLoader(int threads, QObject *parent) : QObject(parent)
{
    // The decoding threads read metadata side by side.
    initPhotoMetaReader();
    if (QImageReader::allocationLimit() > 0 && QImageReader::allocationLimit() < kAllocationLimitMb)
        QImageReader::setAllocationLimit(kAllocationLimitMb);
    if (threads <= 0)
        threads = std::clamp(QThread::idealThreadCount(), 2, 4);
    m_threadCount = threads;
    m_runner = std::make_unique<TaskRunner>(threads);
}

PhotoLoader::~PhotoLoader()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_budgetFreed.notify_all();
    // Waits for the decodes under way (one waiting for room gives up); their results are not
    // delivered.
    m_runner.reset();
}

bool PhotoLoader::isRunning(const QString &path) const
{
    return std::any_of(m_running.begin(), m_running.end(),
                       [&](const RunningPtr &r) { return r->path == path; });
}

void PhotoLoader::startDecodes()
{
    if (m_stopping)
        return;
    // Queued photos that nobody decodes now, each counted once: one file is never decoded twice
    // at once, so a second job of a photo waits for the first.
    QSet<QString> paths;
    for (const Job &j : m_queue)
        if (!isRunning(j.path))
            paths.insert(j.path);
    const auto decodingOnThreads = std::count_if(
        m_running.begin(), m_running.end(), [](const RunningPtr &r) { return !r->onUiThread; });
    // Tasks started that have not taken their photo yet take these first.
    qsizetype missing = paths.size() - (m_tasks - qsizetype(decodingOnThreads));
    for (; missing > 0 && m_tasks < m_threadCount; --missing) {
        ++m_tasks;
        m_runner->start([this](TaskContext &ctx) { decodeNext(ctx); });
    }
}

void PhotoLoader::decodeNext(TaskContext &ctx)
{
    std::unique_lock lock(m_mutex);
    // The most urgent photo as the wants are when the task begins.
    const auto it = std::find_if(m_queue.begin(), m_queue.end(),
                                 [this](const Job &j) { return !isRunning(j.path); });
    if (m_stopping || it == m_queue.end()) {
        --m_tasks;
        return;
    }
    const Job job = *it;
    m_queue.erase(it);
    const RunningPtr run = std::make_shared<Running>(Running{job.path, job.need});
    m_running.push_back(run);
    lock.unlock();
    auto result = std::make_shared<Result>(runJob(job, run.get()));
    lock.lock();
    m_running.erase(std::find(m_running.begin(), m_running.end(), run));
    m_jobDone.notify_all();
    // Posted before the photo stops counting as pending: whoever sees no pending job and then
    // delivers finds its result.
    if (!result->cancelled && !run->cancelled)
        ctx.post([this, result] { accept(std::move(*result)); });
    --m_tasks;
    // Another job of the same photo may go now.
    startDecodes();
}

bool PhotoLoader::reserve(qint64 bytes, Running *run)
{
    std::unique_lock lock(m_mutex);
    if (!run->onUiThread) {
        // On a thread: wait until the decodes under way leave room; one runs whatever its size.
        m_budgetFreed.wait(lock, [&] {
            return m_stopping || run->cancelled || m_reservedBytes == 0 ||
                   m_reservedBytes + bytes <= kAheadBudgetBytes;
        });
        if (m_stopping || run->cancelled)
            return false;
        run->decoding = true;
    }
    // The UI thread's decode is the photo on show: it never waits, and the threads wait for it.
    m_reservedBytes += bytes;
    m_peakReservedBytes = std::max(m_peakReservedBytes, m_reservedBytes);
    const auto decodingNow =
        std::count_if(m_running.begin(), m_running.end(),
                      [&](const RunningPtr &r) { return r->path == run->path && r->decoding; });
    m_mostOfOneFile = std::max(m_mostOfOneFile, int(decodingNow));
    const auto onThreads =
        std::count_if(m_running.begin(), m_running.end(),
                      [](const RunningPtr &r) { return r->decoding && !r->onUiThread; });
    m_mostAtOnce = std::max(m_mostAtOnce, int(onThreads));
    return true;
}

void PhotoLoader::release(qint64 bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_reservedBytes -= bytes;
    }
    m_budgetFreed.notify_all();
}

PhotoLoader::Result PhotoLoader::runJob(const Job &job, Running *run)
{
    Result result;
    result.job = job;
    PhotoEntry &e = result.entry;
    e.path = job.path;

    PhotoFile file;
    if (!file.open(job.path, e.stamp, e.error))
        return result;
    // The header says what the decode will cost before anything large is read or decoded.
    QByteArray bytes;
    file.readInto(bytes, std::min(file.size(), kHeadBytes));
    DecodeCost cost = decodeCost(bytes);
    if (!cost.size.isValid() && bytes.size() < file.size()) {
        file.readInto(bytes, file.size() - bytes.size());
        cost = decodeCost(bytes);
    }
    e.photoSize = cost.size;
    if (cost.size.isValid() && file.size() + cost.bytesFor(cost.size) > kMaxDecodeBytes) {
        e.error = tooLargeText(cost.size);
        return result;
    }
    QSize reduceTo;
    if (job.need != PhotoNeed::Full && cost.jpeg)
        reduceTo = reducedDecodeSize(cost.size, fitSize(cost.size, job.viewSize));
    const qint64 budget = file.size() + cost.bytesFor(reduceTo.isValid() ? reduceTo : cost.size) +
                          (job.need == PhotoNeed::FirstPicture ? kMaxPreviewBytes : 0);
    if (!reserve(budget, run)) {
        result.cancelled = true;
        return result;
    }
    file.readInto(bytes, file.size() - bytes.size());
    e.meta = readPhotoMeta(bytes);

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    if (!e.photoSize.isValid())
        e.photoSize = reader.size();
    bool decode = true;
    if (job.need == PhotoNeed::FirstPicture && e.photoSize.isValid()) {
        if (const std::optional<EmbeddedPreview> p = largestJpegPreview(bytes)) {
            // A preview is a smaller picture of the photo; one that says otherwise, or would
            // cost more than a preview may, is not decoded.
            const DecodeCost pc = decodeCost(p->jpeg);
            if (pc.size.isValid() && sameShape(pc.size, e.photoSize) &&
                atLeast(e.photoSize, pc.size) && pc.bytesFor(pc.size) <= kMaxPreviewBytes) {
                QImage img;
                if (img.loadFromData(p->jpeg, "JPEG") && img.size() == pc.size)
                    e.preview = img;
            }
        }
        decode = !e.previewFills(job.viewSize);
    }
    if (decode) {
        if (reduceTo.isValid() && reader.format() == "jpeg")
            reader.setScaledSize(reduceTo);
        else
            reduceTo = QSize();
        const QImage img = reader.read();
        if (img.isNull())
            e.error = reader.errorString();
        else if (reduceTo.isValid())
            e.reduced = img;
        else
            e.full = img;
    }
    buffer.close();
    bytes.clear();
    release(budget);
    result.stale = FileStamp::of(job.path) != e.stamp;
    return result;
}

void PhotoLoader::deliverResults()
{
    m_runner->deliver();
}

void PhotoLoader::accept(Result &&result)
{
    const QString path = result.job.path;
    // A decode of a photo no longer wanted (the list changed, the user went elsewhere) or of a
    // file that changed meanwhile is thrown away.
    if (result.stale || !isWanted(path))
        return;
    merge(std::move(result), true);
    emit photoDecoded(path);
}

void PhotoLoader::merge(Result &&result, bool wanted)
{
    if (!wanted)
        return;
    PhotoEntry &in = result.entry;
    const PhotoEntryPtr old = m_entries.value(in.path);
    auto e = std::make_shared<PhotoEntry>();
    if (old && old->stamp == in.stamp) {
        *e = *old;
        e->meta = in.meta;
        if (in.photoSize.isValid())
            e->photoSize = in.photoSize;
        if (!in.preview.isNull())
            e->preview = in.preview;
        if (!in.reduced.isNull())
            e->reduced = in.reduced;
        if (!in.full.isNull())
            e->full = in.full;
        if (!in.error.isEmpty())
            e->error = in.error;
    } else {
        *e = std::move(in);
    }
    m_entries.insert(e->path, e);
}

PhotoEntryPtr PhotoLoader::validEntry(const QString &path)
{
    const PhotoEntryPtr e = m_entries.value(path);
    if (!e)
        return nullptr;
    if (FileStamp::of(path) != e->stamp || !e->stamp.exists) {
        m_entries.remove(path);
        return nullptr;
    }
    return e;
}

PhotoEntryPtr PhotoLoader::cached(const QString &path)
{
    deliverResults();
    return validEntry(path);
}

PhotoEntryPtr PhotoLoader::obtain(const QString &path, PhotoNeed need, QSize viewSize)
{
    deliverResults();
    std::unique_lock lock(m_mutex);
    // Decoded here: a queued decode of the same photo would only repeat it.
    m_queue.erase(
        std::remove_if(m_queue.begin(), m_queue.end(),
                       [&](const Job &j) { return j.path == path && int(j.need) <= int(need); }),
        m_queue.end());
    for (;;) {
        lock.unlock();
        deliverResults();
        if (PhotoEntryPtr e = validEntry(path); e && e->satisfies(need, viewSize))
            return e;
        lock.lock();
        if (!isRunning(path))
            break;
        // A thread has the photo. Never two decodes of one file at once: one that has not
        // started decoding is called off, one that has is waited for (it fits the budget).
        for (const RunningPtr &r : m_running)
            if (r->path == path && !r->decoding)
                r->cancelled = true;
        m_budgetFreed.notify_all();
        m_jobDone.wait(lock, [&] { return !isRunning(path); });
    }
    const RunningPtr self = std::make_shared<Running>(Running{path, need, true, false, true});
    m_running.push_back(self);
    lock.unlock();
    Result result = runJob({path, need, viewSize}, self.get());
    lock.lock();
    m_running.erase(std::find(m_running.begin(), m_running.end(), self));
    startDecodes();
    lock.unlock();
    // The photo asked for is shown as read, even when the file changed meanwhile; its stamp
    // from before the read makes the next look at it read it again.
    merge(std::move(result), true);
    return m_entries.value(path);
}

bool PhotoLoader::isWanted(const QString &path) const
{
    return std::any_of(m_wants.begin(), m_wants.end(),
                       [&](const PhotoWant &w) { return w.path == path; });
}

void PhotoLoader::setWants(std::vector<PhotoWant> wants, QSize viewSize)
{
    deliverResults();
    m_wants = std::move(wants);
    m_viewSize = viewSize;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (isWanted(it.key()))
            ++it;
        else
            it = m_entries.erase(it);
    }
    refillQueue();
}

void PhotoLoader::forget(const QString &path)
{
    m_entries.remove(path);
    std::lock_guard lock(m_mutex);
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                 [&](const Job &j) { return j.path == path; }),
                  m_queue.end());
}

void PhotoLoader::refillQueue()
{
    std::deque<Job> queue;
    std::lock_guard lock(m_mutex);
    for (const PhotoWant &w : m_wants) {
        if (w.keepOnly)
            continue;
        const PhotoEntryPtr e = m_entries.value(w.path);
        if (e && e->satisfies(w.need, m_viewSize))
            continue;
        const auto same = [&](const Job &j) { return j.path == w.path && j.need == w.need; };
        if (std::any_of(m_running.begin(), m_running.end(),
                        [&](const RunningPtr &r) {
                            return same({r->path, r->need, {}});
                        }) ||
            std::any_of(queue.begin(), queue.end(), same))
            continue;
        queue.push_back({w.path, w.need, m_viewSize});
    }
    m_queue = std::move(queue);
    // A thread still waiting for room for a photo no longer wanted gives it up.
    for (const RunningPtr &r : m_running)
        if (!r->decoding && !isWanted(r->path))
            r->cancelled = true;
    m_budgetFreed.notify_all();
    startDecodes();
}

int PhotoLoader::pendingJobs()
{
    std::lock_guard lock(m_mutex);
    return int(m_queue.size() + m_running.size());
}

qint64 PhotoLoader::peakDecodeBytes()
{
    std::lock_guard lock(m_mutex);
    return m_peakReservedBytes;
}

int PhotoLoader::mostDecodesOfOneFile()
{
    std::lock_guard lock(m_mutex);
    return m_mostOfOneFile;
}

int PhotoLoader::mostDecodesAtOnce()
{
    std::lock_guard lock(m_mutex);
    return m_mostAtOnce;
}

void PhotoLoader::resetPeakDecodeBytes()
{
    std::lock_guard lock(m_mutex);
    m_peakReservedBytes = m_reservedBytes;
}
