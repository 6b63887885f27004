#include "metadata/FlightRecord.h"

#include "metadata/EmbeddedRecord.h"
#include "metadata/Position.h"

#include <array>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

// The flight-record extensions, the preferred one first.
constexpr std::array<const char16_t *, 2> kSidecarExtensions{u".SRT", u".srt"};
// The records are read in pieces of this size.
constexpr qint64 kChunkBytes = 64 * 1024;
// A longer line is no record line: the rest of it is dropped.
constexpr qsizetype kMaxLineChars = 16 * 1024;
// How far the scan looks for the first real position: minutes of a per-frame record before the
// fix, while a record without any position costs a card with many clips little.
constexpr qint64 kHeadBytes = 4 * 1024 * 1024;

// The place of name's extension in kSidecarExtensions; -1 when it is none of them.
int sidecarRank(const QString &name)
{
    for (size_t k = 0; k < kSidecarExtensions.size(); ++k)
        if (name.endsWith(QStringView(kSidecarExtensions[k])))
            return int(k);
    return -1;
}

bool isRecordFileName(const QString &path)
{
    return path.endsWith(u".srt"_s, Qt::CaseInsensitive);
}

// Decodes a record piece by piece. The mark decides at the start; without one the text is taken
// as UTF-8 until a byte says otherwise, and as GBK from there on.
class RecordDecoder
{
public:
    QString decode(const QByteArray &bytes)
    {
        if (!m_started) {
            m_started = true;
            if (bytes.startsWith("\xFF\xFE")) {
                m_decoder = QStringDecoder(QStringConverter::Utf16LE);
            } else if (bytes.startsWith("\xFE\xFF")) {
                m_decoder = QStringDecoder(QStringConverter::Utf16BE);
            } else {
                m_decoder = QStringDecoder(QStringConverter::Utf8); // skips a UTF-8 mark
                m_tentative = !bytes.startsWith("\xEF\xBB\xBF");
            }
        }
        QString text = m_decoder.decode(bytes);
        if (m_tentative && m_decoder.hasError()) {
            m_tentative = false;
            m_decoder = QStringDecoder("GBK");
            if (!m_decoder.isValid())
                m_decoder = QStringDecoder(QStringConverter::Latin1);
            text = m_decoder.decode(bytes);
        }
        return text;
    }

private:
    QStringDecoder m_decoder;
    bool m_started = false;
    bool m_tentative = false;
};

// Splits text given piece by piece into lines at CR LF, LF or CR.
class LineSplitter
{
public:
    template <typename F> bool feed(QStringView text, F &&onLine)
    {
        qsizetype start = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (m_skipLf) {
                m_skipLf = false;
                if (c == u'\n') {
                    start = i + 1;
                    continue;
                }
            }
            if (c != u'\r' && c != u'\n')
                continue;
            append(text.mid(start, i - start));
            m_skipLf = c == u'\r';
            start = i + 1;
            const bool goOn = onLine(m_line);
            m_line.clear();
            if (!goOn)
                return false;
        }
        append(text.mid(start));
        return true;
    }
    // The last line when it has no line break after it.
    template <typename F> bool flush(F &&onLine)
    {
        if (m_line.isEmpty())
            return true;
        return onLine(std::exchange(m_line, QString()));
    }

private:
    void append(QStringView piece)
    {
        if (m_line.size() < kMaxLineChars)
            m_line += piece.left(kMaxLineChars - m_line.size());
    }

    QString m_line;
    bool m_skipLf = false;
};

