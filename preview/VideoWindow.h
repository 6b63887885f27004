#pragma once
// The video player window. It is created at start and only shown and hidden.

#include <QWidget>

class Catalogue;

class VideoWindow : public QWidget
{
    Q_OBJECT
public:
    explicit VideoWindow(QWidget *parent = nullptr);

    void setCatalogue(Catalogue *catalogue) { m_catalogue = catalogue; }
    // Plays the video of the media list's row.
    void initFile(int row);
    int row() const { return m_row; }

private:
    Catalogue *m_catalogue = nullptr;
    int m_row = -1;
};
