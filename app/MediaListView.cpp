/*
 * Draws the media list itself: drawRow hands each row to drawListRow, which fills the row with the
 * base or selection colour, writes each column's text elided to its cell, puts the kind's icon in
 * column 0 and turns the status column's text into a bar through progressPercent and
 * drawCellProgress. The geometry helpers (rowBounds, labelRect, columnAt, columnSpan) all work in
 * viewport coordinates, shifted left by the horizontal scroll value. The selection helpers keep
 * rows whole, since the view selects by rows.
 */
#include "app/MediaListView.h"
#include "common/Text.h"

#include "catalogue/MediaListModel.h"

#include <cfenv>
#include <cmath>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>

int roundHalfEven(double v)
{
    // nearbyint follows the current rounding mode, which is to-nearest-even by default.
    return int(std::nearbyint(v));
}

int progressPercent(const QString &statusText)
{
    bool ok = false;
    // Worked: "42.5" gives 42.5, rounded to 42. "150" gives 100. "-3", "" and "abc" give 0.
    const double value = trimControl(statusText).toDouble(&ok);
    if (!ok || std::isnan(value))
        return 0;
    if (value >= 100)
        return 100;
    if (value > 0)
        return roundHalfEven(value / 100.0 * 100.0);
    return 0;
}

void drawCellProgress(QPainter &painter, const QRect &cell, int p, const QBrush &bg)
{
    painter.fillRect(cell, bg);
    if (p <= 0)
        return;
    const QColor bar = QColor::fromRgb(kBarColor);
    // The bar's arithmetic takes right and bottom as the first pixels outside (QRect's own
    // right() and bottom() are the last inside, hence the + 1).
    int l = cell.left() + 2, t = cell.top() + 2, r = cell.right() + 1 - 2,
        b = cell.bottom() + 1 - 2;
    painter.save();
    painter.setPen(bar);
    painter.setBrush(Qt::NoBrush);
    if (r - l >= 1 && b - t >= 1)
        painter.drawRect(l, t, r - l - 1, b - t - 1);
    l += 2, t += 2, r -= 2, b -= 2;
    // q is the unfilled part of the inner width, so a 100 percent bar fills it all and the fill
    // shrinks from the right.
    const int q = roundHalfEven((100 - p) / 100.0 * (r - l));
    if (r - q > l && b > t)
        painter.fillRect(QRect(QPoint(l, t), QPoint(r - q - 1, b - 1)), bar);
    const QString text = QString::asprintf("%d%%", p);
    const QFontMetrics fm(painter.font());
    const int tw = fm.horizontalAdvance(text), th = fm.height();
    // The text is centred in the whole cell, and clipping to the cell keeps text wider than the
    // cell inside it.
    const int x = cell.left() + (cell.width() + 1 - tw) / 2;
    const int y = cell.top() + (cell.height() + 1 - th) / 2;
    painter.setClipRect(cell);
    painter.setPen(QColor(Qt::black));
    painter.drawText(QRect(x, y, tw, th), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    painter.restore();
}

MediaListView::MediaListView(QWidget *parent) : QTreeView(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(16, 16));
    header()->setSectionsMovable(false);
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QRect MediaListView::rowBounds(int row) const
{
    const QRect first = visualRect(model()->index(row, 0));
    const int x0 = -horizontalScrollBar()->value();
    // Starts at minus the scroll value and is as wide as all sections together, so the row's fill
    // covers every column even when scrolled.
    return QRect(x0, first.top(), header()->length(), first.height());
}

QRect MediaListView::labelRect(int row, int column) const
{
    QRect c = visualRect(model()->index(row, column));
    if (column == 0)
        c.setLeft(c.left() + 20); // the small icon and its margin sit left of the caption
    return c;
}

void MediaListView::drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    Q_UNUSED(option);
    // The style's option is ignored: selection comes from the selection model by row, and focus
    // marks the row holding the current index.
    const bool selected = selectionModel() && selectionModel()->isRowSelected(index.row(), {});
    const bool focused = currentIndex().isValid() && currentIndex().row() == index.row();
    drawListRow(*painter, index.row(), selected, focused);
}

