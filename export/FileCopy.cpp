#include "export/FileCopy.h"
#include "export/FileCopy_p.h"
#include "export/FileCopySystem_p.h"
#include "export/JobThreads_p.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <QByteArray>
#include <QDir>

using namespace Qt::Literals::StringLiterals;

namespace exportfs {

const QString kIsLink = u"是符号链接"_s;
const QString kIsFolder = u"是文件夹"_s;
const QString kNotAFile = u"不是普通文件"_s;

namespace {

// A file up to this long is compared from one read of the whole file.
constexpr qint64 kSmallProbeBytes = 4096;
// Temporary names tried beside one target (another export may be writing the first ones).
constexpr int kTempAttempts = 100;
// Chunks from this size on are sent to the disk as soon as they are copied.
constexpr qint64 kWritebackMinBytes = 1 << 20;
// Bytes compared per step when two whole files are compared.
constexpr qint64 kCompareBlock = 1 << 20;

struct FreeBytes
{
    void operator()(char *p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<char, FreeBytes>;

// A chunk and the bytes carried ahead of it, with room to spare for a whole block.
constexpr size_t kDirectCapacity =
    size_t((kExportChunkBytes + 2 * kDirectAlign - 1) / kDirectAlign * kDirectAlign);

} // namespace

struct CopyKit::Parts
{
    std::array<AlignedBytes, 2> buffers;
    exportjob::Helper reader;
};

CopyKit::CopyKit() = default;

CopyKit::~CopyKit() = default;

CopyKit::Parts *CopyKit::parts()
{
    if (!m_parts) {
        auto parts = std::make_unique<Parts>();
        for (AlignedBytes &b : parts->buffers) {
            b.reset(static_cast<char *>(std::aligned_alloc(size_t(kDirectAlign), kDirectCapacity)));
            if (!b)
                return nullptr;
        }
        m_parts = std::move(parts);
    }
    return m_parts.get();
}

namespace {

// A long copy written past the page cache, its next chunk read on a helper thread while this one
// goes to the disk. Copying into the cache costs the processor about as much time as the disk
// takes to write, the cache is then written back in small pieces, and the flush before the copy
// is named waits for all of it; written straight from our memory, the disk takes the file at its
// own speed while the source is read, and the flush finds almost nothing left. Such writes must
// end on whole blocks: what a chunk has past its last whole block goes ahead of the next chunk,
// and the file's last bytes go through the cache.
class DirectCopy
{
public:
    explicit DirectCopy(CopyKit::Parts &parts) : m_parts(parts) {}
    DirectCopy(const DirectCopy &) = delete;
    DirectCopy &operator=(const DirectCopy &) = delete;
    ~DirectCopy() { settle(); }

    // Starts reading the first chunk; the target already writes past the cache.
    void begin(RawFile &in, qint64 length)
    {
        m_length = length;
        readAhead(in, 0, std::min(kExportChunkBytes, length));
    }

    bool move(RawFile &in, const QString &src, RawFile &out, const QString &dst, qint64 pos,
              qint64 n, QString *error)
    {
        settle();
        if (!m_readOk) {
            *error = u"读取源文件 %1 失败: %2"_s.arg(native(src), in.errorString());
            return false;
        }
        const char *bytes = m_parts.buffers[m_current].get();
        const qint64 held = m_carry[m_current] + n;
        const qint64 at = pos - m_carry[m_current]; // where the buffer's first byte goes
        const qint64 whole = held / kDirectAlign * kDirectAlign;
        const bool last = pos + n == m_length;
        if (!last) {
            m_current = 1 - m_current;
            m_carry[m_current] = held - whole;
            std::memcpy(m_parts.buffers[m_current].get(), bytes + whole,
                        size_t(m_carry[m_current]));
            readAhead(in, pos + n, std::min(kExportChunkBytes, m_length - pos - n));
        }
        bool ok = whole == 0 || out.writeAt(bytes, whole, at);
        // Refused after all (some file systems decide per file): through the cache from here
        // on; a disk that is full or failing fails that way too.
        if (!ok && out.writePastCache(false))
            ok = out.writeAt(bytes, whole, at);
        if (ok && last && held > whole)
            ok = out.writePastCache(false) && out.writeAt(bytes + whole, held - whole, at + whole);
        if (!ok)
            *error = u"写入目标文件 %1 失败: %2"_s.arg(native(dst), out.errorString());
        return ok;
    }

