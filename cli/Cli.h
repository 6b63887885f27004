#pragma once
// The command line: scan, places, export and tracks without a window. ZORFILE hands its
// arguments here when the first one names a command; with none it starts the window.

// Exit statuses, as scripts expect them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitSomeFailed = 1; // the command ran, but some files failed
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130; // Ctrl-C (SIGINT), as a shell reports it

// True when argv[1] is one of the commands ("scan", "export", "track", "places").
bool isCliCommand(int argc, char **argv);
// Runs the command and returns the exit status. Needs no display: only Qt Core's application
// object is made.
int runCli(int argc, char **argv);
