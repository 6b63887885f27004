/*
 * Lets an event filter take drags and drops that carry URLs, treating them as copies and passing
 * the dropped URLs to a callback.
 */
#include "common/widgets/UrlDrop.h"

#include <QDropEvent>
#include <QMimeData>

bool handleUrlDrop(QEvent *event, const std::function<void(const QList<QUrl> &)> &onDrop)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *e = static_cast<QDropEvent *>(event);
        if (e->mimeData()->hasUrls()) {
            e->setDropAction(Qt::CopyAction);
            e->accept();
        } else {
            e->ignore();
        }
        // True even for a refused drag, so the filter swallows it and the watched widget never
        // handles it itself.
        return true;
    }
    case QEvent::Drop: {
        auto *e = static_cast<QDropEvent *>(event);
        // Taken before the callback runs.
        const QList<QUrl> urls = e->mimeData()->urls();
        e->acceptProposedAction();
        onDrop(urls);
        return true;
    }
    default:
        return false;
    }
}
