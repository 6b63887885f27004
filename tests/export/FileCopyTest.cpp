// Copying one file with progress, and the quick comparison of two files.
#include "export/FileCopy.h"
#include "export/FileCopy_p.h"
#include "ExportTestHost.h"

#include <QTemporaryDir>
#include <sys/mman.h>

using namespace Qt::Literals::StringLiterals;

TEST(CopyWithProgressTest, StepsReplacesAndStops)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString src = dir.filePath(u"src.MOV"_s), dst = dir.filePath(u"dst.MOV"_s);
    writeFile(src, 5'000'000, 1);
    writeFile(dst, 6'000'000, 2);
    QStringList steps;
    const std::function<void(const QString &)> status = [&](const QString &t) { steps << t; };
    const std::function<bool()> never = [] { return false; };
    CopyResult r = copyWithProgress(src, dst, status, never);
    EXPECT_EQ(r.outcome, CopyOutcome::Copied);
    // The last step's percentage, then the end's "100".
    EXPECT_EQ(steps, (QStringList{u"0"_s, u"40"_s, u"80"_s, u"100"_s, u"100"_s}));
    EXPECT_EQ(readAll(dst), readAll(src));

    // The copy keeps the source's time.
    EXPECT_EQ(QFileInfo(dst).lastModified(), QFileInfo(src).lastModified());

    // Stopped: what was at dst stays as it was, and nothing else is left.
    steps.clear();
    writeFile(dst, 6'000'000, 2);
    const QByteArray before = readAll(dst);
    const std::function<bool()> afterForty = [&] { return steps.last() == u"40"_s; };
    r = copyWithProgress(src, dst, status, afterForty);
    EXPECT_EQ(r.outcome, CopyOutcome::Stopped);
    EXPECT_EQ(steps, (QStringList{u"0"_s, u"40"_s}));
    EXPECT_EQ(readAll(dst), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{u"dst.MOV"_s, u"src.MOV"_s}));

    writeFile(dst, 10, 3);
    r = copyWithProgress(dir.filePath(u"gone.MOV"_s), dst, status, never);
    EXPECT_EQ(r.outcome, CopyOutcome::Failed);
    EXPECT_TRUE(r.error.contains(u"gone.MOV"_s)) << r.error.toStdString();
    EXPECT_EQ(QFileInfo(dst).size(), 10);
}

namespace {

// Pages of the file at path that the page cache holds.
qint64 cachedPages(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() == 0)
        return -1;
    void *map = ::mmap(nullptr, size_t(f.size()), PROT_READ, MAP_SHARED, f.handle(), 0);
    if (map == MAP_FAILED)
        return -1;
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> held(size_t((f.size() + page - 1) / page));
    qint64 n = -1;
    if (::mincore(map, size_t(f.size()), held.data()) == 0)
        n = std::count_if(held.begin(), held.end(), [](unsigned char c) { return c & 1; });
    ::munmap(map, size_t(f.size()));
    return n;
}

// Whether copies into dir go past the page cache (the file system decides).
bool writesPastCache(const QString &dir)
{
    const QString path = dir + u"/.probe"_s;
    exportfs::RawFile f;
    const bool past = f.create(path, true) && f.writePastCache(true);
    f.close();
    QFile::remove(path);
    return past;
}

} // namespace

