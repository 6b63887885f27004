#include "common/Text.h"
#include "export/RowPlanner_p.h"

#include "export/FileCopy.h"
#include "export/FileCopy_p.h"
#include "export/HandOver_p.h"
#include "export/JobThreads_p.h"
#include "export/Naming.h"
#include "metadata/FlightRecord.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#endif

using namespace Qt::Literals::StringLiterals;

using namespace exportfs;

namespace exportjob {

namespace {

// Numbered names tried for one file before the export gives up on it.
constexpr int kMaxSuffix = 9999;
// Rows read in one hand-over, and how long such a read stays good to use.
constexpr int kReadAhead = 64;
constexpr qint64 kReadAheadFreshMs = 50;

} // namespace

bool occupied(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ||
           (errno != ENOENT && errno != ENOTDIR);
#else
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
#endif
}

QString withExtension(const QString &path, const QString &ext)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot <= slash + 1)
        return path + ext;
    return path.left(dot) + ext;
}

Verdict judgeReadOnly(const QString &src, const QuickSig &s, const QString &dst, const QuickSig &d,
                      const StopFn *stop)
{
    if (!s.sameEnds(d))
        return Verdict::Different;
    if (s.sameTime(d))
        return Verdict::Same;
    if (!stop)
        return Verdict::Different;
    return compareWhole(src, dst, *stop);
}

namespace {

// What is at a name for the plan: a copy it gave the name to, else the file there.
Probe plannedProbe(const QString &path, const QHash<QString, QString> &given, QString *holder)
{
    const auto it = given.constFind(path);
    *holder = it == given.cend() ? path : *it;
    return probe(*holder, true);
}

} // namespace

Verdict judgePlanned(const QString &src, const QString &dst, const StopFn *stop,
                     const PlannedNames &planned)
{
    const std::optional<QuickSig> s = probe(src, true).sig;
    if (!s)
        return Verdict::Different;
    QString holder;
    const std::optional<QuickSig> d = plannedProbe(dst, planned.records, &holder).sig;
    if (!d)
        return Verdict::Different;
    return judgeReadOnly(src, *s, holder, *d, stop);
}

Placement placeFile(const QString &source, const QString &target, const QString &companionSrc,
                    const StopFn *stop, const PlannedNames *planned)
{
    std::optional<Probe> sourceProbe;
    for (int k = 0; k <= kMaxSuffix; ++k) {
        const QString candidate = k == 0 ? target : numberedFileName(target, k);
        // Never through a link: a dangling one counts as taken, not as free.
        QString holder = candidate;
        const Probe there =
            planned ? plannedProbe(candidate, planned->files, &holder) : probe(candidate, true);
        if (there.sig) {
            if (!sourceProbe)
                sourceProbe = probe(source, true);
            if (!sourceProbe->sig) {
                if (sourceProbe->missing)
                    return {Placement::SourceMissing, {}, {}};
                return {Placement::SourceRefused, {}, sourceProbe->reason};
            }
            const Verdict v =
                planned ? judgeReadOnly(source, *sourceProbe->sig, holder, *there.sig, stop)
                        : judge(source, *sourceProbe->sig, candidate, *there.sig, stop);
            if (v == Verdict::Stopped)
                return {Placement::Stopped, {}, {}};
            if (v == Verdict::Same)
                return {Placement::Present, candidate, {}, sourceProbe->sig->size};
            continue;
        }
        if (!there.missing)
            continue;
        // A row without a record looks at no record's name: a call less per photo.
        const QString companion =
            companionSrc.isEmpty() ? QString() : withExtension(candidate, u".SRT"_s);
        const bool companionTaken =
            !companion.isEmpty() &&
            (planned ? planned->records.contains(companion) || occupied(companion)
                     : occupied(companion));
        if (companionTaken) {
            const Verdict v = planned ? judgePlanned(companionSrc, companion, stop, *planned)
                                      : judgePaths(companionSrc, companion, stop);
            if (v == Verdict::Stopped)
                return {Placement::Stopped, {}, {}};
            if (v != Verdict::Same)
                continue;
        }
        return {Placement::Free,
                candidate,
                {},
                sourceProbe && sourceProbe->sig ? sourceProbe->sig->size : -1};
    }
    return {Placement::NoFreeName, {}, {}};
}

QString nameFamily(const QString &target)
{
    return withExtension(target, QString());
}

QString CompanionFinder::find(const QString &source)
{
    std::lock_guard lock(m_mutex);
    const qsizetype slash = source.lastIndexOf(u'/');
    const QStringView dir = QStringView(source).left(slash + 1);
    // Rows come folder by folder: most look-ups hit the folder of the row before.
    if (!m_last || m_lastDir != dir) {
        m_lastDir = dir.toString();
        auto it = m_byDir.find(m_lastDir);
        if (it == m_byDir.end())
            it = m_byDir.insert(m_lastDir, sidecarsByStem(QDir(m_lastDir).entryList(
                                               QDir::Files | QDir::Hidden | QDir::System)));
        m_last = &*it;
    }
    if (m_last->isEmpty())
        return {};
    const auto hit = m_last->constFind(fileStem(source.mid(slash + 1)));
    return hit == m_last->cend() ? QString() : m_lastDir + *hit;
}

