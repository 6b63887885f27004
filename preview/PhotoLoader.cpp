#include "preview/PhotoLoader.h"

#include "metadata/PhotoPreview.h"

#include <algorithm>
#include <cmath>
#include <pthread.h>
#include <QFile>
#include <QImageReader>
#include <QThread>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Qt refuses by default to decode pictures above 128 MB; a 48-megapixel photo needs 192 MB.
constexpr int kAllocationLimitMb = 1024;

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

// Whether the result of a decode for `running` will also do for `need`, so that waiting for it
// is better than decoding again.
bool mayCover(PhotoNeed running, PhotoNeed need)
{
    switch (need) {
    case PhotoNeed::Full:
        return running == PhotoNeed::Full;
    case PhotoNeed::Reduced:
        return true;
    case PhotoNeed::FirstPicture:
        // A full decode takes long; the preview or a reduced decode here is sooner.
        return running != PhotoNeed::Full;
    }
    return false;
}

} // namespace

FileStamp FileStamp::of(const QString &path)
{
    FileStamp s;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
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
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { threadMain(); });
}

PhotoLoader::~PhotoLoader()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_jobReady.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

void PhotoLoader::threadMain()
{
    pthread_setname_np(pthread_self(), "zor-photo");
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_jobReady.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            return;
        const Job job = m_queue.front();
        m_queue.pop_front();
        m_running.push_back(job);
        lock.unlock();
        Result result = runJob(job);
        lock.lock();
        const auto it = std::find_if(m_running.begin(), m_running.end(), [&](const Job &j) {
            return j.path == job.path && j.need == job.need;
        });
        if (it != m_running.end())
            m_running.erase(it);
        m_results.push_back(std::move(result));
        const bool post = !m_collectPosted;
        m_collectPosted = true;
        m_jobDone.notify_all();
        if (post)
            QMetaObject::invokeMethod(this, &PhotoLoader::collectResults, Qt::QueuedConnection);
    }
}

PhotoLoader::Result PhotoLoader::runJob(const Job &job)
{
    Result result;
    result.job = job;
    PhotoEntry &e = result.entry;
    e.path = job.path;
    e.stamp = FileStamp::of(job.path);
    e.meta = readPhotoMeta(job.path);

    QImageReader reader(job.path);
    reader.setAutoTransform(false);
    e.photoSize = reader.size();
    bool decode = true;
    if (job.need == PhotoNeed::FirstPicture && e.photoSize.isValid()) {
        if (const std::optional<EmbeddedPreview> p = largestJpegPreview(job.path)) {
            QImage img;
            if (img.loadFromData(p->jpeg, "JPEG") && sameShape(img.size(), e.photoSize))
                e.preview = img;
        }
        decode = !e.previewFills(job.viewSize);
    }
    if (decode) {
        QSize reduceTo;
        if (job.need != PhotoNeed::Full && reader.format() == "jpeg")
            reduceTo = reducedDecodeSize(e.photoSize, fitSize(e.photoSize, job.viewSize));
        if (reduceTo.isValid())
            reader.setScaledSize(reduceTo);
        const QImage img = reader.read();
        if (img.isNull())
            e.error = reader.errorString();
        else if (reduceTo.isValid())
            e.reduced = img;
        else
            e.full = img;
    }
    result.stale = FileStamp::of(job.path) != e.stamp;
    return result;
}

void PhotoLoader::collectResults()
{
    std::vector<Result> results;
    {
        std::lock_guard lock(m_mutex);
        results.swap(m_results);
        m_collectPosted = false;
    }
    for (Result &r : results) {
        const QString path = r.job.path;
        // A decode of a photo no longer wanted (the list changed, the user went elsewhere) or of
        // a file that changed meanwhile is thrown away.
        if (r.stale || !isWanted(path))
            continue;
        merge(std::move(r), true);
        emit photoDecoded(path);
    }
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
    collectResults();
    return validEntry(path);
}

PhotoEntryPtr PhotoLoader::obtain(const QString &path, PhotoNeed need, QSize viewSize)
{
    collectResults();
    for (int round = 0; round < 2; ++round) {
        if (PhotoEntryPtr e = validEntry(path); e && e->satisfies(need, viewSize))
            return e;
        std::unique_lock lock(m_mutex);
        const auto busy = [&] {
            return std::any_of(m_running.begin(), m_running.end(), [&](const Job &j) {
                return j.path == path && mayCover(j.need, need);
            });
        };
        if (!busy())
            break;
        m_jobDone.wait(lock, [&] { return !busy(); });
        lock.unlock();
        collectResults();
    }
    {
        // Decoded here: a queued decode of the same photo would only repeat it.
        std::lock_guard lock(m_mutex);
        m_queue.erase(std::remove_if(
                          m_queue.begin(), m_queue.end(),
                          [&](const Job &j) { return j.path == path && int(j.need) <= int(need); }),
                      m_queue.end());
    }
    Result result = runJob({path, need, viewSize});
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
    collectResults();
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
        if (std::any_of(m_running.begin(), m_running.end(), same) ||
            std::any_of(queue.begin(), queue.end(), same))
            continue;
        queue.push_back({w.path, w.need, m_viewSize});
    }
    m_queue = std::move(queue);
    if (!m_queue.empty())
        m_jobReady.notify_all();
}

int PhotoLoader::pendingJobs()
{
    std::lock_guard lock(m_mutex);
    return int(m_queue.size() + m_running.size());
}
