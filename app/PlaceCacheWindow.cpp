/*
 * Shows the location cache's cells in a dialog: each cell's key, its centre, its cached place and
 * how many list rows fall in it, with filtering, sorting, editing of the place and forgetting of
 * cells. reload takes the rows' positions on the caller's side and hands them to the loader, which
 * counts rows per cell and reads the cache entries; loaded then drops any answer but the newest.
 * The model keeps every cell in m_cells, the sort order as indices into it in m_order, and the
 * filtered rows in m_view; every row number goes through m_view. Edits and forgets go to
 * LocationPass first and reach the model only once it answers Done, and both are refused while a
 * load is under way.
 */
#include "app/PlaceCacheWindow.h"

#include "catalogue/Catalogue.h"
#include "catalogue/LocationPass.h"
#include "common/widgets/MessageBox.h"
#include "location/Geocoder.h"
#include "location/LocationCache.h"
#include "location/PlaceText.h"

#include <algorithm>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString &gpsTable()
{
    // Built once, on first use.
    static const QString table = QString::fromLatin1(kCacheTableGps);
    return table;
}

} // namespace

// ---------------------------------------------------------------------------- the model

PlaceCacheModel::PlaceCacheModel(QObject *parent) : QAbstractTableModel(parent) {}

int PlaceCacheModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has rows, and those are the filtered rows in m_view.
    return parent.isValid() ? 0 : int(m_view.size());
}

int PlaceCacheModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kCacheColumnCount;
}

PlaceCacheModel::Cell PlaceCacheModel::makeCell(QString key, QString place)
{
    Cell cell{std::move(key), std::move(place)};
    // Keys that cellCentre gives no centre for keep hasCentre false, so their centre column is
    // empty. The pair is taken as longitude first, then latitude.
    if (const auto c = cellCentre(cell.key)) {
        cell.hasCentre = true;
        cell.lon = c->first;
        cell.lat = c->second;
    }
    return cell;
}

QString PlaceCacheModel::centreText(const Cell &cell)
{
    if (!cell.hasCentre)
        return {};
    // Worked: lon 116.4 and lat 39.9 give "116.4000,39.9000".
    return QString::number(cell.lon, 'f', 4) + u',' + QString::number(cell.lat, 'f', 4);
}

QVariant PlaceCacheModel::data(const QModelIndex &index, int role) const
{
    // The row is checked against rowCount, the filtered row count, not against the number of
    // cells.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Cell &cell = cellAt(index.row());
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (index.column()) {
        case kCacheColKey:
            return cell.key;
        case kCacheColCentre:
            return centreText(cell);
        case kCacheColPlace:
            return cell.place;
        case kCacheColRows:
            return cell.rows;
        default:
            return {};
        }
    }
    // Only the row-count column is right-aligned.
    if (role == Qt::TextAlignmentRole && index.column() == kCacheColRows)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant PlaceCacheModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case kCacheColKey:
        return u"单元格"_s;
    case kCacheColCentre:
        return u"中心位置"_s;
    case kCacheColPlace:
        return u"地点"_s;
    case kCacheColRows:
        return u"列表中"_s;
    default:
        return {};
    }
}

Qt::ItemFlags PlaceCacheModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Only the place column can be edited.
    if (index.isValid() && index.column() == kCacheColPlace)
        f |= Qt::ItemIsEditable;
    return f;
}

bool PlaceCacheModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.column() != kCacheColPlace ||
        index.row() >= rowCount())
        return false;
    // A copy, so the key and old place passed to the callback stay as they were while setPlace
    // rewrites the cell.
    const Cell cell = cellAt(index.row());
    const QString place = value.toString();
    // An unchanged place, or no callback set, refuses the edit without calling anything.
    if (place == cell.place || !editPlace)
        return false;
    // The callback updates this model through setPlace when the change lands.
    return editPlace(cell, place);
}

void PlaceCacheModel::setCells(std::vector<Cell> cells)
{
    beginResetModel();
    m_cells = std::move(cells);
    // The order is reset to cell order (0, 1, 2, ...) before any sort is applied.
    m_order.resize(m_cells.size());
    for (size_t i = 0; i < m_order.size(); ++i)
        m_order[i] = int(i);
    // With a sort in force, the new cells are sorted the same way through sortBy, which also
    // rebuilds the view and remaps persistent indices.
    if (m_sortColumn >= 0) {
        const int column = m_sortColumn;
        const int way = m_sortWay;
        m_sortColumn = -1;
        endResetModel();
        sortBy(column, way);
        return;
    }
    m_view.clear();
    rebuildView();
    endResetModel();
}

