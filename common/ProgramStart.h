#pragma once
// Starting the sibling program (ZORFILE starts Update, Update starts ZORFILE).

#include <QString>

// Starts the sibling program (a Windows name such as "Update.exe" is mapped to this
// platform's file name) detached, then quits the application in order after 100 ms.
void startProgramAndExit(const QString &fileName);
// The file name of a sibling program on this platform ("Update.exe" -> "Update" on Linux).
QString nativeProgramName(const QString &windowsName);