    // Waits for the read under way: the source may be closed after it.
    void settle()
    {
        if (m_reading)
            m_parts.reader.wait();
        m_reading = false;
    }

private:
    // Reads n bytes at pos behind the carried ones of the current buffer.
    void readAhead(RawFile &in, qint64 pos, qint64 n)
    {
        char *to = m_parts.buffers[m_current].get() + m_carry[m_current];
        m_reading = true;
        m_parts.reader.post([this, &in, to, pos, n] { m_readOk = in.readAt(to, n, pos); });
    }

    CopyKit::Parts &m_parts;
    std::array<qint64, 2> m_carry{};
    int m_current = 0;
    qint64 m_length = 0;
    bool m_readOk = true;
    bool m_reading = false;
};

// Moves bytes between the current positions of two files: in the kernel where it can, else by
// reading and writing; a long copy past the page cache where the target takes it.
class Mover
{
public:
    // A copy of length bytes that goes past the page cache from its first byte on; false where
    // the target does not take it.
    bool beginPastCache(RawFile &in, RawFile &out, qint64 length, CopyKit &kit)
    {
        if (!out.writePastCache(true))
            return false;
        CopyKit::Parts *parts = kit.parts();
        if (!parts) {
            out.writePastCache(false);
            return false;
        }
        m_direct = std::make_unique<DirectCopy>(*parts);
        m_direct->begin(in, length);
        return true;
    }

    // Waits for what a helper still does with the files.
    void settle()
    {
        if (m_direct)
            m_direct->settle();
    }

