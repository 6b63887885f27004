#include "preview/ImageViewer.h"

#include "catalogue/Catalogue.h"
#include "common/widgets/MessageBox.h"
#include "preview/PhotoCaption.h"
#include "preview/PictureView.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr auto kPhotoExt = u".jpg";
constexpr auto kShowActualSizeText = u"原图显示(S)";
constexpr auto kShowBestFitText = u"最佳显示(S)";
// Photos decoded ahead in the stepping direction. In best fit they are small (a preview or a
// decode of about the view's size); at actual size each full decode holds the whole photo
// (about 80 MB for 20 megapixels).
constexpr int kAheadBestFit = 3;
constexpr int kAheadActualSize = 2;

} // namespace

ImageViewer::ImageViewer(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(u"ImageViewer"_s);
    // Closing only hides the window; it never ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect g = screen->geometry();
        resize(g.width() * 70 / 100, g.height() * 75 / 100);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_picturePanel = new QFrame(this);
    m_picturePanel->setObjectName(u"Panel2"_s);
    m_picturePanel->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_picturePanel->setFocusPolicy(Qt::ClickFocus);
    auto *panelLayout = new QVBoxLayout(m_picturePanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    m_view = new PictureView(m_picturePanel);
    m_view->setObjectName(u"Yulanimg"_s);
    m_view->setFocusPolicy(Qt::NoFocus);
    panelLayout->addWidget(m_view);
    layout->addWidget(m_picturePanel, 1);

    m_captionLine = new QLabel(u"IMGlocation"_s, m_view->viewport());
    m_captionLine->setObjectName(u"IMGdate"_s);
    m_captionLine->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_captionLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font;
    font.setFamilies({u"Tahoma"_s, u"Verdana"_s, u"DejaVu Sans"_s});
    font.setPixelSize(13);
    m_captionLine->setFont(font);
    // On the view's viewport a child's text would take the Text role of the viewport's Base
    // background (black): the caption is drawn in its own red.
    QPalette palette = m_captionLine->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    m_captionLine->setPalette(palette);
    m_captionLine->setForegroundRole(QPalette::WindowText);

    m_buttonBar = new QWidget(this);
    m_buttonBar->setObjectName(u"Panel1"_s);
    m_buttonBar->setFixedHeight(36);
    auto *barLayout = new QHBoxLayout(m_buttonBar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    m_buttonGroup = new QFrame(m_buttonBar);
    m_buttonGroup->setObjectName(u"KongJianGp1"_s);
    m_buttonGroup->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_buttonGroup->setFixedSize(371, 29);
    barLayout->addStretch(1);
    barLayout->addWidget(m_buttonGroup, 0, Qt::AlignVCenter);
    barLayout->addStretch(1);
    auto *groupLayout = new QHBoxLayout(m_buttonGroup);
    groupLayout->setContentsMargins(2, 1, 2, 1);
    groupLayout->setSpacing(2);
    const auto makeButton = [&](const QString &name, const QString &text,
                                void (ImageViewer::*fn)()) {
        auto *b = new QPushButton(text, m_buttonGroup);
        b->setObjectName(name);
        b->setFocusPolicy(Qt::NoFocus);
        groupLayout->addWidget(b);
        connect(b, &QPushButton::clicked, this, fn);
        return b;
    };
    m_previousButton = makeButton(u"UpImg"_s, u"上个(A)"_s, &ImageViewer::showPrevious);
    m_nextButton = makeButton(u"NextImg"_s, u"下个(D)"_s, &ImageViewer::showNext);
    m_deleteButton = makeButton(u"Button3"_s, u"删除(W)"_s, &ImageViewer::deletePhoto);
    m_scaleButton = makeButton(u"Button1"_s, QString::fromUtf16(kShowActualSizeText),
                               &ImageViewer::switchScale);
    layout->addWidget(m_buttonBar);

    m_loader = new PhotoLoader(0, this);
    connect(m_loader, &PhotoLoader::photoDecoded, this, &ImageViewer::photoDecoded);
    connect(m_view, &PictureView::resized, this, &ImageViewer::viewResized);
    connect(m_view, &PictureView::doubleClicked, this, [this] {
        if ((windowState() & ~Qt::WindowActive) == Qt::WindowNoState)
            showMaximized();
        else
            showNormal();
    });
    // A, D, S and W reach the window before any control: the application's filter sees every
    // key first.
    qApp->installEventFilter(this);
}

ImageViewer::~ImageViewer()
{
    qApp->removeEventFilter(this);
}

void ImageViewer::setCatalogue(Catalogue *catalogue)
{
    if (m_catalogue)
        disconnect(&m_catalogue->list(), nullptr, this, nullptr);
    m_catalogue = catalogue;
    m_rowIndex = QPersistentModelIndex();
    m_goneAt = -1;
    if (m_catalogue)
        watchList();
}

void ImageViewer::watchList()
{
    MediaListModel *list = &m_catalogue->list();
    connect(list, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) { listRowsRemoved(first, last); });
    connect(list, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { listRowsInserted(first, last); });
    // A place corrected or found while the photo shows.
    connect(list, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to) {
                const int r = row();
                if (r >= from.row() && r <= to.row() && m_entry && !m_entry->failed())
                    m_captionLine->setText(captionOf(m_entry->meta));
            });
    connect(list, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (row() >= 0 || m_goneAt >= 0)
            m_goneAt = 0;
    });
    // Other rows now neighbour the photo: decodes ahead for the old neighbours are dropped once
    // the change is complete.
    const auto changed = [this] {
        QMetaObject::invokeMethod(this, &ImageViewer::updateWants, Qt::QueuedConnection);
    };
    connect(list, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(list, &QAbstractItemModel::rowsInserted, this, changed);
    connect(list, &QAbstractItemModel::layoutChanged, this, changed);
    connect(list, &QAbstractItemModel::modelReset, this, changed);
}

