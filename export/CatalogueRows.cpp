/*
 * Reads catalogue rows for an export. exportRowOf turns one row's record into an ExportRowInput
 * with its kind, place and time already formatted as text. exportSnapshotOf gathers those for the
 * chosen rows, or for all rows, together with the settings.
 */
#include "export/CatalogueRows.h"

#include "catalogue/Catalogue.h"

std::optional<ExportRowInput> exportRowOf(const Catalogue &catalogue, int i)
{
    const MediaListModel &list = catalogue.list();
    // Any index outside the list, including a negative one, gives nullopt rather than reading past
    // the list.
    if (i < 0 || i >= list.count())
        return std::nullopt;
    // The record the row shows, not its cells: the place the user corrected is the record's.
    const MediaItem &item = list.record(i);
    ExportRowInput in;
    in.name = item.fileName;
    in.kind = formatKind(item.kind);
    in.place = formatPlace(item.place);
    in.time = formatShootingTime(item.shootingTime);
    in.sourcePath = catalogue.sourcePath(i);
    // Keeps the list index so the export can report back against the row.
    in.row = i;
    return in;
}

ExportSnapshot exportSnapshotOf(const Catalogue &catalogue, const std::vector<int> &rows,
                                ExportSettings settings)
{
    ExportSnapshot s;
    s.settings = std::move(settings);
    const auto take = [&](int r) {
        if (std::optional<ExportRowInput> in = exportRowOf(catalogue, r))
            s.rows.push_back(std::move(*in));
    };
    // An empty selection means every row, in list order.
    if (rows.empty()) {
        const int n = catalogue.list().count();
        s.rows.reserve(size_t(n));
        for (int r = 0; r < n; ++r)
            take(r);
    } else {
        // The given order is kept and a repeated index is taken twice. Indexes that no longer
        // exist are dropped by take.
        for (const int r : rows)
            take(r);
    }
    return s;
}
