/*
 * A fixed 451 × 331 dialog titled "关于ZORFILE", with no controls of its own.
 */
#include "update_client/Unit5.h"

TForm5::TForm5(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("关于ZORFILE"));
    setFixedSize(451, 331);
}
