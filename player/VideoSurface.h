#pragma once
// Where the player shows its pictures. The video window implements it on its picture panel;
// tests and benchmarks keep the pictures in memory.

#include <QImage>
#include <QSize>

class VideoSurface
{
public:
    virtual ~VideoSurface() = default;

    // The area the video is fitted into, in pixels. Asked on the thread that calls
    // Player::tryOpen and Player::updateScreenPosition (the window's own), never on a player
    // thread, so a widget can answer its size without a lock.
    virtual QSize surfaceSize() const = 0;

    // Shows one picture: the video scaled to fit surfaceSize() with its aspect ratio kept (the
    // surface centres it; the rest is background). Format_RGB32.
    // Called on the player's presentation thread. It must return quickly and must never wait for
    // the main thread (Player::stop(true) on the main thread joins this thread): keep a copy of
    // the image under a lock and schedule a repaint. The player draws the next pictures into
    // other buffers; it reuses this one only after every copy of it has been dropped.
    virtual void present(const QImage &picture) = 0;

    // Nothing is shown any more (the player stopped or failed to open). Called on the thread that
    // called Player::stop or Player::tryOpen.
    virtual void clear() {}
};
