#pragma once
// The export's view of the catalogue: a list row as the export reads it.

#include "export/ExportJob.h"

#include <optional>

class Catalogue;

// The row's texts and source file; nullopt when the row does not exist. row is set to i.
std::optional<ExportRowInput> exportRowOf(const Catalogue &catalogue, int i);
