// The scan over hostile folders: FIFOs, links, loops, names that are no UTF-8, paths beyond the
// system's limit. Nothing may hang, and what cannot be listed is counted and named.
#include "catalogue/Catalogue.h"
#include "catalogue/Scan.h"
#include "tests/support/FifoRescue.h"
#include "tests/support/PhotoWriter.h"
#include "tests/support/SrtText.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QStringList listed(const QString &folder, UnlistedFiles *unlisted = nullptr)
{
    QStringList out;
    listFilesRecursive(folder, QString::fromUtf16(kScanExtFilter), out, unlisted);
    return out;
}

QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

// Creates a file by its raw name inside a folder.
bool writeRaw(const QString &folder, const QByteArray &name)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, "x", 1) == 1;
    return ::close(fd) == 0 && ok;
}

// Removes a tree below dirFd by names, which also works where the whole path is too long.
void removeTreeAt(int dirFd, const char *name)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(dirFd, name, 0);
        return;
    }
    DIR *d = ::fdopendir(fd);
    std::vector<QByteArray> names;
    while (const dirent *e = ::readdir(d))
        if (qstrcmp(e->d_name, ".") != 0 && qstrcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    for (const QByteArray &n : names)
        removeTreeAt(::dirfd(d), n.constData());
    ::closedir(d);
    ::unlinkat(dirFd, name, AT_REMOVEDIR);
}

class ScanFolderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_tmp.isValid()); }
    QString path(const QString &rel) const { return m_tmp.path() + u'/' + rel; }

    QTemporaryDir m_tmp;
};

// A FIFO named like a clip's flight record once hung the scan for good (on the reader threads
// too, with more than 32 files).
TEST_F(ScanFolderTest, FifoFlightRecordsAndSpecialFilesNeverHang)
{
    const QString card = path("card");
    QStringList fifos;
    constexpr int kClips = 40;
    for (int i = 0; i < kClips; ++i) {
        const QString clip = card + u"/DCIM/clip%1.MOV"_s.arg(i, 2, 10, QChar(u'0'));
        ASSERT_TRUE(writeBytes(clip, "v"));
        const QString srt = clip.chopped(4) + u".SRT"_s;
        ASSERT_TRUE(makeFifo(srt));
        fifos << srt;
    }
    // Named like media files themselves: no file to list, and nothing to open.
    ASSERT_TRUE(makeFifo(card + u"/DCIM/F.JPG"_s));
    ASSERT_TRUE(makeFifo(card + u"/DCIM/V.MOV"_s));
    ASSERT_TRUE(QFile::link(u"/dev/null"_s, card + u"/DCIM/N.JPG"_s));
    fifos << card + u"/DCIM/F.JPG"_s << card + u"/DCIM/V.MOV"_s;
    FifoRescuer rescuer(fifos);

    UnlistedFiles unlisted;
    const QStringList paths = listed(card, &unlisted);
    EXPECT_EQ(paths.size(), kClips);
    EXPECT_EQ(unlisted.files, 3);
    EXPECT_EQ(unlisted.folders, 0);
    for (const UnlistedFiles::Entry &e : unlisted.first)
        EXPECT_EQ(e.reason, UnlistedFiles::NotRegular) << e.path.toStdString();

    // Handed in directly (dropped), a FIFO is no media file either.
    Catalogue cat;
    const ScanResult res =
        addMediaFiles(cat, paths + QStringList{card + u"/DCIM/F.JPG"_s}, card, nullptr);
    rescuer.finish();
    EXPECT_FALSE(rescuer.rescued()) << "the scan waited on a FIFO";
    EXPECT_EQ(res.status, ScanResult::Done);
    EXPECT_EQ(res.added, kClips);
    EXPECT_EQ(res.unlisted.files, 1);
    ASSERT_EQ(cat.list().count(), kClips);
    for (int r = 0; r < kClips; ++r)
        EXPECT_EQ(formatPosition(cat.itemForRow(r)->position), u"0.0000,0.0000"_s);
}

