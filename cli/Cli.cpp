/*
 * Dispatches the command line. isCliCommand matches argv[1] against the table of command names.
 * runCli builds a Qt Core application, readies the photo metadata reader and drops the program
 * path from the arguments. It then calls the matching command's function, with the command's name
 * still first.
 */
#include "cli/Cli.h"

#include "cli/CliSupport.h"
#include "cli/Commands_p.h"
#include "metadata/PhotoMeta.h"

#include <QCoreApplication>

#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Command
{
    const char *name;
    int (*run)(const QStringList &);
};

const Command kCommands[] = {
    {"scan", cli::runScan},
    {"export", cli::runExport},
    {"track", cli::runTrack},
    {"places", cli::runPlaces},
};

} // namespace

bool isCliCommand(int argc, char **argv)
{
    if (argc < 2)
        return false;
    for (const Command &c : kCommands)
        if (std::strcmp(argv[1], c.name) == 0)
            return true;
    return false;
}

int runCli(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"ZORFILE"_s);
    initPhotoMetaReader();
    QStringList args = QCoreApplication::arguments();
    // Only the program path is removed, so each command's parser sees the command name where it
    // expects a program name.
    args.removeFirst();
    for (const Command &c : kCommands)
        if (args.first() == QLatin1String(c.name))
            return c.run(args);
    return kExitUsage;
}
