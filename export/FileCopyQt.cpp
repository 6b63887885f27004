// The copy's files through QFile, for systems without the calls of FileCopyPosix.cpp: reads and
// writes only, a link at the target refused after a look (not in one step), and each file
// flushed by itself.
#include "export/FileCopySystem_p.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace exportfs {

bool setModifiedAt(const QString &path, qint64 mtimeNs)
{
    QFile f(path);
    // Times are kept to milliseconds only: 1500999999 ns becomes 1500 ms.
    return !QFileInfo(path).isSymLink() && f.open(QIODevice::ReadWrite) &&
           f.setFileTime(QDateTime::fromMSecsSinceEpoch(mtimeNs / 1'000'000),
                         QFileDevice::FileModificationTime);
}

// ---- RawFile

bool RawFile::openRead(const QString &path, bool noFollow)
{
    m_file = std::make_unique<QFile>(path);
    m_missing = false;
    m_error.clear();
    // The link test is a look before open, so a link made in between would still be followed.
    if (noFollow && QFileInfo(path).isSymLink()) {
        m_error = kIsLink;
        return false;
    }
    if (m_file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return true;
    // Missing only when neither a file nor a dangling link stands at the path.
    m_missing = !QFileInfo::exists(path) && !QFileInfo(path).isSymLink();
    return false;
}

bool RawFile::create(const QString &path, bool exclusive)
{
    m_file = std::make_unique<QFile>(path);
    m_error.clear();
    const QFileInfo fi(path);
    m_missing = !fi.dir().exists();
    // A dangling link also counts as taken, since exists() follows links and isSymLink() does not.
    m_taken = exclusive && (fi.exists() || fi.isSymLink());
    if (m_taken || m_missing)
        return false;
    if (fi.isSymLink()) {
        m_error = kIsLink;
        return false;
    }
    // NewOnly makes the open itself fail when a file appeared after the look above.
    return m_file->open(QIODevice::WriteOnly | QIODevice::Unbuffered |
                        (exclusive ? QIODevice::NewOnly : QIODevice::Truncate));
}

// There is no descriptor here. The failure recorders only return false, and reasons come from
// m_error or QFile's errorString().
bool RawFile::setFd(int, const QByteArray &, bool)
{
    return false;
}

bool RawFile::fail()
{
    return false;
}

bool RawFile::failed(int)
{
    return false;
}

bool RawFile::statRegular(FileStat *out)
{
    const QFileInfo fi(m_file->fileName());
    if (!fi.isFile()) {
        m_error = fi.isDir() ? kIsFolder : kNotAFile;
        return false;
    }
    out->size = m_file->size();
    // Millisecond precision from QDateTime, well within the 2-second window of the quick
    // comparison.
    out->mtimeNs = fi.lastModified().toMSecsSinceEpoch() * 1'000'000;
    return true;
}

bool RawFile::readAt(char *data, qint64 n, qint64 pos)
{
    // A short read counts as failure.
    return m_file->seek(pos) && m_file->read(data, n) == n;
}

bool RawFile::read(char *data, qint64 n)
{
    return m_file->read(data, n) == n;
}

bool RawFile::write(const char *data, qint64 n)
{
    return m_file->write(data, n) == n;
}

bool RawFile::writeAt(const char *data, qint64 n, qint64 pos)
{
    return m_file->seek(pos) && m_file->write(data, n) == n;
}

bool RawFile::resize(qint64 n)
{
    return m_file->resize(n);
}

void RawFile::adviseSequential() {}

void RawFile::startWriteback(qint64, qint64) {}

bool RawFile::writePastCache(bool)
{
    return false;
}

bool RawFile::setModified(qint64 mtimeNs)
{
    return m_file->setFileTime(QDateTime::fromMSecsSinceEpoch(mtimeNs / 1'000'000),
                               QFileDevice::FileModificationTime);
}

bool RawFile::flushToDisk()
{
    return m_file->flush();
}

bool RawFile::close()
{
    if (!m_file || !m_file->isOpen())
        return true;
    m_file->close();
    return m_file->error() == QFileDevice::NoError;
}

bool RawFile::isOpen() const
{
    return m_file && m_file->isOpen();
}

QString RawFile::errorString() const
{
    // The code's own reason comes first; otherwise QFile's last error.
    return m_error.isEmpty() && m_file ? m_file->errorString() : m_error;
}

// ---- Copying and landing

KernelCopy::Result KernelCopy::move(RawFile &, RawFile &, qint64, qint64, qint64 *)
{
    return NotOffered;
}

void flushToDisk(const std::vector<RawFile *> &files, std::vector<QString> *errors)
{
    errors->assign(files.size(), QString());
    for (size_t k = 0; k < files.size(); ++k)
        if (!files[k]->flushToDisk())
            (*errors)[k] = files[k]->errorString();
}

void removeStaleTemps(const QString &dir)
{
    // Hidden is needed because temporary names start with a dot.
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QString path = dir + u'/' + name;
        if (isTempName(name) && !QFileInfo(path).isSymLink())
            QFile::remove(path);
    }
}

Landing landNoReplace(const QString &temp, const QString &dst, QString *reason)
{
    // QFile::rename does not overwrite an existing target, which gives the no-replace rule here.
    if (QFile::rename(temp, dst))
        return Landing::Done;
    if (QFileInfo::exists(dst) || QFileInfo(dst).isSymLink())
        return Landing::Taken;
    *reason = u"无法改名"_s;
    return Landing::Failed;
}

Landing landReplacing(const QString &temp, const QString &dst, QString *reason)
{
    const QFileInfo fi(dst);
    if (fi.isSymLink() || (fi.exists() && !fi.isFile())) {
        *reason = fi.isSymLink() ? kIsLink : kIsFolder;
        return Landing::Failed;
    }
    // Removal and rename are two separate steps, not one.
    QFile::remove(dst);
    return landNoReplace(temp, dst, reason);
}

} // namespace exportfs
