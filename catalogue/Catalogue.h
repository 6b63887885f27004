#pragma once
// The in-memory catalogue: the list rows and the records behind them.

#include "catalogue/MediaItem.h"
#include "catalogue/MediaListModel.h"

#include <QStringList>

class Catalogue
{
public:
    Catalogue();
    ~Catalogue();
    Catalogue(const Catalogue &) = delete;
    Catalogue &operator=(const Catalogue &) = delete;

    MediaListModel &list() { return m_list; }
    const MediaListModel &list() const { return m_list; }
    MediaItemMap &items() { return m_items; }
    const MediaItemMap &items() const { return m_items; }

    // nullptr when the key is not in items.
    MediaItem *item(const QString &key) const;
    MediaItem *itemForRow(int row) const;
    // Adds or replaces.
    void insertItem(const QString &key, std::shared_ptr<MediaItem> item);
    // Holds the record under its key and lists it in a new row; returns the row.
    int addItem(std::shared_ptr<MediaItem> item);
    void removeItem(const QString &key);

    // Full path of the row's file; empty when its key is not in items.
    QString sourcePath(int row) const;
    // The first row, circularly after row (forward) or before it, whose file's lower-case
    // extension is one of extensions ("|"-separated, up to four); row itself last; -1 when none.
    int nextItemRow(const QString &extensions, int row, bool forward) const;
    // Lets go of every record: no row finds its record through the catalogue any more (no
    // path, no place to fill, nothing to export), yet the rows stay and keep showing theirs.
    void clearItems();
    // A row with this key (trimmed) is listed.
    bool isItemListed(const QString &key) const { return m_list.hasRowKey(key); }

private:
    MediaListModel m_list;
    MediaItemMap m_items;
};

// The extension equals (exactly) one of the first n texts.
bool extInList(int n, const QStringList &exts, const QString &ext);
// The lower-cased extension of a path, from its last "." on ("" when none).
QString lowerExt(const QString &path);
