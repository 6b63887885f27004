#pragma once
// The export's view of the catalogue: the records the rows show, taken once as a snapshot.

#include "export/ExportJob.h"

#include <optional>
#include <vector>

class Catalogue;

// Row i's record as the export reads it, with its source file; nullopt when the row does not
// exist. row is set to i.
std::optional<ExportRowInput> exportRowOf(const Catalogue &catalogue, int i);

// The snapshot an export works from: the given rows (every row when empty; rows that do not
// exist are left out) and the settings. UI thread.
ExportSnapshot exportSnapshotOf(const Catalogue &catalogue, const std::vector<int> &rows,
                                ExportSettings settings);
