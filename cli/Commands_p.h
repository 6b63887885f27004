#pragma once
// The commands, each with its own options; args start with the command's name.

#include <QStringList>

class Catalogue;

namespace cli {

struct Settings;
class Output;

int runScan(const QStringList &args);
int runExport(const QStringList &args);
int runTrack(const QStringList &args);
int runPlaces(const QStringList &args);

// Fills the places of the catalogue's pending rows as the window's location pass does (the
// cache, then the service); false when the cache cannot be opened. Stops early on Ctrl-C.
bool fillPlaces(Catalogue &catalogue, const Settings &settings, Output &out);

} // namespace cli
