/*
 * Holds the listed rows as shared records, plus two indexes derived from them: a count per item
 * key for constant-time duplicate checks, and the ascending set of rows whose place still waits.
 * Views read texts that cellText formats on demand; after a row is added, only setPlace,
 * setExportPercent and setExportResult change its record. Both indexes work by row position.
 * addRow and setPlace update them in place, while removal and sorting move positions and so end in
 * rebuildIndexes. Sorting also remaps persistent indexes, so the selection follows its rows.
 */
#include "catalogue/MediaListModel.h"
#include "common/Text.h"

#include <algorithm>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

const char16_t *const kCaptions[kColumnCount] = {u"名称",      u"类型",     u"大小",
                                                 u"位置(GPS)", u"拍摄时间", u"状态...."};

bool isPending(const ListRow &r)
{
    return r.item->place.waits();
}

// Whole seconds of the time's fields, in the order of its text; no time sorts first.
qint64 timeSortKey(const QDateTime &t)
{
    // An invalid time takes the smallest qint64, so rows without a time sort first ascending and
    // last descending.
    if (!t.isValid())
        return std::numeric_limits<qint64>::min();
    // The Julian day times 86400, plus the whole seconds of the day; e.g. 00:01:30 adds 90 to the
    // day's base, and the integer division drops milliseconds.
    return t.date().toJulianDay() * 86400 + t.time().msecsSinceStartOfDay() / 1000;
}

inline char16_t foldAz(char16_t c)
{
    // Only ASCII a-z fold; every other character compares by its code unit unchanged.
    return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
}

} // namespace

MediaListModel::MediaListModel(QObject *parent) : QAbstractTableModel(parent) {}

int MediaListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

int MediaListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QString MediaListModel::cellText(int i, int column) const
{
    const MediaItem &d = record(i);
    switch (column) {
    case kColName:
        return d.fileName;
    case kColKind:
        return formatKind(d.kind);
    case kColSize:
        return d.sizeText;
    case kColPlace:
        return formatPlace(d.place);
    case kColTime:
        return formatShootingTime(d.shootingTime);
    case kColStatus:
        return formatExportStatus(d.exportPercent);
    default:
        return {};
    }
}

QVariant MediaListModel::data(const QModelIndex &index, int role) const
{
    // Out-of-range rows or columns give an empty variant before record() is reached.
    if (!index.isValid() || index.row() >= count() || index.column() >= kColumnCount)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return cellText(index.row(), index.column());
    case kImageIndexRole:
        // The icon index is given on the name column only.
        return index.column() == 0 ? QVariant(row(index.row()).image) : QVariant();
    case Qt::TextAlignmentRole:
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant MediaListModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumnCount)
        return QString::fromUtf16(kCaptions[section]);
    if (o == Qt::Horizontal && role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

void MediaListModel::sort(int column, Qt::SortOrder order)
{
    sortRows(column, order == Qt::AscendingOrder ? 1 : -1);
}

void MediaListModel::setPlace(int i, const ItemPlace &place)
{
    // Rows out of range are ignored without a signal.
    if (i < 0 || i >= count())
        return;
    MediaItem &d = *m_rows[size_t(i)].item;
    // An unchanged place returns before touching m_pending or signalling, so setting it again
    // costs no repaint.
    if (d.place == place)
        return;
    // Only the place changes: the key stays, the pending set follows.
    d.place = place;
    // Keeps m_pending equal to the set of rows whose place waits, the set the location pass walks;
    // erasing a row that is not in it does nothing.
    if (d.place.waits())
        m_pending.insert(i);
    else
        m_pending.erase(i);
    const QModelIndex idx = index(i, kColPlace);
    emit dataChanged(idx, idx, {Qt::DisplayRole});
}

void MediaListModel::setExportPercent(int i, std::optional<int> percent)
{
    if (i < 0 || i >= count())
        return;
    MediaItem &d = *m_rows[size_t(i)].item;
    if (d.exportPercent == percent)
        return;
    d.exportPercent = percent;
    const QModelIndex idx = index(i, kColStatus);
    emit dataChanged(idx, idx, {Qt::DisplayRole});
}

void MediaListModel::setExportResult(int i, ExportResult result)
{
    // No dataChanged here: no column shows the result.
    if (i >= 0 && i < count())
        m_rows[size_t(i)].item->exportResult = result;
}

int MediaListModel::addRow(std::shared_ptr<MediaItem> item)
{
    const int i = count();
    // The icon is fixed from the kind when the row is added.
    const int image = item->kind == MediaKind::Video ? kIconVideo : kIconPhoto;
    QString key = itemKey(*item);
    beginInsertRows({}, i, i);
    m_rows.push_back(ListRow{std::move(item), std::move(key), image});
    // Indexed after push_back, inside the insert bracket, so rowKey(i) and the record already
    // exist.
    indexRow(i);
    endInsertRows();
    return i;
}

void MediaListModel::reserve(int rows)
{
    // Never shrinks: asking for no more rows than are listed does nothing.
    if (rows <= count())
        return;
    m_rows.reserve(size_t(rows));
    m_keyCount.reserve(rows);
}

void MediaListModel::removeRowsAt(std::vector<int> rows)
{
    // Sorted and deduplicated, so that runs can be found as adjacent values; out-of-range rows are
    // dropped next.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(
        std::remove_if(rows.begin(), rows.end(), [&](int r) { return r < 0 || r >= count(); }),
        rows.end());
    if (rows.empty())
        return;
    // Remove contiguous runs from the back, so the views get precise signals.
    for (size_t end = rows.size(); end > 0;) {
        // Walks back from the last index to the start of its run; e.g. rows {2, 3, 7} remove 7
        // first, then 2 to 3, so lower positions are still valid when their turn comes.
        size_t begin = end - 1;
        while (begin > 0 && rows[begin - 1] == rows[begin] - 1)
            --begin;
        const int first = rows[begin], last = rows[end - 1];
        beginRemoveRows({}, first, last);
        for (int i = first; i <= last; ++i)
            unindexRow(i);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        endRemoveRows();
        end = begin;
    }
    // Rows above each removed run have shifted, so the key counts and the pending set are rebuilt
    // from the rows that remain.
    rebuildIndexes();
}

