#pragma once
// Finished copies waiting under their temporary names for the flush to the disk and their real
// names. Inside the export only.
//
// One flush of a whole batch costs about what one file's flush costs, so copies are named in
// batches: a kill or a power cut before the flush leaves only temporary names, which the next
// export removes and writes again.

#include "export/FileCopy_p.h"

#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>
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
    void add(PendingCopy copy);
    bool empty() const { return m_copies.empty(); }
    // A copy of this nameFamily() waits: a row of that family must wait for its name, or it
    // would not see it.
    bool holds(const QString &family) const { return m_families.contains(family); }
    // Enough copies, bytes or time have gathered: they should get their names now.
    bool due() const;

    struct Outcome
    {
        QString error;         // a copy that failed: the job ends with this
        QStringList rowErrors; // records that failed, copies whose folder was removed meanwhile:
                               // the job goes on
        QString lastFile;      // where the last file went; empty when it failed
    };
    // Flushes every waiting copy to the disk and gives each its name, in the order they came.
    // Each row shows its last chunk's percentage and "100" once its copy has its name.
    Outcome land(UiLink &ui);

private:
    void landFile(PendingCopy &c, UiLink &ui, Outcome &o);
    void landRecord(PendingCopy &c, UiLink &ui, Outcome &o);

    std::vector<PendingCopy> m_copies;
    QSet<QString> m_families;
    qint64 m_bytes = 0;
    QElapsedTimer m_since;
};

} // namespace exportjob
