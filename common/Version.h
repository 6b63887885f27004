#pragma once
// The program's version: the block each executable embeds, and version texts as numbers.

#include <optional>
#include <QString>

// "%d.%d.%d.%d" of the running program's embedded version block; "0.0.0.0" when missing.
QString getAppVersion();
// The same, read from any executable file (the platform layer behind getAppVersion).
QString readFileVersion(const QString &executablePath);

// The dots removed, trimmed, parsed as a 32-bit decimal; nullopt on failure.
std::optional<qint32> versionToInt(const QString &version);
