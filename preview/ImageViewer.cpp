#include "preview/ImageViewer.h"

ImageViewer::ImageViewer(QWidget *parent) : QWidget(parent, Qt::Window)
{
    resize(800, 600);
}

void ImageViewer::InitFile(int itemindex1)
{
    m_itemindex = itemindex1;
}

void ImageViewer::loadPicture(const QString &path)
{
    m_pictureFile = path;
}
