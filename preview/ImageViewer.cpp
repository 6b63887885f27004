#include "preview/ImageViewer.h"

ImageViewer::ImageViewer(QWidget *parent) : QWidget(parent, Qt::Window)
{
    resize(800, 600);
}

void ImageViewer::initFile(int row)
{
    m_row = row;
}

void ImageViewer::loadPicture(const QString &path)
{
    m_pictureFile = path;
}