// A card linked into a working folder is listed; every real folder is searched once, and links
// that lead back up or round in a circle are passed over.
TEST_F(ScanFolderTest, LinkedFoldersOnceEachAndLoopsPassedOver)
{
    const QString work = path("work");
    const QString card = path("card");
    ASSERT_TRUE(writeBytes(work + u"/own/W.JPG"_s, "x"));
    ASSERT_TRUE(writeBytes(card + u"/DCIM/100/A.JPG"_s, "x"));
    ASSERT_TRUE(writeBytes(card + u"/DCIM/101/B.MOV"_s, "x"));
    ASSERT_TRUE(QFile::link(card, work + u"/card"_s));
    // Loops: back to an ancestor, two links pointing at each other, a link to itself.
    ASSERT_TRUE(QFile::link(work, work + u"/own/up"_s));
    ASSERT_TRUE(QFile::link(card, card + u"/DCIM/100/again"_s));
    ASSERT_TRUE(QFile::link(work + u"/ping"_s, work + u"/pong"_s));
    ASSERT_TRUE(QFile::link(work + u"/pong"_s, work + u"/ping"_s));
    ASSERT_TRUE(QFile::link(work + u"/self.JPG"_s, work + u"/self.JPG"_s));

    UnlistedFiles unlisted;
    const QStringList paths = listed(work, &unlisted);
    EXPECT_EQ(sorted(paths), sorted({work + u"/own/W.JPG"_s, work + u"/card/DCIM/100/A.JPG"_s,
                                     work + u"/card/DCIM/101/B.MOV"_s}));
    // The link to itself is named like a photo and leads nowhere.
    EXPECT_EQ(unlisted.files, 1);
    ASSERT_EQ(unlisted.first.size(), 1);
    EXPECT_EQ(unlisted.first[0].path, work + u"/self.JPG"_s);
    EXPECT_EQ(unlisted.first[0].reason, UnlistedFiles::Unreachable);

    // The same folder reached twice, by its name and by a link beside it: its files once.
    ASSERT_TRUE(QFile::link(card + u"/DCIM/100"_s, card + u"/DCIM/alias"_s));
    const QStringList twice = listed(card);
    EXPECT_EQ(twice.size(), 2) << twice.join(u' ').toStdString();
    EXPECT_EQ(twice.filter(u"A.JPG"_s).size(), 1);

    // The scan takes the linked files with folders relative to the root they were found under.
    Catalogue cat;
    const ScanResult res = addMediaFiles(cat, paths, work, nullptr);
    EXPECT_EQ(res.added, 3);
    QStringList folders;
    for (const auto &[key, item] : cat.items())
        folders << item->folder + item->fileName;
    EXPECT_EQ(sorted(folders),
              sorted({u"/own/W.JPG"_s, u"/card/DCIM/100/A.JPG"_s, u"/card/DCIM/101/B.MOV"_s}));
}