void ImageViewer::listRowsRemoved(int first, int last)
{
    const int r = row();
    if (r >= first && r <= last) {
        m_goneAt = first;
    } else if (m_goneAt >= 0) {
        if (m_goneAt > last)
            m_goneAt -= last - first + 1;
        else if (m_goneAt > first)
            m_goneAt = first;
    }
}

void ImageViewer::listRowsInserted(int first, int last)
{
    if (m_goneAt >= 0 && first < m_goneAt)
        m_goneAt += last - first + 1;
}

int ImageViewer::row() const
{
    return m_rowIndex.isValid() ? m_rowIndex.row() : -1;
}

int ImageViewer::stepOrigin(bool forward) const
{
    const int r = row();
    if (r >= 0)
        return r;
    // The photo's row is gone: it stood just before the row now at m_goneAt.
    if (m_goneAt >= 0)
        return forward ? m_goneAt - 1 : m_goneAt;
    return -1;
}

bool ImageViewer::actualSize() const
{
    return m_view->mode() == PictureView::Mode::ActualSize;
}

QString ImageViewer::captionLine() const
{
    return m_captionLine->text();
}

ImageViewer::Shown ImageViewer::shown() const
{
    const QImage &p = m_view->picture();
    if (p.isNull() || !m_entry)
        return Shown::Nothing;
    const qint64 key = p.cacheKey();
    if (key == m_entry->full.cacheKey() && !m_entry->full.isNull())
        return Shown::Full;
    if (key == m_entry->reduced.cacheKey() && !m_entry->reduced.isNull())
        return Shown::Reduced;
    if (key == m_entry->preview.cacheKey() && !m_entry->preview.isNull())
        return Shown::Preview;
    return Shown::Nothing;
}

QSize ImageViewer::viewSize() const
{
    return m_view->viewport()->size();
}

void ImageViewer::openRow(int row)
{
    // Opened from the list (Up, Down, a double-click): decode ahead the way the list moved.
    const int old = this->row();
    if (old >= 0 && row != old)
        m_forward = row > old;
    showRow(row);
}

void ImageViewer::showRow(int row)
{
    const QString path = m_catalogue ? m_catalogue->sourcePath(row) : QString();
    if (path != m_fileName)
        m_previousFile = m_fileName;
    m_fileName = path;
    m_rowIndex = m_catalogue && row >= 0 && row < m_catalogue->list().count()
                     ? QPersistentModelIndex(m_catalogue->list().index(row, 0))
                     : QPersistentModelIndex();
    m_goneAt = -1;
    setWindowTitle(m_fileName);
    showCurrentPhoto();
}

