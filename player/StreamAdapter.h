#pragma once
// Serving a video's bytes to the player from the caller's own code, through addresses of the
// form "memory:<id>:<private text>".
//
// The player resolves <id> to an adapter registered here and calls its open, read, seek and
// close on its demux thread, one call at a time, from tryOpen until the player has stopped (a
// new tryOpen, stop or the player's end). An adapter therefore belongs to one thread at a time
// and needs no lock of its own for its stream. The caller must not use the stream itself while
// a player has it open; the registry keeps the adapter alive while the player uses it.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class StreamAdapter
{
public:
    enum class Origin
    {
        Begin,
        Current,
        End,
    };

    virtual ~StreamAdapter() = default;

    // The player begins to read. privateData is the text after "memory:<id>:". False: the open
    // fails, with errorString() as the reason.
    virtual bool open(const QString &privateData) = 0;
    // Up to count bytes into buffer; the number read, 0 at the end, -1 when there is no stream.
    virtual qint64 read(char *buffer, qint64 count) = 0;
    // The new position, -1 when there is no stream or the position is not valid.
    virtual qint64 seek(qint64 offset, Origin origin) = 0;
    // The stream's length in bytes; -1 when unknown. By default found by seeking.
    virtual qint64 size();
    // The player never writes; an adapter answers -1.
    virtual qint64 write(const char *buffer, qint64 count);
    // The player is done with the stream.
    virtual void close() = 0;
    // Why the last open failed.
    virtual QString errorString() const { return {}; }
};

// The process-wide table of adapters by stream id. Any thread.
namespace StreamRegistry {
// Registers adapter and answers its id (> 0).
int add(std::shared_ptr<StreamAdapter> adapter);
// Unregisters the id; a player that has the stream open keeps it until it stops.
void remove(int id);
std::shared_ptr<StreamAdapter> find(int id);
// "memory:<id>:<privateData>".
QString address(int id, const QString &privateData);
} // namespace StreamRegistry

// The video window's adapter: the bytes of one file. Files below kMemoryLimit bytes are read
// whole into memory by one read at open; larger ones are read from a read-only file stream as
// the player asks. A missing or empty file fails to open with "file error" followed by its path.
class FileStreamAdapter : public StreamAdapter
{
public:
    static constexpr qint64 kMemoryLimit = 10485760; // 10 MiB

    enum class Source
    {
        None,
        Memory,
        File,
    };

    // The file the next open serves. Any thread (the window sets it while a player may still be
    // closing the previous file).
    void setFileName(const QString &path);
    QString fileName() const;
    // How the last successful open served the bytes; it stays after close.
    Source lastSource() const { return m_lastSource.load(); }

    bool open(const QString &privateData) override;
    qint64 read(char *buffer, qint64 count) override;
    qint64 seek(qint64 offset, Origin origin) override;
    qint64 size() override;
    void close() override;
    QString errorString() const override;

private:
    mutable std::mutex m_nameMutex;
    QString m_fileName;
    QString m_error;
    std::atomic<Source> m_lastSource{Source::None};
    // The open stream: either the whole file in m_bytes or m_file; owned by the reading thread.
    Source m_source = Source::None;
    QByteArray m_bytes;
    QFile m_file;
    qint64 m_pos = 0;
};
