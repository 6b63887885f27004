/*
 * Keeps each record in a key map and lists rows in the list model, with rows finding their record
 * by row key. Because of this, removeItem and clearItems drop records while their rows stay, and
 * itemForRow then returns nullptr. nextItemRow scans rows circularly, matching each row's
 * sourcePath extension.
 */
#include "catalogue/Catalogue.h"

#include "common/Text.h"

Catalogue::Catalogue() = default;
Catalogue::~Catalogue() = default;

MediaItem *Catalogue::item(const QString &key) const
{
    auto it = m_items.find(key);
    return it == m_items.end() ? nullptr : it->second.get();
}

MediaItem *Catalogue::itemForRow(int row) const
{
    if (row < 0 || row >= m_list.count())
        return nullptr;
    return item(m_list.rowKey(row));
}

void Catalogue::insertItem(const QString &key, std::shared_ptr<MediaItem> item)
{
    m_items[key] = std::move(item);
}

int Catalogue::addItem(std::shared_ptr<MediaItem> item)
{
    // The shared pointer is copied into the map before being moved into the new row, so both hold
    // the record.
    insertItem(itemKey(*item), item);
    return m_list.addRow(std::move(item));
}

void Catalogue::removeItem(const QString &key)
{
    m_items.erase(key);
}

QString Catalogue::sourcePath(int row) const
{
    const MediaItem *d = itemForRow(row);
    if (!d)
        return {};
    // Parts are joined as they are, with no separator added.
    return d->folderRelative ? d->scanRoot + d->folder + d->fileName : d->folder + d->fileName;
}

QString lowerExt(const QString &path)
{
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const qsizetype dot = path.lastIndexOf(u'.');
    // A dot before the last separator belongs to a folder: "a.b/c" gives "".
    if (dot < 0 || dot < slash)
        return {};
    return path.mid(dot).toLower();
}

bool extInList(int n, const QStringList &exts, const QString &ext)
{
    for (int k = 0; k < n && k < exts.size(); ++k)
        if (exts[k] == ext)
            return true;
    return false;
}

int Catalogue::nextItemRow(const QString &extensions, int row, bool forward) const
{
    const QStringList exts = splitText(extensions, 4, u'|');
    const int n = m_list.count();
    if (n == 0)
        return -1;
    auto matches = [&](int r) {
        return extInList(int(exts.size()), exts, lowerExt(sourcePath(r)));
    };
    if (forward) {
        for (int r = row + 1; r < n; ++r)
            if (matches(r))
                return r;
        // The wrap-around pass ends at row itself: n=5, row=3 checks 4, then 0 through 3.
        for (int r = 0; r <= row && r < n; ++r)
            if (matches(r))
                return r;
    } else {
        // With row=-1 this loop runs nothing, and the next loop checks every row from n-1 down.
        for (int r = std::min(row - 1, n - 1); r >= 0; --r)
            if (matches(r))
                return r;
        for (int r = n - 1; r >= row && r >= 0; --r)
            if (matches(r))
                return r;
    }
    return -1;
}

void Catalogue::clearItems()
{
    m_items.clear();
}
