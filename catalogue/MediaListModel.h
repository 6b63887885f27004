#pragma once
// The rows of the media list: each row shows one record, formatted; a caption and five
// sub-items per row, as the list shows them.

#include "catalogue/MediaItem.h"
#include "common/AppIconIndex.h"

#include <memory>
#include <optional>
#include <QAbstractTableModel>
#include <QHash>
#include <set>
#include <vector>

enum ListColumn : int
{
    kColName = 0,   // caption: file name
    kColKind = 1,   // sub-item 0
    kColSize = 2,   // sub-item 1
    kColPlace = 3,  // sub-item 2 "位置(GPS)"
    kColTime = 4,   // sub-item 3 "拍摄时间"
    kColStatus = 5, // sub-item 4 "状态...."
    kColumnCount = 6
};
inline constexpr int kSubPlace = 2;
inline constexpr int kSubTime = 3;
inline constexpr int kSubStatus = 4;

struct ListRow
{
    std::shared_ptr<MediaItem> item; // never null
    QString key;                     // itemKey of the record, fixed when the row is added
    int image = -1;                  // kIconPhoto or kIconVideo
};

class MediaListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int kImageIndexRole = Qt::UserRole + 1;

    explicit MediaListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    int count() const { return int(m_rows.size()); }
    const ListRow &row(int i) const { return m_rows[size_t(i)]; }
    // The record row i shows.
    const MediaItem &record(int i) const { return *m_rows[size_t(i)].item; }
    QString caption(int i) const { return record(i).fileName; }
    QString subItem(int i, int sub) const { return cellText(i, sub + 1); }
    // Text of column c as the list shows it, formatted from the row's record: the caption for 0,
    // else sub-item c - 1.
    QString cellText(int i, int column) const;

    // The only ways a row's record changes after the scan; each tells the views.
    void setPlace(int i, const ItemPlace &place);
    void setExportPercent(int i, std::optional<int> percent);
    // Shown by no column: the status cell shows the progress only.
    void setExportResult(int i, ExportResult result);

    // Appends a row showing item (not null); the caption is its file name.
    int addRow(std::shared_ptr<MediaItem> item);
    void removeRowsAt(std::vector<int> rows); // any order; duplicates ignored
    // Room for rows in all, made at once: growing row by row past a large card's size rehashes
    // every key on the UI thread, a pause the window shows.
    void reserve(int rows);
    void clear();

    // Sorts by column with direction way (1 or -1), comparing texts by code with a-z as A-Z.
    void sortRows(int column, int way);
    static int compareTexts(const QString &a, const QString &b);

    // The row's item key: trimmed caption followed by the "拍摄时间" cell.
    QString rowKey(int i) const;
    // True when a row with this key (trimmed) is listed; constant time.
    bool hasRowKey(const QString &key) const;

    // Rows whose place waits for the location pass (shown as "..."), in ascending order; kept
    // up to date on every change.
    const std::set<int> &pendingRows() const { return m_pending; }

private:
    void indexRow(int i);
    void unindexRow(int i);
    void rebuildIndexes();

    std::vector<ListRow> m_rows;
    QHash<QString, int> m_keyCount;
    std::set<int> m_pending;
};