void TargetPaths::setRoot(const QString &root)
{
    if (m_known && root == m_root)
        return;
    m_known = true;
    m_root = root;
    const QString base = QDir::cleanPath(QDir::fromNativeSeparators(trimControl(root)));
    m_valid = !base.isEmpty() && QDir::isAbsolutePath(base);
    m_prefix = base.endsWith(u'/') ? base : base + u'/';
}

QString TargetPaths::path(const QString &folder, const QString &fileName) const
{
    if (!m_valid || fileName.isEmpty())
        return {};
    const QString target = QDir::cleanPath(m_prefix + folder + fileName);
    if (!target.startsWith(m_prefix) || target.size() <= m_prefix.size())
        return {};
    return target;
}

const RowFeed::Row &RowFeed::take(int i, int count)
{
    const bool used = m_k >= m_rows.size();
    if (used || m_readAt.elapsed() > kReadAheadFreshMs)
        read(i, count, used);
    return m_rows[m_k++];
}

const Prefetch *RowFeed::present() const
{
    const Prefetch &p = m_rows[m_k - 1].prefetch;
    if (!p.present || !m_probed || m_ui.handOvers() != m_probedAfter)
        return nullptr;
    return &p;
}

// used: the last batch was used up. A batch that went stale first (a long copy) says that
// copies take the time now: comparing the whole new batch ahead would mostly be wasted.
void RowFeed::read(int i, int count, bool used)
{
    m_rows.clear();
    m_k = 0;
    const int last = std::min(count, i + kReadAhead);
    for (int k = i; k < last; ++k)
        m_rows.push_back({m_snapshot.rows[size_t(k)], {}, {}});
    // The rows' statuses so far are shown once a batch, as when rows were read from the list.
    m_ui.now({});
    m_readAt.start();
    if (m_settings.outInPlace || !m_settings.outCopy)
        return;
    m_paths.setRoot(m_settings.outPath);
    // A first export finds nothing in place: it compares nothing ahead.
    const bool ahead = m_firstBatch || (m_presentSeen && used);
    m_firstBatch = false;
    m_presentSeen = false;
    m_probed = false;
    if (!ahead) {
        for (Row &row : m_rows)
            if (row.input)
                plan(row);
        return;
    }
    m_helpers.forEach(int(m_rows.size()), [this](int k) {
        Row &row = m_rows[size_t(k)];
        if (row.input) {
            plan(row);
            prefetch(row);
        }
    });
    m_probed = true;
    m_probedAfter = m_ui.handOvers();
}

RowPlan planRow(const ExportRowInput &in, const ExportSettings &settings, const TargetPaths &paths,
                CompanionFinder &companions)
{
    RowPlan p;
    const QString &source = in.sourcePath;
    QString why;
    const std::optional<NamingInput> info = fillItemInfo(in.name, in.kind, in.place, in.time, &why);
    if (!info) {
        p.error = u"无法为 %1 命名: %2"_s.arg(source.isEmpty() ? in.name : native(source), why);
        return p;
    }
    const QString folder = buildFolderPath(*info, settings.folderRule, settings.defaultPlace);
    p.target = paths.path(folder, info->fileName);
    if (p.target.isEmpty()) {
        p.error = u"导出路径\"%1\"无效, 无法导出 %2"_s.arg(settings.outPath, native(source));
        return p;
    }
    p.dir = p.target.left(p.target.lastIndexOf(u'/'));
    // A row whose record is gone, or a relative path, names no file of ours.
    p.fileOp = !source.isEmpty() && QDir::isAbsolutePath(source);
    if (p.fileOp)
        p.companionSrc = companions.find(source);
    return p;
}

// Any thread: the settings and the root are fixed while a batch is planned.
void RowFeed::plan(Row &row) const
{
    row.plan = planRow(*row.input, m_settings, m_paths, m_companions);
}

// Only reads files.
void RowFeed::prefetch(Row &row)
{
    if (!row.plan.error.isEmpty() || !row.plan.fileOp)
        return;
    const Placement place = placeFile(row.input->sourcePath, row.plan.target, {}, nullptr);
    if (place.kind != Placement::Present)
        return;
    row.prefetch.present = true;
    row.prefetch.target = place.target;
    if (!row.plan.companionSrc.isEmpty())
        row.prefetch.companionSame =
            sameFileQuick(row.plan.companionSrc, withExtension(place.target, u".SRT"_s));
}

} // namespace exportjob
