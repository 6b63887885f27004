#include "update_client/NoticeDialog.h"

using namespace Qt::Literals::StringLiterals;

NoticeDialog::NoticeDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(u"提示"_s);
    setFixedSize(367, 174);
}
