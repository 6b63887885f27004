#pragma once
// Clips made with the ffmpeg CLI, a surface that keeps what it is shown, and a recorder of the
// player's events.

#include "player/Player.h"
#include "player/StreamAdapter.h"
#include "player/VideoSurface.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>

// The window's address text after "memory:<id>:".
inline const QString kPrivateData = QStringLiteral(
    "PrivateData - any string less than 1000 bytes for your purpose(e.g. indicating which "
    "stream to handle)");

// Test clips, made on first use into a folder removed at the end of the run. 25 fps (40 ms a
// frame) and a key frame every second unless said otherwise.
class Clips
{
public:
    static Clips &instance();
    // h264.mp4 (index at the end), h264_aac.mp4 (+faststart, sound), mpeg4.mp4, h264.mov,
    // mjpeg_pcm.mov (sound), small_h264.mp4 (256x144, 1 s), long_h264.mp4 (6 s).
    QString path(const QString &name);
    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QMap<QString, QString> m_made;
};

class TestSurface : public VideoSurface
{
public:
    QSize surfaceSize() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_size;
    }
    void setSize(QSize size)
    {
        QMutexLocker lock(&m_mutex);
        m_size = size;
    }
    void present(const QImage &picture) override
    {
        QMutexLocker lock(&m_mutex);
        m_last = picture;
        ++m_presents;
        if (QThread::currentThread() == m_mainThread)
            m_presentedOnMainThread = true;
    }
    void clear() override
    {
        QMutexLocker lock(&m_mutex);
        m_last = QImage();
        ++m_clears;
    }
    QImage last() const
    {
        QMutexLocker lock(&m_mutex);
        return m_last;
    }
    int presents() const
    {
        QMutexLocker lock(&m_mutex);
        return m_presents;
    }
    int clears() const
    {
        QMutexLocker lock(&m_mutex);
        return m_clears;
    }
    bool presentedOnMainThread() const
    {
        QMutexLocker lock(&m_mutex);
        return m_presentedOnMainThread;
    }

private:
    mutable QMutex m_mutex;
    QSize m_size{160, 120};
    QImage m_last;
    int m_presents = 0;
    int m_clears = 0;
    bool m_presentedOnMainThread = false;
    QThread *m_mainThread = QThread::currentThread();
};

struct PlayerEvents
{
    int opened = 0;
    qint64 durationUs = kNoTime;
    QSize frameSize;
    QList<qint64> positions;
    QList<PlayState> states;
    QList<PlayerError> errors;
    QList<QString> errorMessages;

    void attach(Player &player);
    bool has(PlayState state) const { return states.contains(state); }
    int count(PlayState state) const { return int(states.count(state)); }
};

// Opens files through a FileStreamAdapter under a "memory:" address, as the video window does.
class AdapterOpener
{
public:
    AdapterOpener();
    ~AdapterOpener();
    bool open(Player &player, const QString &path, VideoSurface *surface, bool paused);
    FileStreamAdapter &adapter() { return *m_adapter; }

private:
    std::shared_ptr<FileStreamAdapter> m_adapter;
    int m_id = 0;
};

int threadCount();
int openDescriptorCount();
// Copies source and appends an mp4 'free' box so that the file is exactly size bytes long.
bool writePaddedCopy(const QString &source, const QString &target, qint64 size);
