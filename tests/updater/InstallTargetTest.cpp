// Which listed paths may be installed, and the digest of an installed file.
#include "updater/InstallTarget.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

TEST(SafeRelativePathTest, KeepsPathsInsideTheProgramFolderOnly)
{
    const struct
    {
        QString path;
        std::optional<QStringList> segments;
    } cases[] = {
        {u"ZORFILE"_s, QStringList{"ZORFILE"}},
        {u"sub/name.dll"_s, QStringList{"sub", "name.dll"}},
        {u"sub\\name.dll"_s, QStringList{"sub", "name.dll"}},
        {u"./a//b/./c.txt"_s, QStringList{"a", "b", "c.txt"}},
        {u"..name/x..y"_s, QStringList{"..name", "x..y"}}, // dots inside names are fine
        {u"说明/更新.txt"_s, QStringList{"说明", "更新.txt"}},
        {u"说:明.txt"_s, QStringList{"说:明.txt"}}, // no drive: only A to Z name one
        {u""_s, std::nullopt},
        {u"/etc/passwd"_s, std::nullopt},
        {u"\\Windows\\x.dll"_s, std::nullopt},
        {u"C:\\x.dll"_s, std::nullopt},
        {u"c:x.dll"_s, std::nullopt},
        {u".."_s, std::nullopt},
        {u"../x"_s, std::nullopt},
        {u"a/../../x"_s, std::nullopt},
        {u"a/.."_s, std::nullopt},
        {u"a\\..\\x"_s, std::nullopt},
        {u"folder/"_s, std::nullopt},
        {u"./"_s, std::nullopt},
        {u"a\nb"_s, std::nullopt},
        {QString::fromUtf16(u"a\0b", 3), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(safeRelativePath(c.path), c.segments) << c.path.toStdString();
}

TEST(FileDigestTextTest, Md5InLowerCaseHexOfTheWholeFile)
{
    QTemporaryDir dir;
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return dir.filePath(name);
    };
    EXPECT_EQ(fileDigestText(write(u"empty"_s, {})), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(fileDigestText(write(u"abc"_s, "abc")), "900150983cd24fb0d6963f7d28e17f72");
    // Across several 16384-byte pieces, ending in a short one.
    QByteArray big(3 * 16384 + 100, Qt::Uninitialized);
    QRandomGenerator gen(7);
    for (char &c : big)
        c = char(gen.bounded(256));
    EXPECT_EQ(fileDigestText(write(u"big"_s, big)),
              QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex()));
    EXPECT_EQ(fileDigestText(dir.filePath(u"missing"_s)), std::nullopt);
}

TEST(InstallTargetTest, CheckComparesExactlyAndNeverFollowsALink)
{
    QTemporaryDir dir;
    {
        QFile f(dir.filePath(u"a.txt"_s));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("abc");
    }
    ASSERT_TRUE(QFile::link(dir.filePath(u"a.txt"_s), dir.filePath(u"link.txt"_s)));
    const ProgramFolder root(dir.path());
    ASSERT_TRUE(root.isOpen());
    const InstallTarget a(root, {u"a.txt"_s});
    ASSERT_EQ(a.status(), InstallTarget::Status::Ready);
    EXPECT_EQ(a.check(u"900150983cd24fb0d6963f7d28e17f72"_s), FileAction::Nothing);
    EXPECT_EQ(a.check(u"900150983CD24FB0D6963F7D28E17F72"_s), FileAction::Update);
    EXPECT_EQ(a.check(u"0123"_s), FileAction::Update);
    const InstallTarget link(root, {u"link.txt"_s});
    EXPECT_EQ(link.check(u"900150983cd24fb0d6963f7d28e17f72"_s), FileAction::Refuse);
    const InstallTarget missing(root, {u"new"_s, u"deeper"_s, u"b.txt"_s});
    ASSERT_EQ(missing.status(), InstallTarget::Status::Ready);
    EXPECT_EQ(missing.check(u"900150983cd24fb0d6963f7d28e17f72"_s), FileAction::Create);
    EXPECT_TRUE(QFileInfo(dir.filePath(u"new/deeper"_s)).isDir()) << "missing folders are made";
    const InstallTarget underFile(root, {u"a.txt"_s, u"b.txt"_s});
    EXPECT_EQ(underFile.status(), InstallTarget::Status::FolderFailed);
}

TEST(InstallTargetTest, ASideFileIsRemovedUnlessInstalledAndNeverReplacesOnCreate)
{
    QTemporaryDir dir;
    const ProgramFolder root(dir.path());
    const InstallTarget target(root, {u"x.txt"_s});
    {
        auto side = target.createSideFile();
        ASSERT_TRUE(side);
        ASSERT_TRUE(side->write("partial", 7));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    {
        QFile f(dir.filePath(u"x.txt"_s));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("appeared meanwhile");
    }
    {
        auto side = target.createSideFile();
        ASSERT_TRUE(side);
        ASSERT_TRUE(side->write("new", 3));
        EXPECT_EQ(
            side->digestText(),
            QString::fromLatin1(QCryptographicHash::hash("new", QCryptographicHash::Md5).toHex()));
        EXPECT_EQ(side->installNew(), SideFile::Result::Occupied);
    }
    QFile f(dir.filePath(u"x.txt"_s));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "appeared meanwhile");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"x.txt"});
}