void PlaceCacheModel::rebuildView()
{
    m_view.clear();
    // Without a filter every cell is shown, in sort order.
    if (m_filter.isEmpty()) {
        m_view = m_order;
        return;
    }
    filterFrom(m_order);
}

void PlaceCacheModel::filterFrom(const std::vector<int> &candidates)
{
    // Only a-z and A-Z differ by case: a filter without them is searched as it is, which is
    // several times faster over 100,000 cells.
    const bool hasLetters = std::any_of(m_filter.cbegin(), m_filter.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    });
    // Worked: a filter with only Chinese characters or digits is searched case-sensitively; "ab"
    // matches "AB" in a key or a place.
    const Qt::CaseSensitivity cs = hasLetters ? Qt::CaseInsensitive : Qt::CaseSensitive;
    std::vector<int> view;
    for (const int i : candidates) {
        const Cell &c = m_cells[size_t(i)];
        // A cell is kept when either its key or its place contains the filter.
        if (c.key.contains(m_filter, cs) || c.place.contains(m_filter, cs))
            view.push_back(i);
    }
    m_view = std::move(view);
}

void PlaceCacheModel::setFilter(const QString &text)
{
    if (text == m_filter)
        return;
    beginResetModel();
    // Typing on narrows what is shown: only the cells shown so far can still match.
    const bool narrower = !m_filter.isEmpty() && text.contains(m_filter);
    m_filter = text;
    if (narrower) {
        // Copied, because filterFrom replaces m_view.
        const std::vector<int> shown = m_view;
        filterFrom(shown);
    } else {
        rebuildView();
    }
    endResetModel();
}

