#pragma once
// Which files a scan is given: the walk below a folder, the files dropped from the shell, and
// the matching files that could not be taken.

#include <atomic>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// Extensions of the folder scan, compared with the lower-cased extension of a name.
inline constexpr auto kScanExtFilter = u".mp4|.mov|.jpg";

// True when the name's lower-cased extension (from its last "." on) is one of the "|"-separated
// pieces of filter.
bool matchesExtFilter(const QString &name, const QString &filter);

// Matching files the scan could not take, counted, with the first few named for the user.
struct UnlistedFiles
{
    enum Reason
    {
        BadName,     // a name on the way is not valid UTF-8: no path of ours can reach it
        PathTooLong, // longer than the system accepts
        NotRegular,  // a FIFO, a device or a socket named like a media file
        Unreachable, // a link that leads nowhere, or an entry that cannot be looked at
        Folder,      // a folder that could not be opened; nothing below it was searched
    };
    struct Entry
    {
        QString path; // for showing: bytes that are not UTF-8 appear as \xNN
        Reason reason;
    };
    static constexpr int kNamed = 5;

    int files = 0;   // files not listed
    int folders = 0; // folders not searched
    QList<Entry> first;

    void add(const QString &path, Reason reason);
    // Counts other's too; its named ones follow ours while there is room.
    void merge(const UnlistedFiles &other);
    bool isEmpty() const { return files == 0 && folders == 0; }
};

// The message shown at the end of a scan that could not take every file; empty when it took all.
QString unlistedFilesText(const UnlistedFiles &unlisted);

// The local files among urls (dropped from the shell) that the scan's extension filter keeps, in
// their order; a folder never, whatever its name ends with. A dropped name that is not valid
// UTF-8 goes to unlisted, when given.
QStringList droppedMediaFiles(const QList<QUrl> &urls, UnlistedFiles *unlisted = nullptr);

// Appends the full path ("/" separators) of every matching regular file below folder, depth first
// in the order the file system returns entries. Hidden entries are skipped. Links are followed,
// and each real folder (device and inode) is searched once, so a link back to an ancestor or a
// loop of links is passed over. Matching entries that cannot be taken, and folders that cannot
// be opened, go to unlisted when given. When cancel is given and set, the walk stops early.
void listFilesRecursive(const QString &folder, const QString &filter, QStringList &out,
                        UnlistedFiles *unlisted = nullptr,
                        const std::atomic<bool> *cancel = nullptr);
