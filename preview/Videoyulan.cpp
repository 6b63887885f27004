/*
 * A top-level 800 by 600 window that keeps the row InitFile receives.
 */
#include "preview/Videoyulan.h"

TForm4::TForm4(QWidget *parent) : QWidget(parent, Qt::Window)
{
    resize(800, 600);
}

void TForm4::InitFile(int itemindex1)
{
    m_itemindex = itemindex1;
}
