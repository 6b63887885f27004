#include "update_client/AboutBox.h"

using namespace Qt::Literals::StringLiterals;

AboutBox::AboutBox(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(u"关于ZORFILE"_s);
    setFixedSize(451, 331);
}
