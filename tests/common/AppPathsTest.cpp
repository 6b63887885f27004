#include "common/AppPaths.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

// An installed copy keeps its files per user and never updates itself; a copy unpacked into a
// folder of the user's own does both in its folder.
TEST(AppPathsTest, InstalledCopyIsTheInstallationFolderOrAnUnwritableOne)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString installed = tmp.filePath(u"usr/lib/zorfile"_s);
    const QString own = tmp.filePath(u"home/me/zorfile"_s);
    const QString locked = tmp.filePath(u"opt/zorfile"_s);
    for (const QString &dir : {installed, own, locked})
        ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(QFile::link(installed, tmp.filePath(u"usr/lib/linked"_s)));
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    const QString dirs = u"/nonexistent/lib/zorfile:"_s + installed + u"/"_s;

    const struct
    {
        QString programDir;
        bool installedCopy;
    } cases[] = {
        {installed, true},
        {tmp.filePath(u"usr/lib/linked"_s), true},
        {tmp.filePath(u"usr/lib/zorfile/../zorfile"_s), true},
        {own, false},
        {tmp.filePath(u"usr/lib"_s), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AppPaths::isInstalledCopy(c.programDir, dirs), c.installedCopy)
            << c.programDir.toStdString();
    EXPECT_FALSE(AppPaths::isInstalledCopy(own, QString()));
    // root may write anywhere; for anyone else a folder without write permission is installed.
    if (::geteuid() != 0) {
        EXPECT_TRUE(AppPaths::isInstalledCopy(locked, QString()));
    }
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
