#include "update_client/AboutBox.h"

AboutBox::AboutBox(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("关于ZORFILE"));
    setFixedSize(451, 331);
}
