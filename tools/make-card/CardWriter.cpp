/*
 * Writes a planned card to disk and then describes it in a manifest. writeCard creates the
 * folders, writes the photos across several threads, and then writes the videos one after another.
 * Each video reuses a single clip per container kind, padded out to a fixed size. Once everything
 * is written, the files are measured on disk and the sizes and stub flags are stored in the plan's
 * entries before the manifest is saved. The plan is shared state: writeVideos and summaryOf both
 * add fields to its entries, so the manifest has to come last.
 */
#include "CardWriter.h"

#include "CardRandom.h"
#include "ClipMaker.h"
#include "PhotoMaker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#ifdef Q_OS_WIN
#define NOMINMAX
#include <windows.h>
#endif

namespace {

// The padding pattern: large enough that a copy cannot lean on repeats, small enough to make
// at once.
constexpr qsizetype kPatternBytes = 4 << 20;

// Big-endian bytes of v, as MP4 box headers need; for example, 8 gives 00 00 00 08.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (24 - 8 * i)) & 0xFF);
    return b;
}

// Flushes first so that no buffered write lands after the time is set and moves it again; the
// access time is set to the same moment as the modification time.
bool setWriteTime(QFile &f, qint64 mtime, QString &error)
{
    const QDateTime t = QDateTime::fromSecsSinceEpoch(mtime);
    if (!f.flush() || !f.setFileTime(t, QFileDevice::FileModificationTime) ||
        !f.setFileTime(t, QFileDevice::FileAccessTime)) {
        error = QStringLiteral("cannot set the time of %1: %2").arg(f.fileName(), f.errorString());
        return false;
    }
    return true;
}

// Truncates any existing file, and a short write counts as a failure; an empty array gives a
// 0-byte file.
bool writeFile(const QString &path, const QByteArray &bytes, qint64 mtime, QString &error)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return setWriteTime(f, mtime, error);
}

// The head, then a top-level 'free' box (which players skip) up to exactly total bytes; its
// content is the pattern from offset on, zeros, or a hole.
bool writePaddedVideo(const QString &path, const QByteArray &head, qint64 total, Padding padding,
                      const QByteArray &pattern, qint64 offset, qint64 mtime, QString &error)
{
    QFile f(path);
    const auto failed = [&] {
        error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    };
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) ||
        f.write(head) != head.size())
        return failed();
    // A total of 0 or less means no size target, so only the head is written; pad is everything
    // after the head, box header included.
    const qint64 pad = total > 0 ? total - head.size() : 0;
    if (pad > 0) {
        // From 4 GiB on the box needs its 64-bit size field.
        const bool large = pad > qint64(0xFFFFFFFF);
        // A box's size counts its own header, so header plus content fills exactly pad bytes. The
        // 16-byte form puts 1 in the size field, then the 64-bit size; for example, pad 5368709120
        // splits into 1 and 1073741824.
        const QByteArray box =
            large ? be32(1) + "free" + be32(quint32(quint64(pad) >> 32)) + be32(quint32(pad))
                  : be32(quint32(pad)) + "free";
        if (f.write(box) != box.size())
            return failed();
        qint64 left = pad - box.size();
        // Resizing to total leaves the box content as a hole, which reads back as zeros.
        if (padding == Padding::Sparse) {
            if (!f.resize(total))
                return failed();
        } else {
            const QByteArray zeros =
                padding == Padding::Zeros ? QByteArray(kPatternBytes, '\0') : QByteArray();
            const QByteArray &src = padding == Padding::Zeros ? zeros : pattern;
            // Starting at offset modulo the pattern size gives each file a different run of bytes.
            // For example, offset 5 MiB in a 4 MiB pattern starts at 1 MiB, so 10 MiB of content
            // is written as 3, 4 and 3 MiB, since at returns to 0 after the first chunk.
            qint64 at = padding == Padding::Zeros ? 0 : offset % src.size();
            while (left > 0) {
                const qint64 n = std::min(left, qint64(src.size()) - at);
                if (f.write(src.constData() + at, n) != n)
                    return failed();
                left -= n;
                at = 0;
            }
        }
    }
    return setWriteTime(f, mtime, error);
}

