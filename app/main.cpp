#include "app/MainWindow.h"
#include "cli/Cli.h"
#include "common/CommandLine.h"
#include "metadata/PhotoMeta.h"
#include "preview/ImageViewer.h"
#include "preview/VideoWindow.h"
#include "settings/SettingsDialog.h"
#include "update_client/AboutBox.h"
#include "update_client/NoticeDialog.h"

#include <functional>
#include <QApplication>

using namespace Qt::Literals::StringLiterals;

#ifdef Q_OS_UNIX
#include <csignal>
#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};
// What a signal does once it reached the event loop; the main window takes over once it exists.
std::function<void()> g_onSessionEnd = [] { QCoreApplication::quit(); };
// A signal came: also one that a dialog's loop took before the program's own loop ran.
bool g_sessionEnding = false;

void onTerminate(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// Closes the open modal windows, the innermost first, without an answer: the update offer
// takes no close request (a forced update cannot be waved away), nor does a message box
// without a cancel button, and either would refuse the end of the program.
void closeModalWindows()
{
    for (int guard = 0; guard < 64; ++guard) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->done(QDialog::Rejected);
        else
            modal->hide();
    }
}

void endSession()
{
    g_sessionEnding = true;
    closeModalWindows();
    g_onSessionEnd();
    // Every running loop ends, the nested ones of dialogs and hand-overs too, even when a
    // window refused the quit; the windows' ends save the settings after the main loop.
    QCoreApplication::exit(0);
}

// A session that ends (SIGTERM, SIGHUP) or Ctrl+C ends the program in order, as its exit
// command does: a running export stops cleanly and the settings are saved.
void quitInOrderOnSignals(QApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
        endSession();
    });
    struct sigaction sa = {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        sigaction(sig, &sa, nullptr);
}
} // namespace
#endif

namespace {
const char kUsage[] =
    "Usage: zorfile [--help | --version]\n"
    "       zorfile scan DIR [--since DATE | --today] [--json] [--no-places]\n"
    "       zorfile export DIR --to OUT [--rule RULE] [--default-place TEXT] [--dry-run] [--json]\n"
    "       zorfile places [list | set KEY TEXT | forget KEY...]\n"
    "       zorfile track CLIP... [--gpx] [--kml] [--to DIR] [--json]\n"
    "       zorfile COMMAND --help\n"
    "\n"
    "Catalogues the photos (.JPG) and videos (.MOV, .MP4) of a camera drone with their flight\n"
    "records (.SRT), turns their positions into places and exports them into folders named by\n"
    "your rule. The settings and the place cache are kept in Config.dyi and Cha.mdb: in the\n"
    "program's folder when it can be written, else in ~/.config/ZORFILE/ (or $ZORFILE_DATA_DIR).\n"
    "Installation settings are read first from " ZOR_SYSCONF_CONFIG ".\n"
    "\n"
    "  -h, --help       print this text and exit\n"
    "  -V, --version    print the version and exit";
} // namespace

int main(int argc, char **argv)
{
    // A command runs without a window (and without a display).
    if (isCliCommand(argc, argv))
        return runCli(argc, argv);
    if (const std::optional<int> status = answerInfoOptions(argc, argv, "ZORFILE", kUsage))
        return *status;
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"ZORFILE"_s);
    // Ties the windows to the menu entry and its icon (the Wayland app id).
    QGuiApplication::setDesktopFileName(u"org.zorfile.zorfile"_s);
#ifdef Q_OS_UNIX
    quitInOrderOnSignals(app);
#endif
    // exiv2's XMP parser must be set up once before any thread reads metadata.
    initPhotoMetaReader();
    // Every window is created once, in this order, and lives until the program ends. The main
    // window owns the others; its end destroys the settings dialog first, then saves its own.
    MainWindow form1;
    auto *form2 = new SettingsDialog(&form1);
    auto *form3 = new ImageViewer(&form1);
    auto *form4 = new VideoWindow(&form1);
    auto *form5 = new AboutBox(&form1);
    auto *dlg = new NoticeDialog(&form1);
    form1.attachWindows(form2, form3, form4, form5, dlg);
#ifdef Q_OS_UNIX
    g_onSessionEnd = [&form1] { form1.quitForSessionEnd(); };
#endif
    form1.show();
#ifdef Q_OS_UNIX
    // A signal taken by a message box while the windows were made: the main loop would not
    // have seen it end; the window has loaded its settings, so its end saves them.
    if (g_sessionEnding)
        QTimer::singleShot(0, &app, &endSession);
#endif
    return app.exec();
}
