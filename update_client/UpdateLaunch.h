#pragma once
// The one way from an accepted offer to the Update program. Every "update now" of the update
// client goes through startUpdateAndExit, so that a later rule about when the program may update
// itself has a single place to sit.

#include <functional>
#include <QString>

// Starts "Update.exe" (the Update program beside this one) and ends this program in order.
void startUpdateAndExit();

// What starts a sibling program and ends this one; startProgramAndExit unless replaced. Tests
// put a recorder here, so that no real Update is ever started and the test program goes on.
using ProgramStarter = std::function<void(const QString &fileName)>;
// An empty starter restores startProgramAndExit.
void setProgramStarter(ProgramStarter starter);
