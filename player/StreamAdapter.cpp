/*
 * Gives stream adapters their default size and write, keeps the process-wide registry of adapters
 * behind memory: addresses, and serves a file's bytes. The registry hands out ids from a counter
 * under one mutex and holds each adapter by shared_ptr, so an adapter obtained through find
 * outlives a later remove. FileStreamAdapter::open picks a source by file size, either the whole
 * file in memory or an unbuffered QFile; read, seek and size then switch on that source. close
 * returns the adapter to None, after which they answer -1.
 */
#include "player/StreamAdapter.h"

#include <QFileInfo>

#include <map>

// Answers -1 when the current position can't be found; otherwise it seeks to the end for the
// length and then back to where it was.
qint64 StreamAdapter::size()
{
    const qint64 here = seek(0, Origin::Current);
    if (here < 0)
        return -1;
    const qint64 end = seek(0, Origin::End);
    seek(here, Origin::Begin);
    return end;
}

qint64 StreamAdapter::write(const char *, qint64)
{
    return -1;
}

namespace StreamRegistry {
namespace {
std::mutex g_mutex;
std::map<int, std::shared_ptr<StreamAdapter>> g_adapters;
int g_nextId = 1;
} // namespace

int add(std::shared_ptr<StreamAdapter> adapter)
{
    std::lock_guard lock(g_mutex);
    // Ids start at 1 and only count up, so a removed id does not come to name a later adapter.
    const int id = g_nextId++;
    g_adapters[id] = std::move(adapter);
    return id;
}

void remove(int id)
{
    std::lock_guard lock(g_mutex);
    g_adapters.erase(id);
}

std::shared_ptr<StreamAdapter> find(int id)
{
    std::lock_guard lock(g_mutex);
    const auto it = g_adapters.find(id);
    // A missing id gives null instead of adding an entry, as operator[] would.
    return it == g_adapters.end() ? nullptr : it->second;
}

QString address(int id, const QString &privateData)
{
    // Id 3 with privateData "a" gives "memory:3:a".
    return QStringLiteral("memory:%1:%2").arg(id).arg(privateData);
}
} // namespace StreamRegistry

void FileStreamAdapter::setFileName(const QString &path)
{
    std::lock_guard lock(m_nameMutex);
    m_fileName = path;
}

QString FileStreamAdapter::fileName() const
{
    std::lock_guard lock(m_nameMutex);
    return m_fileName;
}

bool FileStreamAdapter::open(const QString &)
{
    close();
    const QString path = fileName();
    const QFileInfo info(path);
    const qint64 size = info.exists() ? info.size() : -1;
    // The message is set before the checks, so every early false leaves it in place; only success
    // clears it.
    m_error = QStringLiteral("file error") + path;
    if (size <= 0 || info.isDir())
        return false;
    // A 4 MiB file is read whole into memory; a 20 MiB one is read from the open file as asked.
    if (size < kMemoryLimit) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        m_bytes = file.readAll();
        // A short read fails the open rather than serving a cut-off stream.
        if (m_bytes.size() != size) {
            m_bytes.clear();
            return false;
        }
        m_source = Source::Memory;
    } else {
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return false;
        m_source = Source::File;
    }
    m_error.clear();
    m_pos = 0;
    m_lastSource = m_source;
    return true;
}

qint64 FileStreamAdapter::read(char *buffer, qint64 count)
{
    if (count < 0)
        return -1;
    switch (m_source) {
    case Source::Memory: {
        // Clamped to zero when the position is past the end, which seek allows, and to count at
        // most. With 100 bytes, position 90 and count 32, this reads 10 bytes.
        const qint64 n = std::clamp<qint64>(m_bytes.size() - m_pos, 0, count);
        memcpy(buffer, m_bytes.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    case Source::File:
        return m_file.read(buffer, count);
    case Source::None:
        break;
    }
    return -1;
}

qint64 FileStreamAdapter::seek(qint64 offset, Origin origin)
{
    if (m_source == Source::None)
        return -1;
    const qint64 current = m_source == Source::Memory ? m_pos : m_file.pos();
    const qint64 length = size();
    qint64 target = offset;
    if (origin == Origin::Current)
        target += current;
    else if (origin == Origin::End)
        target += length;
    // Only negative targets fail; a memory position beyond the end is kept, and reads there give
    // 0.
    if (target < 0)
        return -1;
    if (m_source == Source::Memory) {
        m_pos = target;
        return m_pos;
    }
    return m_file.seek(target) ? target : -1;
}

qint64 FileStreamAdapter::size()
{
    switch (m_source) {
    case Source::Memory:
        return m_bytes.size();
    case Source::File:
        return m_file.size();
    case Source::None:
        break;
    }
    return -1;
}

void FileStreamAdapter::close()
{
    m_bytes = QByteArray();
    m_file.close();
    m_source = Source::None;
    m_pos = 0;
}

QString FileStreamAdapter::errorString() const
{
    return m_error;
}
