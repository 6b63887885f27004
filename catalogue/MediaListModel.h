#pragma once
// The rows of the media list: a caption and five sub-items per row, as the list shows them.

#include "common/AppIconIndex.h"

#include <array>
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
    QString caption;
    std::array<QString, 5> sub;
    int image = -1;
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
    const QString &caption(int i) const { return m_rows[size_t(i)].caption; }
    const QString &subItem(int i, int sub) const { return m_rows[size_t(i)].sub[size_t(sub)]; }
    // Text of column c: the caption for 0, else sub-item c - 1.
    const QString &cellText(int i, int column) const;
    void setSubItem(int i, int sub, const QString &text);

    int addRow(const QString &caption, const std::array<QString, 5> &sub, int image);
    void removeRowsAt(std::vector<int> rows); // any order; duplicates ignored
    void clear();

    // Sorts by column with direction way (1 or -1), comparing texts by code with a-z as A-Z.
    void sortRows(int column, int way);
    static int compareTexts(const QString &a, const QString &b);

    // The row's item key: trimmed caption followed by the "拍摄时间" cell.
    QString rowKey(int i) const;
    // True when a row with this key (trimmed) is listed; constant time.
    bool hasRowKey(const QString &key) const;

    // Rows whose place cell, trimmed, is "...", in ascending order; kept up to date on every
    // change.
    const std::set<int> &pendingRows() const { return m_pending; }

private:
    void indexRow(int i);
    void unindexRow(int i);
    void rebuildIndexes();

    std::vector<ListRow> m_rows;
    QHash<QString, int> m_keyCount;
    std::set<int> m_pending;
};
