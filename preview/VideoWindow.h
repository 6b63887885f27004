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
    // Plays the video of the media list's row itemindex1.
    void InitFile(int itemindex1);
    int itemindex() const { return m_itemindex; }

private:
    Catalogue *m_catalogue = nullptr;
    int m_itemindex = -1;
};
