#include "export/Landing_p.h"

#include "export/HandOver_p.h"
#include "export/RowPlanner_p.h"

#include <QFile>

using namespace Qt::Literals::StringLiterals;

using namespace exportfs;

namespace exportjob {

namespace {

// A batch gets its names at the latest after this many copies (each holds a file open: well
// below the usual limit of 1024 open files), bytes or milliseconds, so that rows do not wait
// long for their "100". Each flush also waits for whatever else is unwritten on that disk, so
// fewer, larger batches keep a busy disk from slowing the export down many times over.
constexpr size_t kLandCopies = 512;
constexpr qint64 kLandBytes = 256'000'000;
constexpr qint64 kLandAfterMs = 1000;
// Names tried for a file whose name was taken while it waited.
constexpr int kLandAttempts = 8;

const StopFn kNever = [] { return false; };

void showLanded(const PendingCopy &c, UiLink &ui)
{
    if (c.copy.bytes > 0)
        ui.laterStatus(c.row, 100); // the last chunk's
    ui.laterStatus(c.row, 100);
}

} // namespace

void PendingCopies::add(PendingCopy copy)
{
    if (m_copies.empty())
        m_since.start();
    m_bytes += copy.copy.bytes;
    m_families.insert(nameFamily(copy.firstTarget));
    m_copies.push_back(std::move(copy));
}

bool PendingCopies::due() const
{
    return !m_copies.empty() && (m_copies.size() >= kLandCopies || m_bytes >= kLandBytes ||
                                 m_since.elapsed() >= kLandAfterMs);
}

PendingCopies::Outcome PendingCopies::land(UiLink &ui)
{
    Outcome o;
    std::vector<RawFile *> files;
    files.reserve(m_copies.size());
    for (const PendingCopy &c : m_copies)
        files.push_back(c.copy.file.get());
    std::vector<QString> errors;
    flushToDisk(files, &errors);
    for (size_t k = 0; k < m_copies.size(); ++k) {
        PendingCopy &c = m_copies[k];
        if (!c.copy.file->close() && errors[k].isEmpty())
            errors[k] = c.copy.file->errorString();
        if (!errors[k].isEmpty()) {
            QFile::remove(c.copy.path);
            const QString why = u"写入目标文件 %1 失败: %2"_s.arg(native(c.target), errors[k]);
            if (c.role == CopyRole::File) {
                o.lastFile.clear();
                if (o.error.isEmpty())
                    o.error = why;
            } else {
                o.rowErrors << why;
            }
            continue;
        }
        if (c.role == CopyRole::File)
            landFile(c, ui, o);
        else
            landRecord(c, ui, o);
    }
    m_copies.clear();
    m_families.clear();
    m_bytes = 0;
    return o;
}

void PendingCopies::landFile(PendingCopy &c, UiLink &ui, Outcome &o)
{
    QString name = c.target;
    QString why = u"名称已被占用"_s;
    bool vanished = false;
    for (int attempt = 0; attempt < kLandAttempts; ++attempt) {
        const Landing l = landNoReplace(c.copy.path, name, &why);
        if (l == Landing::Done) {
            showLanded(c, ui);
            o.lastFile = name;
            return;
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
            showLanded(c, ui);
            o.lastFile = p.target;
            return;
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
}

void PendingCopies::landRecord(PendingCopy &c, UiLink &ui, Outcome &o)
{
    QString why;
    const Landing l = c.role == CopyRole::OwnRecord ? landReplacing(c.copy.path, c.target, &why)
                                                    : landNoReplace(c.copy.path, c.target, &why);
    if (l == Landing::Done) {
        showLanded(c, ui);
        return;
    }
    const bool same = l == Landing::Taken && c.role == CopyRole::NewRecord &&
                      judgePaths(c.copy.path, c.target, &kNever) == Verdict::Same;
    QFile::remove(c.copy.path);
    if (same) {
        showLanded(c, ui);
        return;
    }
    if (l == Landing::Taken) {
        // The record of a clip that is gone goes only where nothing is, without a word.
        if (c.role != CopyRole::LoneRecord)
            o.rowErrors << u"无法导出飞行记录 %1: 该位置已有另一个文件"_s.arg(native(c.target));
        return;
    }
    if (l == Landing::Vanished)
        why = u"复制时目标被删除"_s;
    o.rowErrors << u"无法导出飞行记录 %1: %2"_s.arg(native(c.target), why);
}

} // namespace exportjob
