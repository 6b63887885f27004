#include "metadata/FlightRecord.h"

#include "common/Text.h"
#include "metadata/Position.h"

#include <array>
#include <optional>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The first position sits in the first few lines; a sidecar without four lines in this much
// text is not one we can read.
constexpr qint64 kSrtHeadLimit = 1 << 20;
// The flight-record extensions, the preferred one first.
constexpr std::array<const char16_t *, 2> kSidecarExtensions{u".SRT", u".srt"};

// The place of name's extension in kSidecarExtensions; -1 when it is none of them.
int sidecarRank(const QString &name)
{
    for (size_t k = 0; k < kSidecarExtensions.size(); ++k)
        if (name.endsWith(QStringView(kSidecarExtensions[k])))
            return int(k);
    return -1;
}

// The fourth line of text split at CR LF, LF or CR; nullopt when there is none (yet). When
// complete is false the text may continue, so an unterminated last line does not count.
std::optional<QString> fourthLine(const QString &text, bool complete)
{
    int line = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        if (line == 3)
            return text.mid(start, i - start);
        ++line;
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (complete && line == 3 && start < text.size())
        return text.mid(start);
    return std::nullopt;
}

// Opens a flight record for reading. Only a regular file (or a link to one) is a flight record:
// a FIFO, a device or a socket named like one is never opened where that could wait, and counts
// as none. The type is checked before opening, so no device is touched, and again on the open
// file, so nothing swapped in between is read.
bool openRegularFile(QFile &file, const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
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

QString decodeText(const QByteArray &bytes)
{
    // The byte-order mark decides; without one the system's ANSI code page, which is GBK here.
    // The decoders skip the mark itself.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QStringDecoder(QStringConverter::Utf8).decode(bytes);
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringConverter::Utf16LE).decode(bytes);
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringConverter::Utf16BE).decode(bytes);
    QStringDecoder gbk("GBK");
    if (gbk.isValid())
        return gbk.decode(bytes);
    return QString::fromLatin1(bytes);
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

QString readSrtPosition(const QString &path)
{
    const QString none = QString::fromUtf16(kNoPosition);
    QFile file;
    if (!openRegularFile(file, path))
        return none;
    QByteArray bytes;
    std::optional<QString> line;
    for (qint64 want = 4096;; want *= 2) {
        const QByteArray more = file.read(want - bytes.size());
        bytes += more;
        const bool complete = file.atEnd() || more.isEmpty();
        line = fourthLine(decodeText(bytes), complete);
        if (line || complete || bytes.size() >= kSrtHeadLimit)
            break;
    }
    if (!line)
        return none;
    const QString l = trimControl(*line);
    const qsizetype a = l.indexOf(u'(');
    const qsizetype b = l.indexOf(u')');
    if (a < 1 || b <= a)
        return none;
    const QStringList pieces = splitText(l.mid(a + 1, b - a - 1), 4, u',');
    if (pieces.size() < 2)
        return none;
    return pieces.at(0) + u',' + pieces.at(1);
}