FlightRecordReading readRecordFile(const QString &path, const FlightRecordParser::Sink &sink,
                                   qint64 maxBytes, const std::atomic<bool> *goOn,
                                   const FlightRecordParser::Wanted &wanted)
{
    FlightRecordReading reading;
    QFile file;
    if (!openRegularFile(file, path))
        return reading;
    reading.source = FlightRecordSource::Sidecar;
    FlightRecordParser parser(sink, wanted);
    const auto onLine = [&parser](const QString &line) { return parser.addLine(line); };
    RecordDecoder decoder;
    LineSplitter lines;
    qint64 total = 0;
    for (;;) {
        if (goOn && !goOn->load())
            return reading;
        qint64 want = kChunkBytes;
        if (maxBytes >= 0)
            want = std::min(want, maxBytes - total);
        if (want <= 0) {
            reading.cut = !file.atEnd();
            break;
        }
        const QByteArray bytes = file.read(want);
        if (bytes.isEmpty())
            break;
        total += bytes.size();
        if (!lines.feed(decoder.decode(bytes), onLine))
            return reading;
    }
    // A line cut by the bound is no line.
    if (!reading.cut && !lines.flush(onLine))
        return reading;
    parser.finish();
    return reading;
}

FlightRecordReading readEmbedded(const QString &clip, const FlightRecordParser::Sink &sink,
                                 qint64 maxBytes, const std::atomic<bool> *goOn,
                                 const FlightRecordParser::Wanted &wanted)
{
    FlightRecordReading reading;
    FlightRecordParser parser(sink, wanted);
    const bool found = readEmbeddedSubtitles(
        clip,
        [&parser](const SubtitleEvent &e) { return parser.addEvent(e.startMs, e.endMs, e.text); },
        goOn, maxBytes, &reading.cut);
    if (found)
        reading.source = FlightRecordSource::Embedded;
    return reading;
}

} // namespace

QString fileStem(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot >= 0 ? fileName.left(dot) : fileName;
}

QString sidecarPath(const QString &videoPath)
{
    const qsizetype slash = videoPath.lastIndexOf(u'/');
    const QString base = videoPath.left(slash + 1) + fileStem(videoPath.mid(slash + 1));
    for (const char16_t *ext : kSidecarExtensions) {
        const QString path = base + QString::fromUtf16(ext);
        if (QFileInfo::exists(path))
            return path;
    }
    return base + QString::fromUtf16(kSidecarExtensions[0]);
}

QHash<QString, QString> sidecarsByStem(const QStringList &names)
{
    QHash<QString, QString> byStem;
    for (const QString &name : names) {
        const int rank = sidecarRank(name);
        if (rank < 0)
            continue;
        auto it = byStem.find(fileStem(name));
        if (it == byStem.end())
            byStem.insert(fileStem(name), name);
        else if (rank < sidecarRank(*it))
            *it = name;
    }
    return byStem;
}

QString decodeRecordText(const QByteArray &bytes)
{
    RecordDecoder decoder;
    return decoder.decode(bytes);
}

bool openRegularFile(QFile &file, const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    // The type is checked before opening, so no device is touched, and again on the open file,
    // so nothing swapped in between is read.
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    return file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
#else
    file.setFileName(path);
    return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly);
#endif
}

FlightRecordReading readFlightEntries(const QString &path, const FlightRecordParser::Sink &sink,
                                      qint64 maxBytes, const std::atomic<bool> *goOn,
                                      const FlightRecordParser::Wanted &wanted)
{
    if (isRecordFileName(path))
        return readRecordFile(path, sink, maxBytes, goOn, wanted);
    // An .SRT beside the clip wins over the stream inside it; one that is no regular file is
    // no record.
    const FlightRecordReading beside =
        readRecordFile(sidecarPath(path), sink, maxBytes, goOn, wanted);
    if (beside.source != FlightRecordSource::None)
        return beside;
    return readEmbedded(path, sink, maxBytes, goOn, wanted);
}

FlightRecordHead readFlightRecordHead(const QString &path)
{
    FlightRecordHead head;
    head.position = QString::fromUtf16(kNoPosition);
    readFlightEntries(
        path,
        [&head](const FlightEntry &e) {
            if (!head.recorded.isValid() && e.recorded.isValid())
                head.recorded = e.recorded;
            if (!e.position)
                return true;
            head.position = e.position->longitudeText + u',' + e.position->latitudeText;
            return false;
        },
        kHeadBytes);
    return head;
}

QString readSrtPosition(const QString &path)
{
    return readFlightRecordHead(path).position;
}
