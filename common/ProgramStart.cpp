#include "common/ProgramStart.h"

#include "common/AppPaths.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

QString NativeProgramName(const QString &windowsName)
{
#ifdef Q_OS_WIN
    return windowsName;
#else
    if (windowsName.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        return windowsName.chopped(4);
    return windowsName;
#endif
}

void StartProgramAndExit(const QString &fileName)
{
    const QString path = AppPaths::programDir() + u'/' + NativeProgramName(fileName);
    // The outcome is not checked: the running program ends either way.
    QProcess::startDetached(path, {});
    QTimer::singleShot(100, qApp, &QCoreApplication::quit);
}
