#include "preview/VideoWindow.h"

VideoWindow::VideoWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    resize(800, 600);
}

void VideoWindow::InitFile(int itemindex1)
{
    m_itemindex = itemindex1;
}
