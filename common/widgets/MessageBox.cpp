#include "common/widgets/MessageBox.h"

#include <QMessageBox>

bool ShowMsg(const QString &text, int kind)
{
    QMessageBox::Icon icon;
    QString title;
    switch (kind) {
    case kMsgWarning:
        icon = QMessageBox::Warning;
        title = QStringLiteral("警告");
        break;
    case kMsgInfo:
        icon = QMessageBox::Information;
        title = QStringLiteral("信息");
        break;
    case kMsgError:
        icon = QMessageBox::Critical;
        title = QStringLiteral("错误");
        break;
    case kMsgConfirm:
        icon = QMessageBox::Question;
        title = QStringLiteral("Confirm");
        break;
    default:
        return false;
    }
    const bool confirm = kind == kMsgConfirm;
    // No owner window: Qt centres a parentless dialog on the screen.
    QMessageBox box(icon, title, text,
                    confirm ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    // Messages carry file names and server text; never let them be read as markup.
    box.setTextFormat(Qt::PlainText);
    if (confirm)
        box.setDefaultButton(QMessageBox::Yes);
    const int answer = box.exec();
    return confirm && answer == QMessageBox::Yes;
}