void ImageViewer::showCurrentPhoto()
{
    // Before the first showing the layout has not placed the view yet.
    if (!isVisible())
        layout()->activate();
    const QSize view = viewSize();
    const bool actual = actualSize();
    // Hold what the neighbours have, but start nothing new while this photo is decoded.
    m_loader->setWants(wants(false), view);
    const PhotoEntryPtr e =
        m_loader->obtain(m_fileName, actual ? PhotoNeed::Full : PhotoNeed::FirstPicture, view);
    m_entry = e;
    if (e->failed()) {
        m_view->clearPicture();
        updateWants();
        showMsg(e->error, kMsgError);
        return;
    }
    m_view->setPicture(actual ? e->full : e->bestFitPicture(view), e->photoSize, true);
    m_captionLine->setText(captionOf(e->meta));
    updateWants();
}

QString ImageViewer::captionOf(const PhotoMeta &meta) const
{
    // The place as the list has it, so that a place the user corrected shows; a window on its
    // own asks the cache.
    if (!m_hooks.placeOfRow)
        return photoCaption(meta);
    const int r = row();
    return photoCaption(meta, r >= 0 ? m_hooks.placeOfRow(r) : QString());
}

std::vector<PhotoWant> ImageViewer::wants(bool decode) const
{
    std::vector<PhotoWant> out;
    if (m_fileName.isEmpty())
        return out;
    const bool actual = actualSize();
    QStringList ahead;
    if (m_catalogue) {
        int r = stepOrigin(m_forward);
        const int count = actual ? kAheadActualSize : kAheadBestFit;
        while (ahead.size() < count) {
            r = m_catalogue->nextItemRow(QString::fromUtf16(kPhotoExt), r, m_forward);
            if (r < 0)
                break;
            const QString path = m_catalogue->sourcePath(r);
            // Around the list and back: there are no more photos.
            if (path == m_fileName || ahead.contains(path))
                break;
            ahead << path;
        }
    }
    const auto want = [&](const QString &path, PhotoNeed need) {
        out.push_back({path, need, !decode});
    };
    const PhotoNeed first = actual ? PhotoNeed::Full : PhotoNeed::FirstPicture;
    // The next photo's first picture, then the sharp picture of this one (when it shows its
    // preview), then the photos after, then the sharp pictures of those ahead.
    if (!ahead.isEmpty())
        want(ahead.first(), first);
    want(m_fileName, actual ? PhotoNeed::Full : PhotoNeed::Reduced);
    for (qsizetype k = 1; k < ahead.size(); ++k)
        want(ahead[k], first);
    if (!actual)
        for (const QString &path : ahead)
            want(path, PhotoNeed::Reduced);
    // The photo before stays for a step back.
    if (!m_previousFile.isEmpty() && m_previousFile != m_fileName &&
        !ahead.contains(m_previousFile))
        out.push_back({m_previousFile, PhotoNeed::FirstPicture, true});
    return out;
}

void ImageViewer::updateWants()
{
    // Nothing is decoded ahead for a hidden window.
    m_loader->setWants(wants(isVisible()), viewSize());
}

void ImageViewer::photoDecoded(const QString &path)
{
    if (path != m_fileName || !m_entry || m_entry->failed())
        return;
    const PhotoEntryPtr e = m_loader->cached(path);
    if (!e || e->failed())
        return;
    const QImage best = actualSize() ? e->full : e->bestFitPicture(viewSize());
    m_entry = e;
    if (best.isNull() || best.cacheKey() == m_view->picture().cacheKey())
        return;
    m_view->setPicture(best, e->photoSize, false);
}

void ImageViewer::viewResized()
{
    m_captionLine->setGeometry(0, 0, m_view->viewport()->width(),
                               m_captionLine->sizeHint().height());
    if (!m_entry || m_entry->failed() || actualSize() || !isVisible())
        return;
    // A larger view may want a larger decode; what is held already may do better meanwhile.
    const PhotoEntryPtr e = m_loader->cached(m_fileName);
    if (e && !e->failed()) {
        m_entry = e;
        const QImage best = e->bestFitPicture(viewSize());
        if (!best.isNull() && best.cacheKey() != m_view->picture().cacheKey())
            m_view->setPicture(best, e->photoSize, false);
    }
    updateWants();
}

void ImageViewer::step(bool forward)
{
    m_forward = forward;
    if (m_catalogue) {
        const int next =
            m_catalogue->nextItemRow(QString::fromUtf16(kPhotoExt), stepOrigin(forward), forward);
        if (next != -1) {
            if (m_hooks.clearSelection)
                m_hooks.clearSelection();
            showRow(next);
            if (m_hooks.showSelectItem)
                m_hooks.showSelectItem(next);
        }
    }
    giveFocusBack();
}

