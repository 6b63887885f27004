// Update: brings the installation beside it up to date with the published files, then starts
// ZORFILE again.
#include "common/AppPaths.h"
#include "common/CommandLine.h"
#include "common/ProgramStart.h"
#include "updater/UpdaterWindow.h"

#include <QApplication>

using namespace Qt::Literals::StringLiterals;

namespace {
const char kUsage[] =
    "Usage: Update [--help | --version]\n"
    "\n"
    "Brings the ZOR-FILE installation in its own folder up to date with the files published\n"
    "at the update address (UpdateBaseUrl of Config.dyi), then starts ZORFILE again. ZORFILE\n"
    "starts it when you accept a new version. A copy installed by the package manager is\n"
    "updated by the package manager; Update then only says so.\n"
    "\n"
    "  -h, --help       print this text and exit\n"
    "  -V, --version    print the version and exit";
} // namespace

int main(int argc, char **argv)
{
    if (const std::optional<int> status = answerInfoOptions(argc, argv, "Update", kUsage))
        return *status;
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Update"_s);
    UpdaterWindow::Environment environment;
    environment.programDir = AppPaths::programDir();
    // The same settings file as ZORFILE's, so both use one UpdateBaseUrl.
    environment.configFile = AppPaths::configFile();
    environment.systemConfigFile = AppPaths::systemConfigFile();
    environment.installedCopy = AppPaths::isInstalledCopy();
    environment.startProgramAndExit = &startProgramAndExit;
    UpdaterWindow window(environment);
    window.show();
    return app.exec();
}
