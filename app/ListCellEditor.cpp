/*
 * Lays a QLineEdit over one cell of the media list and writes its text into that row's place while
 * the user types. openAt takes the row from the view's selection and fills the editor. finish
 * writes the final text and hides it. moveBy ends the edit and reopens it on the next or previous
 * row. m_editing lets textChanged and finish write; it is off while openAt fills the editor and
 * after finish, so neither the filling nor a second finish changes the row.
 */
#include "app/ListCellEditor.h"
#include "common/Text.h"

#include "app/MediaListView.h"
#include "catalogue/MediaListModel.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

using namespace Qt::Literals::StringLiterals;

ListCellEditor::ListCellEditor(MediaListView &view, MediaListModel &list, QObject *parent)
    : QObject(parent), m_view(view), m_list(&list)
{
    m_edit = new QLineEdit(view.viewport());
    m_edit->setObjectName(u"edtListview"_s);
    m_edit->hide();
    m_edit->installEventFilter(this);
    // Typing writes to the row being edited, not to the selection: an export moves the
    // selection while the user types.
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The row is checked again because rows may have been removed since the editor opened;
        // column 0 means no cell.
        if (m_editing && m_list && m_row >= 0 && m_row < m_list->count() && m_column >= 1)
            m_list->setPlace(m_row, ItemPlace::typed(text));
    });
}

void ListCellEditor::openAt(const QRect &rowRect, const QPoint &pos, int width)
{
    const int row = m_view.selectedRow();
    // The edit takes no row when nothing is selected or no cell column is set.
    if (!m_list || row < 0 || m_column < 1)
        return;
    m_row = row;
    m_editing = false; // filling the editor is not an edit
    m_edit->setGeometry(pos.x(), pos.y(), width, rowRect.height() + 3);
    m_edit->setText(m_list->subItem(row, m_column - 1));
    m_editing = true;
    m_edit->show();
    m_edit->raise();
    m_edit->setFocus();
}

void ListCellEditor::finish()
{
    if (!m_editing)
        return;
    m_editing = false;
    const QString text = m_edit->text();
    if (m_list && m_row >= 0 && m_row < m_list->count() && m_column >= 1)
        m_list->setPlace(m_row, ItemPlace::typed(text.isEmpty() ? u"默认"_s : trimControl(text)));
    m_edit->hide();
}

void ListCellEditor::moveBy(int step)
{
    const int sel = m_view.selectedRow();
    // No wrap: on the last row Down, and on the first row Up, leave the editor closed.
    if (!m_list || sel < 0 || (step == 1 && sel == m_list->count() - 1) || (step == -1 && sel == 0))
        return;
    const MediaListView::ColumnSpan span = m_view.columnSpan(m_column);
    const int target = sel + step;
    m_view.selectRow(target);
    const QRect bounds = m_view.rowBounds(target);
    openAt(bounds, QPoint(span.left, bounds.top()), span.width);
}

bool ListCellEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Down || key == Qt::Key_Up) {
                // finish runs first so the old row gets its final text before openAt moves m_row
                // to the new one.
                finish();
                moveBy(key == Qt::Key_Down ? 1 : -1);
                // Consumed, so the line edit does not handle the key itself.
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // Focus loss ends the edit but is passed on unchanged.
            finish();
        }
    }
    return QObject::eventFilter(watched, event);
}