void ImageViewer::showPrevious()
{
    step(false);
}

void ImageViewer::showNext()
{
    step(true);
}

void ImageViewer::switchScale()
{
    const bool toActual = !actualSize();
    m_scaleButton->setText(QString::fromUtf16(toActual ? kShowBestFitText : kShowActualSizeText));
    m_view->setMode(toActual ? PictureView::Mode::ActualSize : PictureView::Mode::BestFit);
    if (m_entry && !m_entry->failed()) {
        if (toActual) {
            // Actual size always shows the full decode.
            m_loader->setWants(wants(false), viewSize());
            const PhotoEntryPtr e = m_loader->obtain(m_fileName, PhotoNeed::Full, viewSize());
            m_entry = e;
            if (e->failed()) {
                m_view->clearPicture();
                updateWants();
                showMsg(e->error, kMsgError);
                giveFocusBack();
                return;
            }
            m_view->setPicture(e->full, e->photoSize, true);
        } else {
            m_view->setPicture(m_entry->bestFitPicture(viewSize()), m_entry->photoSize, true);
        }
    }
    updateWants();
    giveFocusBack();
}

void ImageViewer::deletePhoto()
{
    if (m_hooks.mayRemoveRows && !m_hooks.mayRemoveRows()) {
        giveFocusBack();
        return;
    }
    if (!showMsg(u"确定删除?"_s, kMsgConfirm)) {
        giveFocusBack();
        return;
    }
    m_view->clearPicture();
    m_entry.reset();
    const QString path = m_fileName;
    // Only the photo itself goes; a failure is not reported and the row goes all the same.
    if (!path.isEmpty())
        QFile::remove(path);
    m_loader->forget(path);
    if (m_previousFile == path)
        m_previousFile.clear();

    int at = -1;
    if (m_catalogue) {
        MediaListModel &list = m_catalogue->list();
        const int r = row();
        if (r >= 0) {
            m_catalogue->removeItem(list.rowKey(r));
            list.removeRowsAt({r});
        }
        at = m_goneAt;
    }
    if (m_hooks.clearSelection)
        m_hooks.clearSelection();

    // The row that moved into the deleted photo's place, when it is a photo; else the next photo
    // after that place, around the list; with no photo left the window goes.
    int next = -1;
    if (m_catalogue && at >= 0) {
        if (at < m_catalogue->list().count() &&
            lowerExt(m_catalogue->sourcePath(at)) == QStringView(kPhotoExt))
            next = at;
        else
            next = m_catalogue->nextItemRow(QString::fromUtf16(kPhotoExt), at - 1, true);
    }
    if (next < 0) {
        m_fileName.clear();
        m_rowIndex = QPersistentModelIndex();
        m_goneAt = -1;
        m_loader->clear();
        hide();
        return;
    }
    showRow(next);
    if (m_hooks.showSelectItem)
        m_hooks.showSelectItem(next);
    giveFocusBack();
}

void ImageViewer::giveFocusBack()
{
    m_picturePanel->setFocus();
}

bool ImageViewer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && isVisible() && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->window() == this) {
        const auto *key = static_cast<QKeyEvent *>(event);
        QPushButton *button = nullptr;
        switch (key->key()) {
        case Qt::Key_A:
            button = m_previousButton;
            break;
        case Qt::Key_D:
            button = m_nextButton;
            break;
        case Qt::Key_S:
            button = m_scaleButton;
            break;
        case Qt::Key_W:
            button = m_deleteButton;
            break;
        default:
            return QWidget::eventFilter(watched, event);
        }
        // A held key steps no faster than pictures appear: repeats that arrive before the last
        // step's picture was painted are dropped rather than piling up.
        const bool stepKey = button == m_previousButton || button == m_nextButton;
        if (key->isAutoRepeat() && stepKey && m_view->paintedSerial() != m_view->pictureSerial() &&
            !m_view->picture().isNull())
            return true;
        button->click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ImageViewer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_placed) {
        m_placed = true;
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->geometry().center());
            move(frame.topLeft());
        }
    }
    updateWants();
}

void ImageViewer::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Hidden by the user or the program (not minimised): what was decoded ahead is let go.
    if (!event->spontaneous())
        m_loader->clear();
}
