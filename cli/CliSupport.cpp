/*
 * Holds what the commands share. loadSettings opens either the user's config layered over the
 * installation's or the one file named by --config, reloads it and collects the settings and the
 * geocoder key, keeping the first error seen. A signal handler records the signal's number in an
 * atomic that interrupted and interruptedStatus read between steps. Output sends results to
 * stdout, and errors and a throttled progress line to stderr; each write first clears a shown
 * progress line through finish. The text helpers format sizes, durations and the parser's help.
 */
#include "cli/CliSupport.h"

#include "cli/Cli.h"
#include "common/AppPaths.h"
#include "settings/SettingsFile.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonDocument>

#include <atomic>
#include <csignal>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace cli {

Settings loadSettings(const QString &configOption)
{
    Settings s;
    if (configOption.isEmpty()) {
        s.file = std::make_unique<SettingsFile>(AppPaths::configFile());
        s.file->setInstallationFile(AppPaths::systemConfigFile());
    } else {
        s.file = std::make_unique<SettingsFile>(QFileInfo(configOption).absoluteFilePath());
        // A missing --config file is reported, yet the file is still reloaded and its values read;
        // a later reload error does not replace this message.
        if (!QFileInfo(configOption).isFile())
            s.error = u"设置文件不存在: "_s + configOption;
    }
    QString error;
    if (!s.file->reload(&error) && s.error.isEmpty())
        s.error = error;
    s.values = storedAppSettings(*s.file);
    ExtraSettings extra;
    extra.loadFrom(*s.file);
    s.geocoderKey = extra.geocoderKey;
    return s;
}

namespace {
// The number of the last signal caught; 0 means none has come.
std::atomic<int> g_signal{0};

void onInterrupt(int sig)
{
    g_signal = sig;
    // A second Ctrl-C ends the program the usual way, for a user who will not wait.
    std::signal(sig, SIG_DFL);
}
} // namespace

void watchInterrupt()
{
    struct sigaction sa = {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts, so a read or write under way does not
    // fail with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted()
{
    return g_signal.load() != 0;
}

int interruptedStatus()
{
    const int sig = g_signal.load();
    // With the usual numbers, SIGINT 2 gives 130 and SIGTERM 15 gives 143.
    return sig != 0 ? 128 + sig : kExitInterrupted;
}

Output::Output(bool json) : m_json(json), m_terminal(::isatty(STDERR_FILENO) == 1)
{
    m_lastDraw.invalidate();
}

Output::~Output()
{
    finish();
}

void Output::line(const QString &text)
{
    finish();
    std::fputs(text.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

void Output::object(const QJsonObject &o)
{
    finish();
    std::fputs(QJsonDocument(o).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    std::fflush(stdout);
}

void Output::error(const QString &text)
{
    finish();
    std::fputs(text.toUtf8().append('\n').constData(), stderr);
    std::fflush(stderr);
}

void Output::progress(const QString &text)
{
    if (!m_terminal)
        return;
    // Calls within 100 ms of the last draw are dropped, not queued.
    if (m_lastDraw.isValid() && m_lastDraw.elapsed() < 100)
        return;
    m_lastDraw.start();
    // Back to the line's start, the old text cleared.
    std::fputs(("\r\033[K" + text.toUtf8()).constData(), stderr);
    std::fflush(stderr);
    m_shown = true;
}

void Output::finish()
{
    if (!m_shown)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_shown = false;
    // Invalidated so the next progress call draws at once instead of waiting out the 100 ms.
    m_lastDraw.invalidate();
}

QString byteText(qint64 bytes)
{
    if (bytes < 1024)
        return u"%1 B"_s.arg(bytes);
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    double v = double(bytes);
    int u = -1;
    // Divides by 1024 until below 1024 or at TB. Example: 1,300,000,000 bytes gives 1239.8 MB,
    // then 1.21 GB, shown with two decimals because it is below 10.
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    return u"%1 %2"_s.arg(v, 0, 'f', v < 10 ? 2 : 1).arg(QLatin1String(units[u]));
}

QString durationText(qint64 seconds)
{
    // Example: 3723 seconds gives h 1, m 2, s 3, so "1:02:03"; minutes are padded only when hours
    // are shown.
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        return u"%1:%2:%3"_s.arg(h).arg(m, 2, 10, QChar(u'0')).arg(s, 2, 10, QChar(u'0'));
    return u"%1:%2"_s.arg(m).arg(s, 2, 10, QChar(u'0'));
}

QString commandHelp(const QCommandLineParser &parser, const QString &command)
{
    QString help = parser.helpText();
    // Qt names the program file; a user types the command.
    const qsizetype end = help.indexOf(u" [options]"_s);
    // Replaces what lies between "Usage: " (7 characters) and " [options]": "Usage:
    // /usr/bin/zorfile [options]" becomes "Usage: zorfile export [options]".
    if (help.startsWith(u"Usage: "_s) && end > 0)
        help.replace(7, end - 7, u"zorfile "_s + command);
    return help;
}

int usageError(const QCommandLineParser &parser, const QString &command, const QString &message)
{
    std::fputs((message + u"\n\n"_s + commandHelp(parser, command)).toUtf8().constData(), stderr);
    return kExitUsage;
}

std::optional<int> parseCommand(QCommandLineParser &parser, const QStringList &args)
{
    const QString command = args.value(0);
    // args still starts with the command name, which the parser takes as the program name and
    // skips.
    if (!parser.parse(args))
        return usageError(parser, command, parser.errorText());
    if (parser.isSet(u"help"_s)) {
        std::fputs(commandHelp(parser, command).toUtf8().constData(), stdout);
        return kExitOk;
    }
    return std::nullopt;
}

} // namespace cli
