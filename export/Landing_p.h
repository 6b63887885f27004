#pragma once
// Finished copies waiting under their temporary names for the flush to the disk and their real
// names. Inside the export only.
//
// One flush of a whole batch costs about what one file's flush costs, so copies are named in
// batches: a kill or a power cut before the flush leaves only temporary names, which the next
// export removes and writes again. A thread of its own flushes and names one batch while the
// job copies the next, so that the disk never waits for the copying nor the copying for the
// disk.

#include "export/FileCopy_p.h"
#include "export/JobThreads_p.h"

#include <atomic>
#include <memory>
#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace exportjob {

class UiLink;

// What a copy is, for the name it may take.
enum class CopyRole
{
    File,       // a row's file: never over anything; a name taken meanwhile is compared and
                // numbering goes on past it
    NewRecord,  // the record of a file just copied: never over anything; an equal file there is it
    OwnRecord,  // the record of a file found in place: replaces the older record of that file
    LoneRecord, // the record of a file that is gone: only where nothing is
};

struct PendingCopy
{
    exportfs::TempCopy copy;
    CopyRole role = CopyRole::File;
    QString target;       // the name it is meant for
    QString firstTarget;  // the row's name before numbering: numbering starts there again
    QString companionSrc; // the row's record, whose name numbering keeps free
    int row = -1;
};

class PendingCopies
{
public:
    PendingCopies();
    PendingCopies(const PendingCopies &) = delete;
    PendingCopies &operator=(const PendingCopies &) = delete;
    ~PendingCopies();

    void add(PendingCopy copy);
    bool empty() const { return m_waiting.empty() && m_flying.empty(); }
    // A copy of this nameFamily() waits: a row of that family must wait for its name, or it
    // would not see it.
    bool holds(const QString &family) const
    {
        return m_families.contains(family) || m_flyingFamilies.contains(family);
    }

    struct Outcome
    {
        QString error;         // a copy that failed: the job ends with this
        QStringList rowErrors; // records that failed, copies whose folder was removed meanwhile:
                               // the job goes on
        QString lastFile;      // where the last file went; empty when it failed
        size_t copies = 0;     // copies settled by this call (named or failed), the oldest first
        // For each settled copy, in that order: the name it has now (a file found equal there
        // instead included); empty when it got none.
        std::vector<QString> names;
    };
    // Flushes every waiting copy to the disk and gives each its name, in the order they came.
    // Each row shows its last chunk's percentage and "100" once its copy has its name.
    Outcome land(UiLink &ui);
    // What the lander finished since the last call (rows shown, failures), without waiting for
    // more; hands it the copies that gathered meanwhile. Waits only while too many copies are
    // open at once.
    Outcome landed(UiLink &ui);

private:
    // A batch the lander is done with: its rows to show and what went wrong.
    struct Result
    {
        std::vector<std::pair<int, bool>> shown; // row, whether it showed a chunk's percentage
        Outcome outcome;
        bool anyFile = false; // outcome.lastFile tells where the batch's last file went
    };
    // Enough copies, bytes or time have gathered for a batch of their own.
    bool due() const;
    void send();
    void collect(UiLink &ui, Outcome &o);
    static void landBatch(std::vector<PendingCopy> &batch, Result &r);
    // Each gives the name the copy has now, empty when it got none.
    static QString landFile(PendingCopy &c, Result &r);
    static QString landRecord(PendingCopy &c, Result &r);

    // Copied in full, not yet handed to the lander: the job's thread only.
    std::vector<PendingCopy> m_waiting;
    QSet<QString> m_families;
    qint64 m_bytes = 0;
    QElapsedTimer m_since;
    // The batch the lander has (one at a time), and what it made of it.
    std::vector<PendingCopy> m_flying;
    QSet<QString> m_flyingFamilies;
    Result m_result;
    std::atomic<bool> m_flyingDone{false};
    std::unique_ptr<Helper> m_lander; // started with the first batch
};

} // namespace exportjob
