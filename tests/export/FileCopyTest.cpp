// Copying one file with progress, and the quick comparison of two files.
#include "export/FileCopy.h"
#include "ExportTestHost.h"

#include <QTemporaryDir>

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
