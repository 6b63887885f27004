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
    MediaItemMap &ItemMap() { return m_items; }
    const MediaItemMap &ItemMap() const { return m_items; }

    // nullptr when the key is not in ItemMap.
    MediaItem *item(const QString &key) const;
    MediaItem *itemForRow(int row) const;
    // Adds or replaces.
    void insertItem(const QString &key, std::unique_ptr<MediaItem> item);
    void removeItem(const QString &key);

    // Full path of the row's file; empty when its key is not in ItemMap.
    QString getSourpath(int row) const;
    // First row, circularly from next to itemindex, whose file's lower-case extension is one of
    // extname's ("|"-separated, up to four); nextorup 1 forwards, 0 backwards; -1 when none.
    int getnexitem(const QString &extname, int itemindex, int nextorup) const;
    // Frees every record; the rows stay.
    void ClearListviewInfo();
    // A row with this key (trimmed) is listed.
    bool IsItemListed(const QString &key) const { return m_list.hasRowKey(key); }

private:
    MediaListModel m_list;
    MediaItemMap m_items;
};

// The extension equals (exactly) one of the first n texts.
bool ExtInList(int n, const QStringList &exts, const QString &ext);
// The lower-cased extension of a path, from its last "." on ("" when none).
QString LowerExt(const QString &path);
