// Test helper: a program that calls startProgramAndExit(argv[1]) from inside its event loop,
// as a button handler would, and reports how its loop ended.
#include "common/ProgramStart.h"

#include <cstdio>
#include <QCoreApplication>
#include <QTimer>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString name = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
        std::fputs("aboutToQuit\n", stdout);
        std::fflush(stdout);
    });
    // Watchdog: ending through here (exit code 3) means the routine did not end the program.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(3); });
    QTimer::singleShot(0, [name] { startProgramAndExit(name); });
    return app.exec();
}