void markHidden(const QString &path)
{
#ifdef Q_OS_WIN
    // A leading dot hides nothing there.
    const std::wstring p = QDir::toNativeSeparators(path).toStdWString();
    // If the attributes cannot be read, the folder stays as it is; otherwise the other attributes
    // are kept.
    const DWORD a = GetFileAttributesW(p.c_str());
    if (a != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(p.c_str(), a | FILE_ATTRIBUTE_HIDDEN);
#else
    Q_UNUSED(path);
#endif
}

// The current local offset as "+hhmm" or "-hhmm"; for example, -18000 s gives 300 min and so
// "-0500", and 19800 s gives "+0530".
QString utcOffsetText()
{
    const int secs = QDateTime::currentDateTime().offsetFromUtc();
    const int a = std::abs(secs) / 60;
    return QStringLiteral("%1%2%3")
        .arg(secs < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        .arg(a / 60, 2, 10, QLatin1Char('0'))
        .arg(a % 60, 2, 10, QLatin1Char('0'));
}

// Each thread takes the next photo index from the shared counter until the list runs out. On the
// first failure, only that thread stores its message, and the others stop before starting another
// photo. The calling thread also works, so it starts min(jobs, photos) - 1 helpers; with no
// helpers, it writes every photo itself.
bool writePhotos(const CardOptions &o, const CardPlan &plan, QString &error)
{
    const PhotoLook look{o.photoSize, o.noise, o.quality, o.previewSize()};
    const QString root = o.out + u'/';
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    const auto work = [&] {
        for (size_t i = next++; i < plan.photos.size() && !failed; i = next++) {
            const PhotoJob &job = plan.photos[i];
            QString why;
            const QByteArray bytes = makePhoto(job, look, why);
            // makePhoto reports failure by returning no bytes, with its reason in why.
            if (bytes.isEmpty() || !writeFile(root + job.relPath, bytes, job.mtime, why)) {
                const std::lock_guard<std::mutex> lock(errorLock);
                if (!failed.exchange(true))
                    error = why;
                return;
            }
        }
    };
    std::vector<std::thread> helpers;
    const size_t threads = std::min<size_t>(size_t(o.jobs), plan.photos.size());
    for (size_t k = 1; k < threads; ++k)
        helpers.emplace_back(work);
    work();
    for (std::thread &t : helpers)
        t.join();
    return !failed;
}

// The first pass builds one clip per container kind, skipping 0-byte files, and checks that the
// target size is reachable. For example, --video-bytes 1000 with a 995-byte clip leaves 5 bytes,
// which is too few for a box header.
bool writeVideos(const CardOptions &o, CardPlan &plan, QStringList &notes, QString &error)
{
    std::map<QString, Clip> clips;
    for (const VideoJob &v : plan.videos) {
        if (v.empty || clips.count(v.clipKind))
            continue;
        Clip clip;
        QString note;
        if (!makeClip(v.clipKind, o, clip, note, error))
            return false;
        // The same note from several clips is listed once.
        if (!note.isEmpty() && !notes.contains(note))
            notes << note;
        if (o.videoBytes > 0) {
            const qint64 pad = o.videoBytes - clip.bytes.size();
            // The smallest box is its 8-byte header.
            if (pad < 0 || (pad > 0 && pad < 8)) {
                error = QStringLiteral("--video-bytes %1 cannot be reached from a %2 clip of %3 "
                                       "bytes (0 or at least 8 bytes more are needed)")
                            .arg(o.videoBytes)
                            .arg(v.clipKind)
                            .arg(clip.bytes.size());
                return false;
            }
        }
        clips.emplace(v.clipKind, clip);
    }
    QByteArray pattern;
    if (o.videoBytes > 0 && o.padding == Padding::Random && !plan.videos.empty()) {
        // Incompressible and different from any other seed's.
        CardRandom rng(o.seed ^ 0x7061646469ull);
        pattern.resize(kPatternBytes);
        // Fills 8 bytes from each next() result, low byte first, so one seed always gives the same
        // pattern.
        for (qsizetype i = 0; i < pattern.size(); i += 8) {
            const uint64_t r = rng.next();
            for (int b = 0; b < 8 && i + b < pattern.size(); ++b)
                pattern[i + b] = char((r >> (8 * b)) & 0xFF);
        }
    }
    const QString root = o.out + u'/';
    // Videos are written in plan order on this thread only, each with its sidecar.
    for (const VideoJob &v : plan.videos) {
        bool ok = false;
        if (v.empty) {
            ok = writeFile(root + v.relPath, {}, v.mtime, error);
        } else {
            const Clip &clip = clips.at(v.clipKind);
            QByteArray withRecord;
            if (v.recordInClip) {
                if (clip.stub) {
                    error =
                        QStringLiteral("a record inside the clip needs a real clip, not a stub");
                    return false;
                }
                // The record is embedded into a copy, so the shared clip stays unchanged for the
                // other jobs.
                if (!embedRecord(clip.bytes, v.clipKind, v.clipRecord, o, withRecord, error))
                    return false;
                // The record makes the head larger, so the size check is repeated; a negative
                // difference fails here too.
                if (o.videoBytes > 0 && o.videoBytes - withRecord.size() < 8 &&
                    o.videoBytes != withRecord.size()) {
                    error = QStringLiteral("--video-bytes %1 is too small for %2 with its record")
                                .arg(o.videoBytes)
                                .arg(v.relPath);
                    return false;
                }
            }
            ok =
                writePaddedVideo(root + v.relPath, v.recordInClip ? withRecord : clip.bytes,
                                 o.videoBytes, o.padding, pattern, v.paddingOffset, v.mtime, error);
            // summaryOf counts this flag as a stub video.
            plan.entries[size_t(v.entry)].insert(QStringLiteral("stub"), clip.stub);
        }
        if (!ok)
            return false;
        // The sidecar gets the video's time and is written only after the video succeeds.
        if (!v.srtRelPath.isEmpty() && !writeFile(root + v.srtRelPath, v.srtText, v.mtime, error))
            return false;
    }
    return true;
}

// Sizes are read back from disk and stored in each entry as "bytes", so the summary shows what was
// actually written, with a sparse file at its full length. Subtitle entries count towards files
// and bytes only; any type other than photo or srt counts as a video. A key shared by several
// listed files adds one to listed_unique_keys but each file adds one to listed.
QJsonObject summaryOf(const CardOptions &o, CardPlan &plan)
{
    int photos = 0, videos = 0, listed = 0, stubs = 0;
    qint64 bytes = 0;
    QSet<QString> keys;
    for (QJsonObject &e : plan.entries) {
        const qint64 size =
            QFileInfo(o.out + u'/' + e.value(QStringLiteral("path")).toString()).size();
        e.insert(QStringLiteral("bytes"), double(size));
        bytes += size;
        const QString type = e.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("srt"))
            continue;
        ++(type == QLatin1String("photo") ? photos : videos);
        if (e.value(QStringLiteral("stub")).toBool())
            ++stubs;
        if (e.value(QStringLiteral("listed")).toBool()) {
            ++listed;
            keys.insert(e.value(QStringLiteral("key")).toString());
        }
    }
    QJsonObject s;
    s.insert(QStringLiteral("files"), int(plan.entries.size()));
    s.insert(QStringLiteral("photos"), photos);
    s.insert(QStringLiteral("videos"), videos);
    s.insert(QStringLiteral("listed"), listed);
    s.insert(QStringLiteral("listed_unique_keys"), int(keys.size()));
    s.insert(QStringLiteral("bytes"), double(bytes));
    s.insert(QStringLiteral("stub_videos"), stubs);
    s.insert(QStringLiteral("tz"), utcOffsetText());
    return s;
}

// One file a line, so that a reader can also take the manifest apart with line tools.
bool writeManifest(const CardOptions &o, const CardPlan &plan, const QJsonObject &summary,
                   QString &error)
{
    const auto compact = [](const QJsonObject &obj) {
        return QJsonDocument(obj).toJson(QJsonDocument::Compact);
    };
    // Built by hand so that each entry sits on its own line, and a comma follows every entry
    // except the last.
    QByteArray text = "{\"summary\": " + compact(summary) +
                      ", \"options\": " + compact(o.toJson()) + ", \"files\": [\n";
    for (size_t i = 0; i < plan.entries.size(); ++i)
        text += compact(plan.entries[i]) + (i + 1 < plan.entries.size() ? ",\n" : "\n");
    text += "]}\n";
    QDir().mkpath(QFileInfo(o.manifest).absolutePath());
    // QSaveFile replaces the manifest only on commit, so a failed write leaves no partial file.
    QSaveFile f(o.manifest);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(o.manifest, f.errorString());
        return false;
    }
    return true;
}

} // namespace

// Folders must exist before any file is written. The photo maker is set up only when there are
// photos. The summary runs after the videos because it reads file sizes and the stub flags that
// writeVideos adds, and the manifest then carries both.
bool writeCard(const CardOptions &o, CardPlan &plan, QJsonObject &summary, QStringList &notes,
               QString &error)
{
    if (!QDir().mkpath(o.out)) {
        error = QStringLiteral("cannot create %1").arg(o.out);
        return false;
    }
    for (const QString &folder : plan.folders) {
        if (!QDir().mkpath(o.out + u'/' + folder)) {
            error = QStringLiteral("cannot create %1/%2").arg(o.out, folder);
            return false;
        }
    }
    if (!plan.hiddenFolder.isEmpty())
        markHidden(o.out + u'/' + plan.hiddenFolder);
    if (!plan.photos.empty() && !initPhotoMaker(error))
        return false;
    if (!writePhotos(o, plan, error) || !writeVideos(o, plan, notes, error))
        return false;
    summary = summaryOf(o, plan);
    return writeManifest(o, plan, summary, error);
}
