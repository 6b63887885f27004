/*
 * Decides where the settings and the place cache live, and reads the settings. dataDir tries, in
 * this order, a test override, ZORFILE_DATA_DIR, the program's own folder for a copy that is not
 * installed, and otherwise a per-user configuration folder; configFile and cacheFile add a file
 * name to it. The overrides are file-level globals that are read again on every call, not cached.
 * Whether a copy counts as installed depends on the build's installation folders and on whether
 * the program folder can be written.
 */
#include "common/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::Literals::StringLiterals;

namespace {
QString g_override;
std::optional<bool> g_installedOverride;
QString g_systemConfigOverride;

bool isWritableDir(const QString &dir)
{
    const QFileInfo fi(dir);
    return fi.isDir() && fi.isWritable();
}
} // namespace

namespace AppPaths {

QString programDir()
{
    return QCoreApplication::applicationDirPath();
}

QString dataDir()
{
    if (!g_override.isEmpty())
        return g_override;
    // A folder named in the environment is created if it does not exist yet.
    const QString env = qEnvironmentVariable("ZORFILE_DATA_DIR");
    if (!env.isEmpty()) {
        QDir().mkpath(env);
        return env;
    }
    const QString prog = programDir();
    if (!isInstalledCopy())
        return prog;
    // An installed program's folder is not the user's to write: keep the files per user.
    QString cfg =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/ZORFILE"_s;
    QDir().mkpath(cfg);
    return cfg;
}

bool isInstalledCopy(const QString &programDir, const QString &installedDirs)
{
    // The installation's own folder counts even for root, who may write there: a packaged copy
    // must never become a self-updating one. Compared as real paths (links, "..", a final "/").
    const QString real = QFileInfo(programDir).canonicalFilePath();
    for (const QString &dir : installedDirs.split(u':', Qt::SkipEmptyParts)) {
        const QString installed = QFileInfo(dir).canonicalFilePath();
        if (!real.isEmpty() && real == installed)
            return true;
    }
    // No installation folder matched, so writability alone decides.
    return !isWritableDir(programDir);
}

void setInstalledCopyOverride(std::optional<bool> installed)
{
    g_installedOverride = installed;
}

bool isInstalledCopy()
{
    if (g_installedOverride)
        return *g_installedOverride;
    return isInstalledCopy(programDir(), QString::fromUtf8(ZOR_INSTALLED_DIRS));
}

void setDataDirOverride(const QString &dir)
{
    g_override = dir;
}

QString configFile()
{
    return dataDir() + u"/Config.dyi"_s;
}

void setSystemConfigOverride(const QString &file)
{
    g_systemConfigOverride = file;
}

QString systemConfigFile()
{
    if (!g_systemConfigOverride.isEmpty())
        return g_systemConfigOverride;
    return QString::fromUtf8(ZOR_SYSCONF_DIR "/Config.dyi");
}

IniFile readSettings(QString *error)
{
    IniFile settings = IniFile::load(configFile(), error);
    // The user's file is loaded first, and the system file is placed beneath it as an underlay.
    settings.setUnderlay(IniFile::load(systemConfigFile(), error));
    return settings;
}

QString cacheFile()
{
    return dataDir() + u"/Cha.mdb"_s;
}

} // namespace AppPaths