void MediaListView::drawItemIcon(QPainter &painter, int row, const QRect &cell) const
{
    const int image = model()->index(row, 0).data(MediaListModel::kImageIndexRole).toInt();
    // An image index outside the list (for example -1) leaves the cell without an icon.
    if (image < 0 || image >= m_images.size())
        return;
    const QRect iconRect(cell.left() + 2, cell.top() + (cell.height() - 16) / 2, 16, 16);
    m_images[image].paint(&painter, iconRect);
}

void MediaListView::drawListRow(QPainter &painter, int row, bool selected, bool focused) const
{
    // Inset by one pixel on each side. The same rectangle is filled here and framed below when the
    // row is selected.
    QRect r = rowBounds(row).adjusted(1, 0, -1, 0);
    QBrush brush = palette().brush(QPalette::Base);
    if (selected)
        brush = QColor::fromRgb(focused ? kSelFocusBrush : kSelBrush);
    painter.fillRect(r, brush);
    painter.setPen(palette().color(QPalette::Text));
    const QAbstractItemModel *m = model();
    for (int i = 0; i < kColumnCount; ++i) {
        const QRect c = labelRect(row, i);
        const QString text = m->index(row, i).data(Qt::DisplayRole).toString();
        if (i == kColStatus) {
            // The status cell gets the row's brush as background, so the bar sits on the selection
            // colour of a selected row.
            drawCellProgress(painter, visualRect(m->index(row, i)), progressPercent(text), brush);
            continue;
        }
        if (i == 0)
            drawItemIcon(painter, row, visualRect(m->index(row, 0)));
        const QRect tr = c.adjusted(3, 0, -3, 0);
        const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, tr.width());
        painter.drawText(tr, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    if (selected) {
        painter.setPen(QColor::fromRgb(focused ? kSelFocusFrame : kSelFrame));
        painter.setBrush(Qt::NoBrush);
        // The frame is drawn last, over the cells, shrunk by one pixel right and bottom so it
        // stays inside the filled rectangle.
        painter.drawRect(r.adjusted(0, 0, -1, -1));
    }
}

MediaListView::ColumnSpan MediaListView::columnAt(int x) const
{
    // Worked with sections 100 and 50 and no scroll: x 100 gives column 0 (its right edge), x 101
    // gives column 1 at left 100, and x 200 gives kColumnCount with left 150.
    ColumnSpan span{kColumnCount, -horizontalScrollBar()->value(), 0};
    for (int i = 0; i < kColumnCount; ++i) {
        span.width = header()->sectionSize(i);
        if (span.left + span.width >= x) {
            span.column = i;
            break;
        }
        span.left += span.width;
    }
    return span;
}

MediaListView::ColumnSpan MediaListView::columnSpan(int column) const
{
    // The section widths before column are added to the scrolled origin, the same sum columnAt
    // builds.
    ColumnSpan span{column, -horizontalScrollBar()->value(), header()->sectionSize(column)};
    for (int i = 0; i < column; ++i)
        span.left += header()->sectionSize(i);
    return span;
}

int MediaListView::selectedRow() const
{
    // The lowest selected row number, whatever order the rows were selected in.
    int best = -1;
    for (const QModelIndex &i : selectionModel()->selectedRows())
        if (best < 0 || i.row() < best)
            best = i.row();
    return best;
}

void MediaListView::selectRow(int row)
{
    const QModelIndex idx = model()->index(row, 0);
    selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect |
                                               QItemSelectionModel::Rows);
    scrollTo(idx, QAbstractItemView::EnsureVisible);
}

void MediaListView::showSelectItem(int row, bool select)
{
    clearSelection();
    const int count = model()->rowCount();
    if (row < 0 || row >= count)
        return;
    if (select)
        selectionModel()->setCurrentIndex(model()->index(row, 0),
                                          QItemSelectionModel::ClearAndSelect |
                                              QItemSelectionModel::Rows);
    // Worked: height 400 gives h 10, so for row 50 of 100 the view first scrolls to row 60, which
    // puts row 50 near the middle when scrolling down. Near the end (row 95) it scrolls to the row
    // itself.
    const int h = height() / 20 / 2;
    const int target = (row + h < count) ? row + h : row;
    scrollTo(model()->index(target, 0), QAbstractItemView::EnsureVisible);
    // Scrolling up, the row below can land at the top with this row above the view: keep it shown.
    scrollTo(model()->index(row, 0), QAbstractItemView::EnsureVisible);
}