void PlaceCacheModel::sortBy(int column, int way)
{
    if (column < 0 || column >= kCacheColumnCount)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Each persistent index (selection, current cell) is tied to its cell number before the order
    // changes.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> beforeCells;
    beforeCells.reserve(size_t(before.size()));
    for (const QModelIndex &idx : before)
        beforeCells.push_back(m_view[size_t(idx.row())]);
    m_sortColumn = column;
    m_sortWay = way;
    const auto &cells = m_cells;
    // way above 0 sorts ascending, anything else descending. stable_sort starts from the previous
    // order, so cells that tie keep the order of the sort before.
    if (column == kCacheColRows) {
        std::stable_sort(m_order.begin(), m_order.end(), [&](int x, int y) {
            const int a = cells[size_t(x)].rows, b = cells[size_t(y)].rows;
            return way > 0 ? a < b : a > b;
        });
    } else if (column == kCacheColCentre) {
        // By longitude, then latitude; cells without a centre last.
        std::stable_sort(m_order.begin(), m_order.end(), [&](int x, int y) {
            const Cell &a = cells[size_t(x)];
            const Cell &b = cells[size_t(y)];
            if (a.hasCentre != b.hasCentre)
                return a.hasCentre;
            if (a.lon != b.lon)
                return way > 0 ? a.lon < b.lon : a.lon > b.lon;
            return way > 0 ? a.lat < b.lat : a.lat > b.lat;
        });
    } else {
        // Compared as the media list compares (a-z as A-Z), but folded once per cell rather
        // than once per comparison: plain comparisons of the folded texts order alike.
        const bool byKey = column == kCacheColKey;
        std::vector<QString> folded(cells.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            QString t = byKey ? cells[i].key : cells[i].place;
            for (QChar &c : t)
                if (c >= u'a' && c <= u'z')
                    c = QChar(c.unicode() - (u'a' - u'A'));
            folded[i] = std::move(t);
        }
        std::stable_sort(m_order.begin(), m_order.end(), [&](int x, int y) {
            const int c = QStringView(folded[size_t(x)]).compare(QStringView(folded[size_t(y)]));
            return way > 0 ? c < 0 : c > 0;
        });
    }
    rebuildView();
    // Selection and the current line follow their cells.
    QHash<int, int> rowOfCell;
    rowOfCell.reserve(qsizetype(beforeCells.size()));
    for (size_t r = 0; r < m_view.size(); ++r)
        rowOfCell.insert(m_view[r], int(r));
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype k = 0; k < before.size(); ++k) {
        // A cell no longer shown gets an invalid index, which drops it from the selection.
        const int row = rowOfCell.value(beforeCells[size_t(k)], -1);
        after.push_back(row < 0 ? QModelIndex() : index(row, before[k].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void PlaceCacheModel::setPlace(const QString &key, const QString &place)
{
    // Only the first cell with that key is changed. The filter is not applied again, so a cell
    // whose new place no longer matches stays shown until the filter changes.
    for (size_t i = 0; i < m_cells.size(); ++i) {
        if (m_cells[i].key != key)
            continue;
        m_cells[i].place = place;
        const auto at = std::find(m_view.begin(), m_view.end(), int(i));
        // A change signal is sent only when the cell is shown.
        if (at != m_view.end()) {
            const QModelIndex changed = index(int(at - m_view.begin()), kCacheColPlace);
            emit dataChanged(changed, changed);
        }
        return;
    }
}

void PlaceCacheModel::removeKeys(const QSet<QString> &keys)
{
    beginResetModel();
    std::vector<Cell> kept;
    kept.reserve(m_cells.size());
    // Maps each old cell number to its new one, or -1 for a removed cell. The old order is
    // remapped through it, so the sort in force stays without sorting again.
    std::vector<int> newIndex(m_cells.size(), -1);
    for (size_t i = 0; i < m_cells.size(); ++i) {
        if (keys.contains(m_cells[i].key))
            continue;
        newIndex[i] = int(kept.size());
        kept.push_back(std::move(m_cells[i]));
    }
    m_cells = std::move(kept);
    std::vector<int> order;
    order.reserve(m_cells.size());
    for (const int i : m_order)
        if (newIndex[size_t(i)] >= 0)
            order.push_back(newIndex[size_t(i)]);
    m_order = std::move(order);
    // The view is rebuilt from the kept order with the current filter.
    rebuildView();
    endResetModel();
}

// ---------------------------------------------------------------------------- the window

PlaceCacheWindow::PlaceCacheWindow(Catalogue &catalogue, LocationPass &pass,
                                   std::function<void()> startPass, QWidget *parent)
    : QDialog(parent), m_catalogue(catalogue), m_pass(pass), m_startPass(std::move(startPass))
{
    setObjectName(u"PlaceCacheWindow"_s);
    setWindowTitle(u"地点缓存"_s);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(720, 480);

    m_filter = new QLineEdit(this);
    m_filter->setObjectName(u"placeFilter"_s);
    m_filter->setPlaceholderText(u"筛选单元格或地点"_s);
    m_filter->setClearButtonEnabled(true);
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The filter is applied trimmed, so leading or trailing spaces never hide cells.
        m_model.setFilter(text.trimmed());
        updateCount();
    });

    // A table rather than a tree: a tree lays out every line on a reset, which for 100,000
    // cells is a pause the user feels.
    m_view = new QTableView(this);
    m_view->setObjectName(u"placeCells"_s);
    m_view->setShowGrid(false);
    m_view->setWordWrap(false);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A fixed row height, a little taller than the font, so the table need not measure rows.
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Edits start by double click or the edit key; Return and Enter reach editCurrent through the
    // event filter.
    m_view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_view->setModel(&m_model);
    QHeaderView *header = m_view->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false); // shown from the first sort on
    header->setHighlightSections(false);
    header->setSectionResizeMode(kCacheColPlace, QHeaderView::Stretch);
    m_view->setColumnWidth(kCacheColKey, 110);
    m_view->setColumnWidth(kCacheColCentre, 150);
    m_view->setColumnWidth(kCacheColRows, 70);
    // The filter takes Delete, Return, Enter and the arrow keys before the table sees them.
    m_view->installEventFilter(this);
    connect(header, &QHeaderView::sectionClicked, this, &PlaceCacheWindow::sortByColumn);

    // Model edits go through applyPlace, which writes the cache before the model changes.
    m_model.editPlace = [this](const PlaceCacheModel::Cell &cell, const QString &place) {
        return applyPlace(cell, place);
    };

    m_count = new QLabel(this);
    m_count->setObjectName(u"placeCount"_s);
    m_editButton = new QPushButton(u"修改地点"_s, this);
    m_editButton->setObjectName(u"editPlaceButton"_s);
    connect(m_editButton, &QPushButton::clicked, this, &PlaceCacheWindow::editCurrent);
    m_forgetButton = new QPushButton(u"忘记所选"_s, this);
    m_forgetButton->setObjectName(u"forgetButton"_s);
    m_forgetButton->setToolTip(u"从缓存中删除所选单元格,下次查找位置时重新向服务查询"_s);
    connect(m_forgetButton, &QPushButton::clicked, this, &PlaceCacheWindow::forgetSelected);
    auto *reloadButton = new QPushButton(u"刷新"_s, this);
    reloadButton->setObjectName(u"reloadButton"_s);
    connect(reloadButton, &QPushButton::clicked, this, &PlaceCacheWindow::reload);
    auto *closeButton = new QPushButton(u"关闭"_s, this);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(u"筛选:"_s, this));
    top->addWidget(m_filter, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_count, 1);
    bottom->addWidget(m_editButton);
    bottom->addWidget(m_forgetButton);
    bottom->addWidget(reloadButton);
    bottom->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_view, 1);
    layout->addLayout(bottom);
}

