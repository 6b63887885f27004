#include "export/Landing_p.h"

#include "export/HandOver_p.h"
#include "export/RowPlanner_p.h"

#include <exception>
#include <QFile>

using namespace Qt::Literals::StringLiterals;

using namespace exportfs;

namespace exportjob {

namespace {

// A batch goes to the lander once it is idle and this many copies, bytes or milliseconds have
// gathered: each flush also waits for whatever else is unwritten on that disk and ends with the
// disk's own cache flush, so a flush per file would slow a busy disk down many times over, while
// waiting longer keeps rows from their "100".
constexpr size_t kSendCopies = 64;
constexpr qint64 kSendBytes = 32'000'000;
constexpr qint64 kSendAfterMs = 250;
// Copies open at once (each holds a file open: well below the usual limit of 1024 open files);
// past it the job waits for the lander.
constexpr size_t kOpenCopies = 512;
// Names tried for a file whose name was taken while it waited.
constexpr int kLandAttempts = 8;

const StopFn kNever = [] { return false; };

} // namespace

PendingCopies::PendingCopies() = default;

PendingCopies::~PendingCopies() = default;

void PendingCopies::add(PendingCopy copy)
{
    if (m_waiting.empty())
        m_since.start();
    m_bytes += copy.copy.bytes;
    m_families.insert(nameFamily(copy.firstTarget));
    m_waiting.push_back(std::move(copy));
}

bool PendingCopies::due() const
{
    return !m_waiting.empty() && (m_waiting.size() >= kSendCopies || m_bytes >= kSendBytes ||
                                  m_since.elapsed() >= kSendAfterMs);
}

void PendingCopies::send()
{
    m_flying = std::move(m_waiting);
    m_waiting.clear();
    m_flyingFamilies = std::move(m_families);
    m_families.clear();
    m_bytes = 0;
    m_flyingDone = false;
    if (!m_lander)
        m_lander = std::make_unique<Helper>();
    m_lander->post([this] {
        landBatch(m_flying, m_result);
        m_flyingDone = true;
    });
}

void PendingCopies::collect(UiLink &ui, Outcome &o)
{
    std::exception_ptr thrown;
    try {
        m_lander->wait();
    } catch (...) {
        thrown = std::current_exception();
    }
    Result r = std::exchange(m_result, {});
    o.copies += m_flying.size();
    m_flying.clear();
    m_flyingFamilies.clear();
    if (thrown)
        std::rethrow_exception(thrown);
    for (const auto &[row, chunked] : r.shown) {
        if (chunked)
            ui.laterStatus(row, 100); // the last chunk's
        ui.laterStatus(row, 100);
    }
    if (o.error.isEmpty())
        o.error = r.outcome.error;
    o.rowErrors += r.outcome.rowErrors;
    if (r.anyFile)
        o.lastFile = r.outcome.lastFile;
    o.names.insert(o.names.end(), std::make_move_iterator(r.outcome.names.begin()),
                   std::make_move_iterator(r.outcome.names.end()));
}

PendingCopies::Outcome PendingCopies::land(UiLink &ui)
{
    Outcome o;
    if (!m_flying.empty())
        collect(ui, o);
    if (!m_waiting.empty()) {
        send();
        collect(ui, o);
    }
    return o;
}

PendingCopies::Outcome PendingCopies::landed(UiLink &ui)
{
    Outcome o;
    if (!m_flying.empty() && (m_flyingDone || m_flying.size() + m_waiting.size() >= kOpenCopies))
        collect(ui, o);
    if (m_flying.empty() && due())
        send();
    return o;
}

void PendingCopies::landBatch(std::vector<PendingCopy> &batch, Result &r)
{
    std::vector<RawFile *> files;
    files.reserve(batch.size());
    for (const PendingCopy &c : batch)
        files.push_back(c.copy.file.get());
    std::vector<QString> errors;
    flushToDisk(files, &errors);
    r.outcome.names.assign(batch.size(), QString());
    for (size_t k = 0; k < batch.size(); ++k) {
        PendingCopy &c = batch[k];
        if (!c.copy.file->close() && errors[k].isEmpty())
            errors[k] = c.copy.file->errorString();
        if (c.role == CopyRole::File)
            r.anyFile = true;
        if (!errors[k].isEmpty()) {
            QFile::remove(c.copy.path);
            const QString why = u"写入目标文件 %1 失败: %2"_s.arg(native(c.target), errors[k]);
            if (c.role == CopyRole::File) {
                r.outcome.lastFile.clear();
                if (r.outcome.error.isEmpty())
                    r.outcome.error = why;
            } else {
                r.outcome.rowErrors << why;
            }
            continue;
        }
        r.outcome.names[k] = c.role == CopyRole::File ? landFile(c, r) : landRecord(c, r);
    }
}

QString PendingCopies::landFile(PendingCopy &c, Result &r)
{
    Outcome &o = r.outcome;
    QString name = c.target;
    QString why = u"名称已被占用"_s;
    bool vanished = false;
    for (int attempt = 0; attempt < kLandAttempts; ++attempt) {
        const Landing l = landNoReplace(c.copy.path, name, &why);
        if (l == Landing::Done) {
            r.shown.emplace_back(c.row, c.copy.bytes > 0);
            o.lastFile = name;
            return name;
        }
        // Removed while it was made (the export folder deleted): that row's failure; the
        // next rows make the folder again.
        vanished = l == Landing::Vanished;
        if (l != Landing::Taken)
            break;
        // Something came to that name while the copy waited: it is compared like any file
        // found there, and numbering goes on past a different one.
        const Placement p = placeFile(c.copy.path, c.firstTarget, c.companionSrc, &kNever);
        if (p.kind == Placement::Present) {
            QFile::remove(c.copy.path);
            r.shown.emplace_back(c.row, c.copy.bytes > 0);
            o.lastFile = p.target;
            return p.target;
        }
        if (p.kind != Placement::Free) {
            why = u"找不到可用的目标文件名"_s;
            break;
        }
        name = p.target;
    }
    QFile::remove(c.copy.path);
    o.lastFile.clear();
    if (vanished)
        o.rowErrors << u"%1 未能导出: 复制时目标被删除"_s.arg(native(name));
    else if (o.error.isEmpty())
        o.error = u"无法完成目标文件 %1: %2"_s.arg(native(name), why);
    return {};
}

QString PendingCopies::landRecord(PendingCopy &c, Result &r)
{
    Outcome &o = r.outcome;
    QString why;
    const Landing l = c.role == CopyRole::OwnRecord ? landReplacing(c.copy.path, c.target, &why)
                                                    : landNoReplace(c.copy.path, c.target, &why);
    if (l == Landing::Done) {
        r.shown.emplace_back(c.row, c.copy.bytes > 0);
        return c.target;
    }
    // An equal file there is this record; a clip that is gone shows nothing for its record.
    const bool same = l == Landing::Taken && c.role != CopyRole::OwnRecord &&
                      judgePaths(c.copy.path, c.target, &kNever) == Verdict::Same;
    QFile::remove(c.copy.path);
    if (same) {
        if (c.role == CopyRole::NewRecord)
            r.shown.emplace_back(c.row, c.copy.bytes > 0);
        return c.target;
    }
    if (l == Landing::Taken) {
        // The record of a clip that is gone goes only where nothing is, without a word.
        if (c.role != CopyRole::LoneRecord)
            o.rowErrors << u"无法导出飞行记录 %1: 该位置已有另一个文件"_s.arg(native(c.target));
        return {};
    }
    if (l == Landing::Vanished)
        why = u"复制时目标被删除"_s;
    o.rowErrors << u"无法导出飞行记录 %1: %2"_s.arg(native(c.target), why);
    return {};
}

} // namespace exportjob
