#pragma once
// The commands, each with its own options; args start with the command's name.

#include <QString>
#include <QStringList>

#include <optional>

class Catalogue;
class QCommandLineParser;

namespace cli {

struct Settings;
class Output;

int runScan(const QStringList &args);
int runExport(const QStringList &args);
int runTrack(const QStringList &args);
int runPlaces(const QStringList &args);

// What scanCard found besides the catalogue's rows.
struct CardScan
{
    QString root;          // the card's folder, absolute
    bool unlisted = false; // files or folders could not be taken, or the scan ended early
    bool damaged = false;  // photos whose metadata could not be read (listed all the same)
};
// The options of the card's scan that scan and export share: --since, --today, --no-places,
// --json, --config.
void addScanOptions(QCommandLineParser &parser);
// Why the scan options given cannot go together; empty when they can.
QString scanOptionsConflict(const QCommandLineParser &parser);

// The window's scan of the folder dir as the commands take it: --since/--today read from parser,
// the files listed and read into catalogue, what could not be taken named on the standard error.
// nullopt when the command goes no further; *status then holds its exit status (a usage error,
// Ctrl-C).
std::optional<CardScan> scanCard(const QCommandLineParser &parser, const QString &dir,
                                 Catalogue &catalogue, Output &out, int *status);

// Fills the places of the catalogue's pending rows as the window's location pass does (the
// cache, then the service); false when the cache cannot be opened. Stops early on Ctrl-C.
bool fillPlaces(Catalogue &catalogue, const Settings &settings, Output &out);

} // namespace cli