void PlaceCacheWindow::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // A show the program asks for reads the cache again each time the window opens; a
    // window-system show, such as a restore, does not.
    if (!e->spontaneous())
        reload();
}

// The loader's runner ends with the window; an answer it has not delivered goes with it.
PlaceCacheWindow::~PlaceCacheWindow() = default;

void PlaceCacheWindow::reload()
{
    // A read under way is of no use any more: only the newest one is shown.
    m_loadTask.cancel();
    m_loading = true;
    // Each read gets a serial, so loaded can tell the newest read from older ones that still
    // answer.
    const quint64 serial = ++m_loadSerial;
    m_count->setText(u"正在读取地点缓存..."_s);
    // The rows' positions as they are now (cheap to take); their cells are worked
    // out on the thread, which for thousands of rows takes longer than a pause may.
    std::vector<std::optional<GeoPosition>> positions;
    const int n = m_catalogue.list().count();
    positions.reserve(size_t(n));
    // Rows without an item are skipped and add no position.
    for (int row = 0; row < n; ++row)
        if (const MediaItem *item = m_catalogue.itemForRow(row))
            positions.push_back(item->position);
    struct Loaded
    {
        bool ok = false;
        std::vector<PlaceCacheModel::Cell> cells;
    };
    m_loadTask = m_loader.run<Loaded>(
        [positions = std::move(positions)](TaskContext &) {
            QHash<QString, int> perCell;
            for (const std::optional<GeoPosition> &p : positions)
                if (const QString key = positionCellKey(p); !key.isEmpty())
                    ++perCell[key];
            const std::optional<std::vector<CacheEntry>> entries = cacheEntries(gpsTable());
            std::vector<PlaceCacheModel::Cell> cells;
            if (entries) {
                cells.reserve(entries->size());
                for (const CacheEntry &e : *entries) {
                    cells.push_back(PlaceCacheModel::makeCell(e.key, e.value));
                    // A cell no list row falls in counts 0.
                    cells.back().rows = perCell.value(e.key);
                }
            }
            // ok is false when the cache could not be read, and then there are no cells.
            return Loaded{entries.has_value(), std::move(cells)};
        },
        [this, serial](Loaded result) { loaded(serial, result.ok, std::move(result.cells)); });
}

void PlaceCacheWindow::loaded(quint64 serial, bool ok, std::vector<PlaceCacheModel::Cell> cells)
{
    // Worked: if read 1 answers after read 2 has started, read 1's cells are dropped and read 2's
    // are shown.
    if (serial != m_loadSerial)
        return;
    m_model.setCells(std::move(cells));
    m_loading = false;
    updateCount();
    // After a failed read the model is empty and the message stands in for the count.
    if (!ok)
        m_count->setText(u"地点缓存Cha.mdb无法读取"_s);
}

void PlaceCacheWindow::updateCount()
{
    const int all = m_model.cellCount();
    const int shown = m_model.rowCount();
    // Worked: 120 cells with 7 shown reads "共120个单元格,显示7个"; with no filter it reads "共120个单元格".
    m_count->setText(shown == all ? u"共%1个单元格"_s.arg(all)
                                  : u"共%1个单元格,显示%2个"_s.arg(all).arg(shown));
}

void PlaceCacheWindow::sortByColumn(int column)
{
    // As the media list: each click turns the direction.
    m_sortColumn = column;
    // The direction flips on every click, also on a click on another column: after column A
    // ascending, a click on B sorts B descending.
    m_sortWay = (m_sortWay == 1) ? -1 : 1;
    m_view->horizontalHeader()->setSortIndicatorShown(true);
    m_view->horizontalHeader()->setSortIndicator(column, m_sortWay == 1 ? Qt::AscendingOrder
                                                                        : Qt::DescendingOrder);
    m_model.sortBy(m_sortColumn, m_sortWay);
}

