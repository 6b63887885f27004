#pragma once
// What an export did, file by file, and the account of it the user gets at its end. A plan
// (ExportPlan) says the same things about what an export would do.

#include <QString>
#include <vector>

enum class FileAction
{
    Copy,    // a plan: would be copied; an account: was copied
    InPlace, // already at its target (the quick comparison): passed over
    Fail     // could not be (or would not be) exported; reason says why
};

// One file of the export: a row's file or its flight record.
struct FileDecision
{
    int row = -1;        // the list row
    bool record = false; // the row's flight record (".SRT")
    QString source;
    QString target; // empty when it failed before it had one
    FileAction action = FileAction::Fail;
    QString reason;
    qint64 bytes = 0; // the source's length, when known
};

// How many of files take action a, and their bytes: what a plan and an account both count.
int countOf(const std::vector<FileDecision> &files, FileAction a);
qint64 bytesOf(const std::vector<FileDecision> &files, FileAction a);

struct ExportAccount
{
    enum class End
    {
        Done,
        Stopped,
        Failed,  // error ended it
        NoSpace, // the target cannot hold the copies: nothing was copied; error says so
    };
    End end = End::Done;
    QString error;                   // what ended the export early
    bool copies = false;             // the settings copy files at all
    std::vector<FileDecision> files; // in the order the export took them

    int count(FileAction a) const { return countOf(files, a); }
    qint64 bytes(FileAction a) const { return bytesOf(files, a); }
};

// Bytes for people: "1.5 GB", "300 KB", "12 字节".
QString sizeText(qint64 bytes);

// The message at the end: what was copied, passed over and failed, the first failures with
// their reasons, and where the full account is (reportPath; empty: it could not be written).
QString accountSummary(const ExportAccount &account, const QString &reportPath);

// The full account as text: the summary figures, every failure, every file copied.
QString accountReport(const ExportAccount &account);

// The failures one a line ("path: reason"), the first `limit` of them (-1: all) and a line for
// the rest.
QString failureLines(const std::vector<FileDecision> &files, int limit);

// Writes accountReport() to path (UTF-8), replacing the file there in one step; false with
// *error when it could not be written.
bool writeAccountReport(const ExportAccount &account, const QString &path, QString *error);