// Long copies are written past the page cache where the target takes it: the last bytes of a
// length that is no whole number of blocks, a chunk's bytes past its last whole block, and a
// stop while the next chunk is being read all come out right. Elsewhere (tmpfs) the same copy
// goes through the cache.
TEST(CopyWithProgressTest, LongCopiesPastTheCache)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QTemporaryDir shm(u"/dev/shm/zor-copy-XXXXXX"_s);
    const std::function<bool()> never = [] { return false; };
    struct Case
    {
        qint64 length;
        QStringList steps;
    };
    const Case cases[] = {
        {2'000'001, {u"0"_s, u"99"_s, u"100"_s, u"100"_s}},
        {4'096'000, {u"0"_s, u"48"_s, u"97"_s, u"100"_s, u"100"_s}},
        {9'999'999, {u"0"_s, u"20"_s, u"40"_s, u"60"_s, u"80"_s, u"100"_s, u"100"_s}},
    };
    QStringList folders{dir.path()};
    if (shm.isValid())
        folders << shm.path();
    for (const QString &folder : folders) {
        const bool past = writesPastCache(folder);
        for (const Case &c : cases) {
            SCOPED_TRACE(qPrintable(u"%1 bytes into %2"_s.arg(c.length).arg(folder)));
            const QString src = dir.filePath(u"src.MOV"_s), dst = folder + u"/dst.MOV"_s;
            writeFile(src, c.length, quint32(c.length));
            QFile::remove(dst);
            QStringList steps;
            const std::function<void(const QString &)> status = [&](const QString &t) {
                steps << t;
            };
            const CopyResult r = copyWithProgress(src, dst, status, never);
            EXPECT_EQ(r.outcome, CopyOutcome::Copied) << r.error.toStdString();
            EXPECT_EQ(steps, c.steps);
            // Past the cache only the last bytes, written through it, can be held there.
            if (past) {
                EXPECT_LE(cachedPages(dst), 1);
            }
            EXPECT_EQ(readAll(dst), readAll(src));
            EXPECT_EQ(QFileInfo(dst).lastModified(), QFileInfo(src).lastModified());
        }
        // Stopped after the first chunk, with the second one already being read.
        const QString src = dir.filePath(u"src.MOV"_s);
        QStringList steps;
        const std::function<void(const QString &)> status = [&](const QString &t) { steps << t; };
        const std::function<bool()> afterFirst = [&] { return steps.size() > 1; };
        const CopyResult r = copyWithProgress(src, folder + u"/stopped.MOV"_s, status, afterFirst);
        EXPECT_EQ(r.outcome, CopyOutcome::Stopped);
        EXPECT_EQ(QDir(folder).entryList({u"*stopped*"_s}, QDir::Files | QDir::Hidden),
                  QStringList());
    }
}

TEST(SameFileQuickTest, Table)
{
    QTemporaryDir tmp;
    auto file = [&](const char *name, const QByteArray &bytes) {
        const QString p = tmp.path() + u'/' + QString::fromLatin1(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return p;
    };
    const QByteArray base = "0123456789abcdefghijklmnopqrstuvwxyz";
    QByteArray middle = base;
    middle[15] = '#';
    QByteArray first = base;
    first[0] = '#';
    QByteArray last = base;
    last[35] = '#';
    QByteArray page(4096, '\0');
    for (int i = 0; i < page.size(); ++i)
        page[i] = char(i * 7 + 3);
    QByteArray pageMiddle = page;
    pageMiddle[2000] = char(~pageMiddle[2000]);
    QByteArray pageLast = page;
    pageLast[4095] = char(~pageLast[4095]);
    struct Case
    {
        const char *what;
        QString a, b;
        bool same;
    };
    const std::vector<Case> cases{
        {"identical", file("a", base), file("b", base), true},
        {"first byte differs", file("c", base), file("d", first), false},
        {"last byte differs", file("e", base), file("f", last), false},
        {"middle differs (not read)", file("g", base), file("h", middle), true},
        // Equal ends but another length used to count as the same file.
        {"longer with equal ends", file("i", base), file("j", base.left(10) + "XX" + base.mid(10)),
         false},
        {"short equal", file("k", "abc"), file("l", "abc"), true},
        {"short differs", file("m", "abc"), file("n", "abd"), false},
        {"short prefix", file("o", "abc"), file("p", "ab"), false},
        {"both empty", file("q", ""), file("r", ""), true},
        // Up to 4096 bytes a file is read whole at once: still only its ends count.
        {"4096, middle differs", file("u", page), file("v", pageMiddle), true},
        {"4096, last byte differs", file("w", page), file("x", pageLast), false},
        {"4097, last byte differs", file("y", page + 'z'), file("z", page + 'q'), false},
        {"4097, middle differs", file("A", page + 'z'), file("B", pageMiddle + 'z'), true},
        {"one missing", file("s", base), tmp.path() + u"/none"_s, false},
        {"a folder", file("t", base), tmp.path(), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sameFileQuick(c.a, c.b), c.same) << c.what;
        EXPECT_EQ(sameFileQuick(c.b, c.a), c.same) << c.what;
    }
}
