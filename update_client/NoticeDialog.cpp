#include "update_client/NoticeDialog.h"

NoticeDialog::NoticeDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("提示"));
    setFixedSize(367, 174);
}