    // n bytes from in to out; pos is where both stand. On failure *error names the file(s).
    bool move(RawFile &in, const QString &src, RawFile &out, const QString &dst, qint64 pos,
              qint64 n, QString *error)
    {
        if (m_direct)
            return m_direct->move(in, src, out, dst, pos, n, error);
        while (n > 0) {
            qint64 put = 0;
            switch (m_kernel.move(in, out, pos, n, &put)) {
            case KernelCopy::Moved:
                pos += put;
                n -= put;
                continue;
            case KernelCopy::TargetFailed:
                *error = u"写入目标文件 %1 失败: %2"_s.arg(native(dst), out.errorString());
                return false;
            case KernelCopy::SourceFailed:
                *error =
                    u"复制 %1 到 %2 失败: %3"_s.arg(native(src), native(dst), in.errorString());
                return false;
            case KernelCopy::NotOffered:
                break;
            }
            if (m_buffer.isEmpty())
                m_buffer.resize(qsizetype(kExportChunkBytes));
            const qint64 piece = std::min(n, qint64(m_buffer.size()));
            if (!in.read(m_buffer.data(), piece)) {
                *error = u"读取源文件 %1 失败: %2"_s.arg(native(src), in.errorString());
                return false;
            }
            if (!out.write(m_buffer.constData(), piece)) {
                *error = u"写入目标文件 %1 失败: %2"_s.arg(native(dst), out.errorString());
                return false;
            }
            pos += piece;
            n -= piece;
        }
        return true;
    }

private:
    KernelCopy m_kernel;
    QByteArray m_buffer;
    std::unique_ptr<DirectCopy> m_direct;
};

// copyWithProgress: each status at once, the stop asked before each chunk; the last chunk's
// percentage once the copy has its name.
class PlainProgress : public CopyProgress
{
public:
    PlainProgress(const std::function<void(const QString &)> &status,
                  const std::function<bool()> &stopRequested)
        : m_status(status), m_stop(stopRequested)
    {
    }
    void started() override { m_status(u"0"_s); }
    bool stopBefore(bool) override { return m_stop(); }
    void chunkDone(int percent) override
    {
        if (percent < 100)
            m_status(QString::number(percent));
    }

private:
    const std::function<void(const QString &)> &m_status;
    const std::function<bool()> &m_stop;
};

// The copy from two open files into out, which is written under outPath and shown as dst.
// Stopped and Failed close both and delete outPath.
CopyResult copyOpen(RawFile &in, const FileStat &st, const QString &src, RawFile &out,
                    const QString &outPath, const QString &dst, CopyProgress &progress,
                    CopyKit &kit)
{
    Mover mover;
    auto abandon = [&](CopyOutcome outcome, const QString &error) {
        mover.settle();
        in.close();
        out.close();
        QFile::remove(outPath);
        return CopyResult{outcome, error};
    };
    const qint64 length = st.size;
    // A copy of one step gets its length from that step; a longer one has it reserved first.
    if (length > kExportChunkBytes && !out.resize(length))
        return abandon(CopyOutcome::Failed,
                       u"无法为目标文件 %1 分配空间: %2"_s.arg(native(dst), out.errorString()));
    progress.started();
    if (length > kExportChunkBytes)
        in.adviseSequential();
    const bool pastCache = length > kExportChunkBytes && mover.beginPastCache(in, out, length, kit);

    qint64 done = 0;
    for (bool first = true; done < length; first = false) {
        if (progress.stopBefore(first))
            return abandon(CopyOutcome::Stopped, {});
        const qint64 n = std::min(kExportChunkBytes, length - done);
        QString error;
        const bool moved = mover.move(in, src, out, dst, done, n, &error);
        if (progress.stopAfter())
            return abandon(CopyOutcome::Stopped, {});
        if (!moved)
            return abandon(CopyOutcome::Failed, error);
        // The disk writes this chunk while the next one is copied: the flush at the end
        // then waits for little more than the last chunk. Small files are left to the
        // batch's one flush, which writes them together.
        if (n >= kWritebackMinBytes && !pastCache)
            out.startWriteback(done, n);
        done += n;
        progress.chunkDone(int(done * 100 / length));
    }
    in.close();
    // The copy keeps the source's time, as the platform's copy does. Without it the copy is
    // still right: the next export then compares it whole once more.
    out.setModified(st.mtimeNs);
    return {CopyOutcome::Copied, {}};
}

} // namespace

// ---- Comparing

Probe probe(const QString &path, bool noFollow)
{
    RawFile f;
    if (!f.openRead(path, noFollow))
        return {std::nullopt, f.missing(), f.missing() ? QString() : f.errorString()};
    FileStat st;
    if (!f.statRegular(&st))
        return {std::nullopt, false, f.errorString()};
    QuickSig sig;
    sig.size = st.size;
    sig.mtimeNs = st.mtimeNs;
    const qint64 n = std::min(kQuickBytes, sig.size);
    if (sig.size <= kSmallProbeBytes) {
        // Head and tail from one read.
        std::array<char, kSmallProbeBytes> all;
        if (!f.readAt(all.data(), sig.size, 0))
            return {std::nullopt, false, f.errorString()};
        std::copy_n(all.data(), n, sig.head.data());
        std::copy_n(all.data() + sig.size - n, n, sig.tail.data());
        return {sig, false, {}};
    }
    if (!f.readAt(sig.head.data(), n, 0) || !f.readAt(sig.tail.data(), n, sig.size - n))
        return {std::nullopt, false, f.errorString()};
    return {sig, false, {}};
}

Verdict compareWhole(const QString &a, const QString &b, const StopFn &stop)
{
    RawFile fa, fb;
    FileStat sa, sb;
    if (!fa.openRead(a, true) || !fb.openRead(b, true) || !fa.statRegular(&sa) ||
        !fb.statRegular(&sb) || sa.size != sb.size)
        return Verdict::Different;
    fa.adviseSequential();
    fb.adviseSequential();
    std::vector<char> ba(size_t(std::min(kCompareBlock, sa.size))), bb(ba.size());
    for (qint64 pos = 0; pos < sa.size;) {
        if (stop && stop())
            return Verdict::Stopped;
        const qint64 n = std::min(kCompareBlock, sa.size - pos);
        if (!fa.readAt(ba.data(), n, pos) || !fb.readAt(bb.data(), n, pos) ||
            std::memcmp(ba.data(), bb.data(), size_t(n)) != 0)
            return Verdict::Different;
        pos += n;
    }
    return Verdict::Same;
}

Verdict judge(const QString &src, const QuickSig &s, const QString &dst, const QuickSig &d,
              const StopFn *stop)
{
    if (!s.sameEnds(d))
        return Verdict::Different;
    if (s.sameTime(d))
        return Verdict::Same;
    if (!stop)
        return Verdict::Different;
    const Verdict v = compareWhole(src, dst, *stop);
    if (v == Verdict::Same)
        setModifiedAt(dst, s.mtimeNs);
    return v;
}

Verdict judgePaths(const QString &src, const QString &dst, const StopFn *stop)
{
    const std::optional<QuickSig> s = probe(src, true).sig;
    if (!s)
        return Verdict::Different;
    const std::optional<QuickSig> d = probe(dst, true).sig;
    if (!d)
        return Verdict::Different;
    return judge(src, *s, dst, *d, stop);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool openSource(const QString &src, SourceFile &s)
{
    if (s.file.openRead(src, true) && s.file.statRegular(&s.stat))
        return true;
    s.missing = s.file.missing();
    s.error = u"无法打开源文件 %1: %2"_s.arg(native(src), s.file.errorString());
    return false;
}

// ---- Temporary names

QString tempPathFor(const QString &dst, int k)
{
    const qsizetype slash = dst.lastIndexOf(u'/');
    QString t = dst.left(slash + 1) + u'.' + dst.mid(slash + 1);
    if (k > 0)
        t += u'.' + QString::number(k);
    return t + u".part"_s;
}

bool isTempName(QStringView name)
{
    return isTempPattern(name.utf16(), name.size());
}

// ---- Copying

CopyResult copyToTemp(SourceFile &s, const QString &src, const QString &dst, CopyProgress &progress,
                      CopyKit &kit, TempCopy *out)
{
    auto file = std::make_unique<RawFile>();
    QString temp;
    bool madeDir = false;
    for (int k = 0;;) {
        temp = tempPathFor(dst, k);
        if (file->create(temp, true))
            break;
        // The folder is made for every copy that finds it missing: one removed during the
        // export is made again.
        if (file->missing() && !madeDir) {
            madeDir = true;
            const QString dir = dst.left(dst.lastIndexOf(u'/'));
            if (!QDir().mkpath(dir))
                return {CopyOutcome::Failed,
                        u"无法创建文件夹 %1, 无法导出 %2"_s.arg(native(dir), native(src))};
            continue;
        }
        // Another export writing the same file right now.
        if (file->taken() && ++k < kTempAttempts)
            continue;
        return {CopyOutcome::Failed,
                u"无法创建目标文件 %1: %2"_s.arg(native(dst), file->errorString())};
    }
    const CopyResult r = copyOpen(s.file, s.stat, src, *file, temp, dst, progress, kit);
    if (r.outcome == CopyOutcome::Copied) {
        out->file = std::move(file);
        out->path = temp;
        out->bytes = s.stat.size;
    }
    return r;
}

} // namespace exportfs

using namespace exportfs;

bool sameFileQuick(const QString &a, const QString &b)
{
    const std::optional<QuickSig> sa = probe(a).sig;
    if (!sa)
        return false;
    const std::optional<QuickSig> sb = probe(b).sig;
    return sb && sa->sameEnds(*sb) && sa->sameTime(*sb);
}

CopyResult copyWithProgress(const QString &src, const QString &dst,
                            const std::function<void(const QString &)> &status,
                            const std::function<bool()> &stopRequested)
{
    PlainProgress progress(status, stopRequested);
    SourceFile s;
    if (!openSource(src, s))
        return {CopyOutcome::Failed, s.error};
    TempCopy t;
    CopyKit kit;
    const CopyResult r = copyToTemp(s, src, dst, progress, kit, &t);
    if (r.outcome != CopyOutcome::Copied)
        return r;
    std::vector<QString> errors;
    flushToDisk({t.file.get()}, &errors);
    QString why = errors.front();
    if (!t.file->close() && why.isEmpty())
        why = t.file->errorString();
    if (why.isEmpty() && landReplacing(t.path, dst, &why) == Landing::Done) {
        if (t.bytes > 0)
            status(u"100"_s);
        status(u"100"_s);
        return {CopyOutcome::Copied, {}};
    }
    QFile::remove(t.path);
    return {CopyOutcome::Failed, u"写入目标文件 %1 失败: %2"_s.arg(native(dst), why)};
}
