#pragma once

#include <QString>

namespace AppPaths {

// Folder of the running program file, without a trailing separator.
QString programDir();

// Folder that holds "Config.dyi" and "Cha.mdb": the program's folder when it can be
// written there, else the user's configuration folder (an installed program on Linux).
// ZORFILE_DATA_DIR in the environment, or setDataDirOverride, takes precedence.
QString dataDir();
void setDataDirOverride(const QString &dir);

QString configFile(); // dataDir() + "/Config.dyi"
// The installation settings an administrator ships for every user ("/etc/zorfile/Config.dyi"
// unless the build names another folder), read before the user's own file.
QString systemConfigFile();
QString cacheFile(); // dataDir() + "/Cha.mdb"

} // namespace AppPaths