bool PlaceCacheWindow::applyPlace(const PlaceCacheModel::Cell &cell, const QString &text)
{
    // Refused until the running read has loaded, so the edit cannot be overwritten by cells read
    // before it.
    if (m_loading)
        return false;
    const QString place = text.trimmed();
    if (!isResolvedPlace(place)) {
        showMsg(unusablePlaceText(), kMsgWarning);
        return false;
    }
    // The new and old place of the cell go to the pass together.
    const CacheTry done = m_pass.setCellPlaces({{cell.key, place}}, {{cell.key, cell.place}});
    if (done != CacheTry::Done) {
        showMsg(cacheChangeFailedText(done == CacheTry::Busy), kMsgWarning);
        return false;
    }
    // The model changes only after the cache took the change; returning true lets the view keep
    // the edit.
    m_model.setPlace(cell.key, place);
    return true;
}

void PlaceCacheWindow::forgetSelected()
{
    if (m_loading)
        return;
    QHash<QString, QString> oldPlaces;
    for (const QModelIndex &i : m_view->selectionModel()->selectedRows()) {
        const PlaceCacheModel::Cell &cell = m_model.cellAt(i.row());
        oldPlaces.insert(cell.key, cell.place);
    }
    if (oldPlaces.isEmpty())
        return;
    int waiting = 0;
    // Nothing is removed from the model unless the cache reports Done; Busy and other failures get
    // their own message.
    const CacheTry done = m_pass.forgetCells(oldPlaces, {}, &waiting);
    if (done != CacheTry::Done) {
        showMsg(cacheChangeFailedText(done == CacheTry::Busy), kMsgWarning);
        return;
    }
    QSet<QString> keys;
    for (auto it = oldPlaces.cbegin(); it != oldPlaces.cend(); ++it)
        keys.insert(it.key());
    const int current = m_view->currentIndex().row();
    m_model.removeKeys(keys);
    updateCount();
    // The line after the forgotten ones becomes the current one, for the next Delete.
    if (m_model.rowCount() > 0) {
        // Worked: with the current row 9 of 10 and that row forgotten, 9 rows remain and row 8
        // becomes current.
        const int row = std::clamp(current, 0, m_model.rowCount() - 1);
        m_view->setCurrentIndex(m_model.index(row, kCacheColKey));
    }
    // When forgetCells reports a waiting count above zero, the pass is started through the
    // callback given to the window.
    if (waiting > 0 && m_startPass)
        m_startPass();
}

void PlaceCacheWindow::editCurrent()
{
    const QModelIndex current = m_view->currentIndex();
    if (!current.isValid())
        return;
    // The place column is the only editable one, so the editor opens there on the current row
    // whatever column was current.
    const QModelIndex place = m_model.index(current.row(), kCacheColPlace);
    m_view->setCurrentIndex(place);
    m_view->edit(place);
}

bool PlaceCacheWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only keys meant for the table itself, not those an open editor passes on.
    const QWidget *focus = QApplication::focusWidget();
    // True while an editor inside the table has focus; its keys then go on as usual.
    const bool editing = focus && m_view->viewport()->isAncestorOf(focus);
    if (watched == m_view && event->type() == QEvent::KeyPress && !editing) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const int n = m_model.rowCount();
        switch (key->key()) {
        case Qt::Key_Delete:
            forgetSelected();
            // Returning true keeps the table from handling the key as well.
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            editCurrent();
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down: {
            // With a modifier held (for example Shift to widen the selection) the table's own
            // handling applies.
            if (n == 0 || key->modifiers() != Qt::NoModifier)
                break;
            // As in the media list: past either end the selection comes round to the other.
            const int sel = m_view->currentIndex().row();
            // Worked with 5 rows: Down from row 4 or with no current row goes to 0; Up from row 0
            // or with no current row goes to 4.
            const int target = key->key() == Qt::Key_Down
                                   ? ((sel < 0 || sel == n - 1) ? 0 : sel + 1)
                                   : ((sel <= 0) ? n - 1 : sel - 1);
            const QModelIndex to = m_model.index(target, kCacheColKey);
            m_view->selectionModel()->setCurrentIndex(to, QItemSelectionModel::ClearAndSelect |
                                                              QItemSelectionModel::Rows);
            m_view->scrollTo(to);
            return true;
        }
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}
