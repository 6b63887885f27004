#include "common/widgets/MessageBox.h"

#include <QMessageBox>

using namespace Qt::Literals::StringLiterals;

bool showMsg(const QString &text, int kind)
{
    QMessageBox::Icon icon;
    QString title;
    switch (kind) {
    case kMsgWarning:
        icon = QMessageBox::Warning;
        title = u"警告"_s;
        break;
    case kMsgInfo:
        icon = QMessageBox::Information;
        title = u"信息"_s;
        break;
    case kMsgError:
        icon = QMessageBox::Critical;
        title = u"错误"_s;
        break;
    case kMsgConfirm:
        icon = QMessageBox::Question;
        title = u"Confirm"_s;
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
