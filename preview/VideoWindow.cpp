#include "preview/VideoWindow.h"

VideoWindow::VideoWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    resize(800, 600);
}

void VideoWindow::initFile(int row)
{
    m_row = row;
}
