// Test entry point: a QApplication on the offscreen platform, isolated paths, quiet audio.
#include "common/AppPaths.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    // Settings and the cache never touch the build folder or the user's files.
    QTemporaryDir dataDir;
    AppPaths::setDataDirOverride(dataDir.path());
    AppPaths::setSystemConfigOverride(dataDir.filePath(QStringLiteral("system/Config.dyi")));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
