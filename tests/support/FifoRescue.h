#pragma once
// FIFOs for tests of code that must never wait on one. Whoever blocks in open() or read() on
// such a FIFO is freed after a grace period by opening and closing its writing end, so that a
// test of faulty code fails (rescued() is true) instead of hanging until it is killed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <QFile>
#include <QString>
#include <QStringList>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

inline bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

class FifoRescuer
{
public:
    explicit FifoRescuer(QStringList fifos, int graceMs = 3000)
        : m_fifos(std::move(fifos)), m_thread([this, graceMs] { run(graceMs); })
    {
    }
    ~FifoRescuer() { finish(); }
    FifoRescuer(const FifoRescuer &) = delete;
    FifoRescuer &operator=(const FifoRescuer &) = delete;

    // The code under test has returned: stop watching.
    void finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    // Someone was blocked on one of the FIFOs and had to be freed.
    bool rescued() const { return m_rescued; }

private:
    void run(int graceMs)
    {
        std::unique_lock lock(m_mutex);
        if (m_cv.wait_for(lock, std::chrono::milliseconds(graceMs), [this] { return m_done; }))
            return;
        while (!m_done) {
            lock.unlock();
            for (const QString &fifo : m_fifos) {
                // Succeeds only while a reader waits on the other end.
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    m_rescued = true;
                    ::close(fd);
                }
            }
            lock.lock();
            m_cv.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_done; });
        }
    }

    const QStringList m_fifos;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::atomic<bool> m_rescued{false};
    std::thread m_thread; // last: it uses the members above
};
