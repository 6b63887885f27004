#pragma once
// The editor of one cell of the media list: a line edit laid over the cell. The main window
// opens it on the "位置(GPS)" column; every keystroke goes into the cell at once.

#include <QObject>
#include <QPointer>

class MediaListModel;
class MediaListView;
class QLineEdit;
class QPoint;
class QRect;

class ListCellEditor : public QObject
{
    Q_OBJECT
public:
    // The edit is a child of the view's viewport, named "edtListview": the window stores its
    // text with its other settings.
    ListCellEditor(MediaListView &view, MediaListModel &list, QObject *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }
    // The list column the editor works on (kColumnCount: none); cell = sub-item column - 1.
    int editedColumn() const { return m_column; }
    void setEditedColumn(int column) { m_column = column; }

    // Opens the editor over the selected row's cell: at pos, width wide, as high as the row.
    void openAt(const QRect &rowRect, const QPoint &pos, int width);
    // Ends the edit on its own row: empty text becomes "默认", other text is trimmed.
    void finish();
    // Ends the edit and opens the editor on the row step (1 or -1) away, if there is one.
    void moveBy(int step);

protected:
    // Up and Down move the editor, leaving it ends the edit.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MediaListView &m_view;
    // Guarded: at the window's end the list goes first, while the edit may still lose focus.
    QPointer<MediaListModel> m_list;
    QLineEdit *m_edit = nullptr;
    int m_row = -1;
    int m_column = 0;
    bool m_editing = false;
};
