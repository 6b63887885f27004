#pragma once
// Owner drawing of the media list: whole rows, the row icon and the status cell's bar.

#include <QTreeView>

class QPainter;

// The status cell text as a bar percentage: 100 at or above 100, the value rounded (halves to
// even) between 0 and 100, else 0 (also for empty or non-numeric text).
int progressPercent(const QString &statusText);
// Rounds halves to the even neighbour (the bar's percentage and length round that way).
int roundHalfEven(double v);

inline constexpr QRgb kSelFocusBrush = qRgb(185, 204, 236);
inline constexpr QRgb kSelBrush = qRgb(229, 236, 248);
inline constexpr QRgb kSelFocusFrame = qRgb(122, 160, 218);
inline constexpr QRgb kSelFrame = qRgb(152, 181, 226);
inline constexpr QRgb kBarColor = qRgb(122, 160, 218);

// Draws the bar of percentage p (0..100) into cell over background brush bg.
void drawCellProgress(QPainter &painter, const QRect &cell, int p, const QBrush &bg);

// The media list: one line per file, each row drawn whole by drawListRow (selection colours,
// the kind's icon, the status cell's bar) rather than cell by cell by the style.
class MediaListView : public QTreeView
{
    Q_OBJECT
public:
    explicit MediaListView(QWidget *parent = nullptr);

    // The row's icons come from here (the main window's image list).
    void setImageList(QList<QIcon> images) { m_images = std::move(images); }

    // The rectangle of a row's label in column c, in viewport coordinates.
    QRect labelRect(int row, int column) const;
    // Whole row bounds in viewport coordinates.
    QRect rowBounds(int row) const;

    // A column's place along the viewport (scrolled, so left may be negative).
    struct ColumnSpan
    {
        int column = 0; // kColumnCount when right of the last column
        int left = 0;
        int width = 0;
    };
    // The column under x (viewport coordinates; a column's right edge belongs to it).
    ColumnSpan columnAt(int x) const;
    ColumnSpan columnSpan(int column) const;

    // The first selected row, or -1.
    int selectedRow() const;
    // Makes row the only selected and the current one, and scrolls it into view.
    void selectRow(int row);
    // Clears the selection and scrolls the row into view, about to the middle of the list;
    // select: the row becomes the selected and current one.
    void showSelectItem(int row, bool select);

protected:
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                 const QModelIndex &index) const override;

private:
    void drawListRow(QPainter &painter, int row, bool selected, bool focused) const;
    void drawItemIcon(QPainter &painter, int row, const QRect &cell) const;

    QList<QIcon> m_images;
};
