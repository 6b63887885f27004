#pragma once
// The player's clocks and queues. Private to the player.

#include "player/Ffmpeg_p.h"
#include "player/Player.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// A playback clock in microseconds: a time that runs on with the system clock from the moment it
// was set, or stands still while paused. Tagged with the serial of the data it was set from, so a
// clock of the positions before a seek reads as unset afterwards. Any thread.
class Clock
{
public:
    void set(qint64 pts, int serial, qint64 at = nowUs())
    {
        std::lock_guard lock(m_mutex);
        m_pts = pts;
        m_serial = serial;
        m_setAt = at;
    }
    // kNoTime when unset or set for another serial.
    qint64 get(int serial) const
    {
        std::lock_guard lock(m_mutex);
        if (m_pts == kNoTime || m_serial != serial)
            return kNoTime;
        return m_paused ? m_pts : m_pts + (nowUs() - m_setAt);
    }
    void setPaused(bool paused)
    {
        std::lock_guard lock(m_mutex);
        if (paused == m_paused)
            return;
        const qint64 now = nowUs();
        if (paused && m_pts != kNoTime)
            m_pts += now - m_setAt; // freeze at the time reached
        m_setAt = now;              // resuming runs on from the frozen time
        m_paused = paused;
    }

private:
    mutable std::mutex m_mutex;
    qint64 m_pts = kNoTime;
    qint64 m_setAt = 0;
    int m_serial = -1;
    bool m_paused = false;
};

// Compressed packets of one stream from the demux thread to its decoder. Every item carries the
// serial in force when it was queued; a seek empties the queue and starts a new serial with a
// Flush item that tells the decoder where the seek goes.
struct PacketItem
{
    enum class Kind
    {
        Packet,
        Flush,
        End,
    };
    Kind kind = Kind::Packet;
    PacketPtr packet;
    int serial = 0;
    qint64 seekTarget = kNoTime; // Flush of an accurate seek: frames before it are skipped
    quint64 seekId = 0;          // Flush: the seek request it serves
};

class PacketQueue
{
public:
    // Set before the decoder starts.
    void setTimeBase(AVRational timeBase) { m_timeBase = timeBase; }

    void put(PacketPtr packet)
    {
        std::lock_guard lock(m_mutex);
        if (m_aborted)
            return;
        m_bytes += packet->size;
        if (packet->duration > 0)
            m_durationUs += av_rescale_q(packet->duration, m_timeBase, AV_TIME_BASE_Q);
        m_items.push_back({PacketItem::Kind::Packet, std::move(packet), m_serial});
        m_cond.notify_all();
    }
    void putEnd()
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back({PacketItem::Kind::End, nullptr, m_serial});
        m_cond.notify_all();
    }
    // Drops everything queued and starts serial.
    void flush(int serial, qint64 seekTarget, quint64 seekId)
    {
        std::lock_guard lock(m_mutex);
        m_items.clear();
        m_bytes = 0;
        m_durationUs = 0;
        m_serial = serial;
        m_items.push_back({PacketItem::Kind::Flush, nullptr, serial, seekTarget, seekId});
        m_cond.notify_all();
    }
    void abort()
    {
        std::lock_guard lock(m_mutex);
        m_aborted = true;
        m_cond.notify_all();
    }
    // Waits for the next item; false once aborted.
    bool get(PacketItem &out)
    {
        std::unique_lock lock(m_mutex);
        m_cond.wait(lock, [&] { return m_aborted || !m_items.empty(); });
        if (m_aborted)
            return false;
        out = std::move(m_items.front());
        m_items.pop_front();
        if (out.packet) {
            m_bytes -= out.packet->size;
            if (out.packet->duration > 0)
                m_durationUs -= av_rescale_q(out.packet->duration, m_timeBase, AV_TIME_BASE_Q);
        }
        return true;
    }
    int serial() const
    {
        std::lock_guard lock(m_mutex);
        return m_serial;
    }
    // Enough is queued for the decoder to go on without the demux thread for a while.
    bool hasEnough() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.size() > 25 && (m_durationUs == 0 || m_durationUs > 1000000);
    }
    qint64 bytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<PacketItem> m_items;
    AVRational m_timeBase{1, AV_TIME_BASE};
    qint64 m_bytes = 0;
    qint64 m_durationUs = 0;
    int m_serial = 0;
    bool m_aborted = false;
};

// A ring of a few items from one producer to one consumer. The consumer reads items in place
// (peek) and releases them (pop); the producer waits while the ring is full. events() counts
// every change, including wake() calls for outside events, so the consumer can wait for
// "anything new since I looked" without missing a wake-up.
template <class T> class FrameRing
{
public:
    explicit FrameRing(size_t capacity) : m_slots(capacity) {}

    bool push(T &&item)
    {
        std::unique_lock lock(m_mutex);
        m_cond.wait(lock, [&] { return m_aborted || m_size < m_slots.size(); });
        if (m_aborted)
            return false;
        m_slots[(m_read + m_size) % m_slots.size()] = std::move(item);
        ++m_size;
        ++m_events;
        m_cond.notify_all();
        return true;
    }
    // The i-th waiting item or null; it stays valid until popped.
    T *peek(size_t i)
    {
        std::lock_guard lock(m_mutex);
        return i < m_size ? &m_slots[(m_read + i) % m_slots.size()] : nullptr;
    }
    void pop()
    {
        std::lock_guard lock(m_mutex);
        if (m_size == 0)
            return;
        m_slots[m_read] = T{};
        m_read = (m_read + 1) % m_slots.size();
        --m_size;
        ++m_events;
        m_cond.notify_all();
    }
    size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_size;
    }
    size_t capacity() const { return m_slots.size(); }
    void wake()
    {
        std::lock_guard lock(m_mutex);
        ++m_events;
        m_cond.notify_all();
    }
    void abort()
    {
        std::lock_guard lock(m_mutex);
        m_aborted = true;
        ++m_events;
        m_cond.notify_all();
    }
    quint64 events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Returns when something changed after `seen`, or at deadlineUs (nowUs() clock).
    void waitChange(quint64 seen, qint64 deadlineUs)
    {
        std::unique_lock lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::microseconds(std::max<qint64>(0, deadlineUs - nowUs()));
        m_cond.wait_until(lock, deadline, [&] { return m_events != seen || m_aborted; });
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        while (m_size > 0) {
            m_slots[m_read] = T{};
            m_read = (m_read + 1) % m_slots.size();
            --m_size;
        }
        ++m_events;
        m_cond.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<T> m_slots;
    size_t m_read = 0;
    size_t m_size = 0;
    quint64 m_events = 0;
    bool m_aborted = false;
};
