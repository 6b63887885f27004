/*
 * A top-level 800 by 600 window that records a given row and picture path.
 */
#include "preview/yulan.h"

TForm3::TForm3(QWidget *parent) : QWidget(parent, Qt::Window)
{
    resize(800, 600);
}

void TForm3::InitFile(int itemindex1)
{
    m_itemindex = itemindex1;
}

void TForm3::loadPicture(const QString &path)
{
    m_pictureFile = path;
}
