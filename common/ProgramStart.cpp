/*
 * Maps a Windows program name to this platform's file name and launches that program from the
 * program directory, then asks the application to quit after 100 ms.
 */
#include "common/ProgramStart.h"

#include "common/AppPaths.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

QString nativeProgramName(const QString &windowsName)
{
#ifdef Q_OS_WIN
    return windowsName;
#else
    if (windowsName.endsWith(u".exe"_s, Qt::CaseInsensitive))
        return windowsName.chopped(4);
    return windowsName;
#endif
}

void startProgramAndExit(const QString &fileName)
{
    const QString path = AppPaths::programDir() + u'/' + nativeProgramName(fileName);
    // The outcome is not checked: the running program ends either way.
    QProcess::startDetached(path, {});
    QTimer::singleShot(100, qApp, &QCoreApplication::quit);
}
