#pragma once
// The usual command-line conventions both programs follow: --help and --version answer on
// standard output and end the program before any window (or display) is needed.

#include <optional>

// When argv holds "--help"/"-h" or "--version"/"-V", prints the usage text (usage, then the
// program's name and version) or "<name> <version>" (the version block of the running file),
// and returns the exit status; otherwise nullopt and the program goes on. Other arguments are
// left to Qt. usage is UTF-8.
std::optional<int> answerInfoOptions(int argc, char **argv, const char *name, const char *usage);
