#pragma once

#include "common/IniFile.h"

#include <optional>
#include <QString>

namespace AppPaths {

// Folder of the running program file, without a trailing separator.
QString programDir();

// Whether this is an installed copy: one running from the folder an installation puts it in,
// or from any folder its user cannot write. Such a copy keeps its files per user and is
// updated by the package manager, never by replacing its own files.
bool isInstalledCopy();
// Tests decide the answer of isInstalledCopy(); nullopt goes back to the real test.
void setInstalledCopyOverride(std::optional<bool> installed);
// The same test for a given program folder against the installation folders (":"-separated).
bool isInstalledCopy(const QString &programDir, const QString &installedDirs);

// Folder that holds "Config.dyi" and "Cha.mdb": the program's folder for a copy that is not
// installed, else the user's configuration folder.
// ZORFILE_DATA_DIR in the environment, or setDataDirOverride, takes precedence.
QString dataDir();
void setDataDirOverride(const QString &dir);

QString configFile(); // dataDir() + "/Config.dyi"
// The installation settings an administrator ships for every user ("/etc/zorfile/Config.dyi"
// unless the build names another folder), read before the user's own file.
QString systemConfigFile();
// Tests point it elsewhere, so that they never read the build's own system-wide folder.
void setSystemConfigOverride(const QString &file);
QString cacheFile(); // dataDir() + "/Cha.mdb"

// The settings as the programs read them: the user's file (configFile) over the installation's
// (systemConfigFile). *error says why a file that exists could not be read.
IniFile readSettings(QString *error = nullptr);

} // namespace AppPaths
