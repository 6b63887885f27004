/*
 * A fixed 367 × 174 dialog titled "提示", the same size as NoticeDialog.
 */
#include "update_client/FrmDlg.h"

TMyDlg::TMyDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("提示"));
    setFixedSize(367, 174);
}
