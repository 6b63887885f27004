#pragma once
// What the commands share: the settings files, the output on a terminal or to a script, and
// Ctrl-C.

#include "settings/AppSettings.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>

class SettingsFile;
class QCommandLineParser;

namespace cli {

// The settings as the window reads them: the user's Config.dyi over the installation's, or the
// file named by --config (then that file alone).
struct Settings
{
    std::unique_ptr<SettingsFile> file;
    AppSettings values;
    QString geocoderKey;
    QString error; // why a file that exists could not be read
};
Settings loadSettings(const QString &configOption);

// Ctrl-C: the first press asks the command to stop (it stops at once and leaves nothing
// half-written); the commands look at it between steps.
void watchInterrupt();
bool interrupted();
// 128 + the signal's number: 130 after Ctrl-C, as a shell reports it.
int interruptedStatus();

// Lines for people on stdout, or JSON objects a line with --json; progress on stderr, as one
// line redrawn in place when stderr is a terminal, nothing otherwise.
class Output
{
public:
    explicit Output(bool json);
    ~Output();
    bool json() const { return m_json; }
    void line(const QString &text);
    void object(const QJsonObject &o);
    // Errors name the file and the reason in one line; always on stderr.
    void error(const QString &text);
    // Redrawn at most ten times a second; finish() clears it.
    void progress(const QString &text);
    void finish();

private:
    bool m_json;
    bool m_terminal;
    bool m_shown = false;
    QElapsedTimer m_lastDraw;
};

// "1.23 GB", "456.0 MB", "12.3 KB", "17 B".
QString byteText(qint64 bytes);
// "1:02:03" or "2:03".
QString durationText(qint64 seconds);

// The parser's help, its first line naming the command as a user types it ("zorfile scan").
QString commandHelp(const QCommandLineParser &parser, const QString &command);
// Prints the message and the command's help on stderr; returns kExitUsage.
int usageError(const QCommandLineParser &parser, const QString &command, const QString &message);
// Parses args; on --help prints the help and returns kExitOk, on an error the usage and
// kExitUsage; nullopt when the command goes on.
std::optional<int> parseCommand(QCommandLineParser &parser, const QStringList &args);

} // namespace cli