void MediaListModel::clear()
{
    // One reset drops the rows and both indexes together.
    beginResetModel();
    m_rows.clear();
    m_keyCount.clear();
    m_pending.clear();
    endResetModel();
}

// Compares UTF-16 code units after folding. A text that is a prefix of the other sorts first, e.g.
// "ab" before "Abc", and "abc" against "ABD" gives -1.
int MediaListModel::compareTexts(const QString &a, const QString &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t *pa = reinterpret_cast<const char16_t *>(a.utf16());
    const char16_t *pb = reinterpret_cast<const char16_t *>(b.utf16());
    for (qsizetype k = 0; k < n; ++k) {
        const char16_t ca = foldAz(pa[k]), cb = foldAz(pb[k]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void MediaListModel::sortRows(int column, int way)
{
    if (column < 0 || column >= kColumnCount)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Captured before reordering, so each index can be mapped to its row's new position.
    const QModelIndexList before = persistentIndexList();
    // Remember each row's old position so persistent indexes (selection, focus) follow it.
    std::vector<int> order(m_rows.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = int(k);
    if (column == kColTime) {
        // The time's text is fixed-width digits from the year down to the second, so it sorts
        // as the time does (an empty text first): no text is made for each row.
        std::vector<qint64> secs(m_rows.size());
        for (size_t k = 0; k < secs.size(); ++k)
            secs[k] = timeSortKey(m_rows[k].item->shootingTime);
        // stable_sort keeps the previous order among equal keys, so within ties a later sort keeps
        // the order of the one before it.
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
            const qint64 a = secs[size_t(x)], b = secs[size_t(y)];
            return way > 0 ? a < b : b < a;
        });
    } else {
        // Each text formatted once, not once per comparison.
        std::vector<QString> texts(m_rows.size());
        for (size_t k = 0; k < texts.size(); ++k)
            texts[k] = cellText(int(k), column);
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
            // Multiplying by way reverses the order for descending; ties give 0 and keep their
            // order both ways.
            return compareTexts(texts[size_t(x)], texts[size_t(y)]) * way < 0;
        });
    }
    std::vector<ListRow> sorted;
    sorted.reserve(m_rows.size());
    std::vector<int> newPos(m_rows.size());
    for (size_t k = 0; k < order.size(); ++k) {
        sorted.push_back(std::move(m_rows[size_t(order[k])]));
        // newPos maps each old row to its new row; e.g. with order {2, 0, 1}, old row 2 lands at
        // 0, so newPos[2] = 0.
        newPos[size_t(order[k])] = int(k);
    }
    m_rows = std::move(sorted);
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &idx : before)
        after.push_back(index(newPos[size_t(idx.row())], idx.column()));
    changePersistentIndexList(before, after);
    // The pending set holds positions, so it is rebuilt once the rows have moved.
    rebuildIndexes();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QString MediaListModel::rowKey(int i) const
{
    // Unchecked: i must be a listed row.
    return m_rows[size_t(i)].key;
}

bool MediaListModel::hasRowKey(const QString &key) const
{
    // The key is trimmed before lookup, like the file name in itemKey.
    return m_keyCount.value(trimControl(key)) > 0;
}

void MediaListModel::indexRow(int i)
{
    m_keyCount[rowKey(i)] += 1;
    if (isPending(m_rows[size_t(i)]))
        m_pending.insert(i);
}

void MediaListModel::unindexRow(int i)
{
    auto it = m_keyCount.find(rowKey(i));
    // A key goes when its count falls to zero, so hasRowKey's test above zero matches the listed
    // rows.
    if (it != m_keyCount.end() && --it.value() <= 0)
        m_keyCount.erase(it);
    m_pending.erase(i);
}

void MediaListModel::rebuildIndexes()
{
    m_keyCount.clear();
    m_pending.clear();
    for (int i = 0; i < count(); ++i)
        indexRow(i);
}