TEST_F(ScanFolderTest, NamesThatAreNoUtf8AreCountedAndNamed)
{
    const QString card = path("card");
    ASSERT_TRUE(writeBytes(card + u"/ok/P1.JPG"_s, "x"));
    ASSERT_TRUE(writeRaw(card + u"/ok"_s, "caf\xE9.JPG"));
    ASSERT_TRUE(writeRaw(card + u"/ok"_s, "notes\xE9.txt")); // not a media name: not counted
    ASSERT_EQ(::mkdir((QFile::encodeName(card) + "/d\xFF").constData(), 0755), 0);
    ASSERT_TRUE(writeRaw(card, "d\xFF/Q.JPG"));
    ASSERT_TRUE(writeRaw(card, "d\xFF/R.mp4"));
    // Valid UTF-8 beyond ASCII is a name like any other.
    ASSERT_TRUE(writeBytes(card + u"/ok/成都.JPG"_s, "x"));

    UnlistedFiles unlisted;
    const QStringList paths = listed(card, &unlisted);
    EXPECT_EQ(sorted(paths), sorted({card + u"/ok/P1.JPG"_s, card + u"/ok/成都.JPG"_s}));
    EXPECT_EQ(unlisted.files, 3);
    QStringList shown;
    for (const UnlistedFiles::Entry &e : unlisted.first) {
        EXPECT_EQ(e.reason, UnlistedFiles::BadName);
        shown << e.path;
    }
    EXPECT_EQ(sorted(shown), sorted({card + u"/ok/caf\\xE9.JPG"_s, card + u"/d\\xFF/Q.JPG"_s,
                                     card + u"/d\\xFF/R.mp4"_s}));

    const QString text = unlistedFilesText(unlisted);
    EXPECT_TRUE(text.startsWith(u"有3个文件未能列出:\n"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(card + u"/ok/caf\\xE9.JPG (文件名不是UTF-8编码)"_s))
        << text.toStdString();

    // Dropped from the shell, such a name is reported in the same way.
    UnlistedFiles dropped;
    const QList<QUrl> urls{QUrl::fromEncoded("file://" +
                                             QFile::encodeName(card).toPercentEncoding("/") +
                                             "/ok/caf%E9.JPG"),
                           QUrl::fromLocalFile(card + u"/ok/P1.JPG"_s)};
    EXPECT_EQ(droppedMediaFiles(urls, &dropped), QStringList{card + u"/ok/P1.JPG"_s});
    EXPECT_EQ(dropped.files, 1);
    ASSERT_EQ(dropped.first.size(), 1);
    EXPECT_EQ(dropped.first[0].path, card + u"/ok/caf\\xE9.JPG"_s);
}

TEST_F(ScanFolderTest, PathsBeyondTheSystemsLimitAreCountedAndNamed)
{
    const QString card = path("card");
    ASSERT_TRUE(writeBytes(card + u"/P0.JPG"_s, "x"));
    // Folders of 200-byte names, made by descriptor: no path of ours could make them.
    const QByteArray level(200, 'd');
    int fd = ::open(QFile::encodeName(card).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int cardFd = ::dup(fd);
    qsizetype length = QFile::encodeName(card).size();
    int shallowFiles = 0;
    while (length + 1 + level.size() + 7 < PATH_MAX + 300) {
        ASSERT_EQ(::mkdirat(fd, level.constData(), 0755), 0);
        const int next = ::openat(fd, level.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        length += 1 + level.size();
        const int f = ::openat(fd, "P.JPG", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(f, 0);
        ::close(f);
        if (length + 6 < PATH_MAX)
            ++shallowFiles;
    }
    ::close(fd);

    UnlistedFiles unlisted;
    const QStringList paths = listed(card, &unlisted);
    EXPECT_EQ(paths.size(), 1 + shallowFiles);
    EXPECT_GE(unlisted.files, 1);
    for (const QString &p : paths)
        EXPECT_LT(QFile::encodeName(p).size(), PATH_MAX);
    for (const UnlistedFiles::Entry &e : unlisted.first)
        EXPECT_EQ(e.reason, UnlistedFiles::PathTooLong);
    // Named by its start and its end.
    const QString text = unlistedFilesText(unlisted);
    EXPECT_TRUE(text.contains(u"/P.JPG (路径太长)"_s)) << text.toStdString();
    EXPECT_LT(text.size(), 1000);

    removeTreeAt(cardFd, level.constData());
    ::close(cardFd);
}

TEST(UnlistedFilesTextTest, CountsAndNamesTheFirstFew)
{
    EXPECT_EQ(unlistedFilesText({}), QString());

    UnlistedFiles one;
    one.add(u"/c/F.JPG"_s, UnlistedFiles::NotRegular);
    EXPECT_EQ(unlistedFilesText(one), u"有1个文件未能列出:\n/c/F.JPG (不是普通文件)"_s);

    UnlistedFiles many;
    for (int i = 0; i < 7; ++i)
        many.add(u"/c/%1.JPG"_s.arg(i), UnlistedFiles::BadName);
    many.add(u"/c/locked/"_s, UnlistedFiles::Folder);
    EXPECT_EQ(many.files, 7);
    EXPECT_EQ(many.folders, 1);
    EXPECT_EQ(many.first.size(), UnlistedFiles::kNamed);
    const QStringList lines = unlistedFilesText(many).split(u'\n');
    ASSERT_EQ(lines.size(), 1 + UnlistedFiles::kNamed);
    EXPECT_EQ(lines[0], u"有7个文件未能列出,另有1个文件夹无法打开,前5个是:"_s);
    EXPECT_EQ(lines[1], u"/c/0.JPG (文件名不是UTF-8编码)"_s);

    UnlistedFiles folder;
    folder.add(u"/c/locked/"_s, UnlistedFiles::Folder);
    folder.add(u"/c/gone.JPG"_s, UnlistedFiles::Unreachable);
    EXPECT_EQ(unlistedFilesText(folder),
              u"有1个文件未能列出,另有1个文件夹无法打开:\n/c/locked/ (文件夹无法打开)\n"
              u"/c/gone.JPG (无法访问)"_s);
}

} // namespace
