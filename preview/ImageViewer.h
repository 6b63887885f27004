#pragma once
// The image viewer window: one catalogued photo at a time, stepped through the photos of the
// media list, best fit or actual size, dragged at actual size, deleted on request, with a caption
// line of shooting time and the place the list shows for the photo. It is created at start and
// only shown and hidden.

#include "preview/MediaListHooks.h"
#include "preview/PhotoLoader.h"

#include <QPersistentModelIndex>
#include <QWidget>

class Catalogue;
class PictureView;
class QFrame;
class QLabel;
class QPushButton;

class ImageViewer : public QWidget
{
    Q_OBJECT
public:
    explicit ImageViewer(QWidget *parent = nullptr);
    ~ImageViewer() override;

    void setCatalogue(Catalogue *catalogue);
    void setListHooks(MediaListHooks hooks) { m_hooks = std::move(hooks); }

    // Shows the photo of the media list's row: its path becomes the window's title, the picture
    // is loaded and the caption line built. A file that cannot be loaded is reported with the
    // loader's reason; the title stays the path and the caption line its previous text.
    void openRow(int row);

    // The row of the photo on show; -1 when no photo is shown or its row has been removed.
    int row() const;
    // The full path of the photo on show (the window's title).
    const QString &pictureFile() const { return m_fileName; }

    // The buttons (and keys A, D, W, S).
    void showPrevious();
    void showNext();
    void deletePhoto();
    void switchScale();

    bool actualSize() const;
    QString captionLine() const;
    PictureView *pictureView() const { return m_view; }
    PhotoLoader &loader() { return *m_loader; }

    // What the picture view holds of the photo on show.
    enum class Shown
    {
        Nothing,
        Preview, // the photo's embedded preview, until its decode is ready
        Reduced, // a decode reduced to about the view's size
        Full
    };
    Shown shown() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void showRow(int row);
    void showCurrentPhoto();
    QString captionOf(const PhotoMeta &meta) const;
    void step(bool forward);
    QSize viewSize() const;
    std::vector<PhotoWant> wants(bool decode) const;
    void updateWants();
    void photoDecoded(const QString &path);
    void viewResized();
    void giveFocusBack();
    void watchList();
    void listRowsRemoved(int first, int last);
    void listRowsInserted(int first, int last);
    int stepOrigin(bool forward) const;

    Catalogue *m_catalogue = nullptr;
    MediaListHooks m_hooks;
    PhotoLoader *m_loader = nullptr;

    // Controls; their object names, which the tests look up, are set where they are made.
    QFrame *m_picturePanel = nullptr;
    PictureView *m_view = nullptr;
    QLabel *m_captionLine = nullptr; // date and place, in red over the picture
    QWidget *m_buttonBar = nullptr;
    QFrame *m_buttonGroup = nullptr;
    QPushButton *m_previousButton = nullptr; // A
    QPushButton *m_nextButton = nullptr;     // D
    QPushButton *m_deleteButton = nullptr;   // W
    QPushButton *m_scaleButton = nullptr;    // S: best fit or actual size

    QString m_fileName;
    // The photo's row, followed through sorting, insertions and removals.
    QPersistentModelIndex m_rowIndex;
    // When the photo's row was removed while it was shown: the row now standing where it stood.
    int m_goneAt = -1;
    QString m_previousFile;
    PhotoEntryPtr m_entry;
    bool m_forward = true;
    bool m_placed = false;
};
