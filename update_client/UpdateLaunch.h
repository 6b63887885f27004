#pragma once
// The one way from an accepted offer to the Update program. Every "update now" of the update
// client goes through startUpdateAndExit, so that a later rule about when the program may update
// itself has a single place to sit.

#include <functional>
#include <QString>

// Starts "Update.exe" (the Update program beside this one) and ends this program in order. An
// installed copy (AppPaths::isInstalledCopy) is never replaced by Update: it says that updates
// come through the package manager instead, and goes on.
void startUpdateAndExit();

// What an installed copy says of a published version it may not install itself.
QString packageManagerText(const QString &version);

// What starts a sibling program and ends this one; startProgramAndExit unless replaced. Tests
// put a recorder here, so that no real Update is ever started and the test program goes on.
using ProgramStarter = std::function<void(const QString &fileName)>;
// An empty starter restores startProgramAndExit.
void setProgramStarter(ProgramStarter starter);
