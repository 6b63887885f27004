#include "export/CatalogueRows.h"

#include "catalogue/Catalogue.h"

std::optional<ExportRowInput> exportRowOf(const Catalogue &catalogue, int i)
{
    const MediaListModel &list = catalogue.list();
    if (i < 0 || i >= list.count())
        return std::nullopt;
    ExportRowInput in;
    in.name = list.caption(i);
    in.kind = list.subItem(i, 0);
    in.place = list.subItem(i, kSubPlace);
    in.time = list.subItem(i, kSubTime);
    in.sourcePath = catalogue.sourcePath(i);
    in.row = i;
    return in;
}
