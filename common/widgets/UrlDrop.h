#pragma once
// Taking files dropped from the shell onto a widget, from an event filter.

#include <functional>
#include <QList>
#include <QUrl>

class QEvent;

// Accepts drags that carry URLs (as a copy) and refuses others; on a drop calls onDrop with its
// URLs. True when the event was a drag or drop and has been dealt with.
bool handleUrlDrop(QEvent *event, const std::function<void(const QList<QUrl> &)> &onDrop);
