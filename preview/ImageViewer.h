#pragma once
// The image viewer window. It is created at start and only shown and hidden.

#include <QWidget>

class Catalogue;

class ImageViewer : public QWidget
{
    Q_OBJECT
public:
    explicit ImageViewer(QWidget *parent = nullptr);

    void setCatalogue(Catalogue *catalogue) { m_catalogue = catalogue; }
    // Shows the photo of the media list's row.
    void initFile(int row);
    // Replaces only the picture (the main window's Up/Down); title and date line stay.
    void loadPicture(const QString &path);

    int row() const { return m_row; }
    const QString &pictureFile() const { return m_pictureFile; }

private:
    Catalogue *m_catalogue = nullptr;
    int m_row = -1;
    QString m_pictureFile;
};
