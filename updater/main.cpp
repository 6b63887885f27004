// Update: brings the installation beside it up to date with the published files, then starts
// ZORFILE again.
#include "common/AppPaths.h"
#include "common/CommandLine.h"
#include "common/ProgramStart.h"
#include "updater/UpdaterWindow.h"

#include <csignal>
#include <QApplication>
#include <QSocketNotifier>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {
int g_signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// A session that ends (SIGTERM, SIGHUP) or Ctrl+C closes the window as a click on its close
// button does: a transfer under way is cut and its side file removed, the installed file kept.
void closeOnSignals(QApplication &app, QWidget &window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&window] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
        window.close();
        QCoreApplication::exit(0);
    });
    struct sigaction sa = {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        sigaction(sig, &sa, nullptr);
}
} // namespace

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
    closeOnSignals(app, window);
    window.show();
    return app.exec();
}
