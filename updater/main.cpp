// Update: brings the installation beside it up to date with the published files, then starts
// ZORFILE again.
#include "common/AppPaths.h"
#include "common/ProgramStart.h"
#include "updater/UpdaterWindow.h"

#include <QApplication>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Update"_s);
    UpdaterWindow::Environment environment;
    environment.programDir = AppPaths::programDir();
    // The same settings file as ZORFILE's, so both use one UpdateBaseUrl.
    environment.configFile = AppPaths::configFile();
    environment.startProgramAndExit = &startProgramAndExit;
    UpdaterWindow window(environment);
    window.show();
    return app.exec();
}
