/*
 * Answers --help and --version before the program really starts. askedFor scans the arguments,
 * stops at "--", and the first help or version flag it meets wins. Only then is a core application
 * built, so that the version can be read; the result goes to stdout. The returned status reflects
 * whether stdout could be flushed, and nullopt tells the caller to carry on.
 */
#include "common/CommandLine.h"

#include "common/Version.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {
enum class Ask
{
    Nothing,
    Help,
    Version
};

Ask askedFor(int argc, char **argv)
{
    // Example: "-V --help" gives Version, because -V comes first; "-- --help" gives Nothing.
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "--") == 0)
            break;
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)
            return Ask::Help;
        if (std::strcmp(a, "--version") == 0 || std::strcmp(a, "-V") == 0)
            return Ask::Version;
    }
    return Ask::Nothing;
}
} // namespace

std::optional<int> answerInfoOptions(int argc, char **argv, const char *name, const char *usage)
{
    const Ask ask = askedFor(argc, argv);
    if (ask == Ask::Nothing)
        return std::nullopt;
    // The version is read from the running file, which needs the application's own path; a core
    // application needs no display.
    QCoreApplication app(argc, argv);
    const QByteArray version = getAppVersion().toUtf8();
    if (ask == Ask::Help)
        std::printf("%s\n%s %s\n", usage, name, version.constData());
    else
        std::printf("%s %s\n", name, version.constData());
    // Returns 0 when stdout flushes and 1 when the flush fails, for example on a closed stream.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
