#include "catalogue/FolderWalk.h"

#include "catalogue/Catalogue.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <optional>
#include <set>

using namespace Qt::Literals::StringLiterals;

namespace {

QStringList splitFilter(const QString &filter)
{
    return filter.split(u'|', Qt::SkipEmptyParts);
}

bool matchesExts(const QString &name, const QStringList &exts)
{
    const QString ext = lowerExt(name);
    return !ext.isEmpty() && exts.contains(ext);
}

// The path as the user should see it: bytes that are no UTF-8 are shown as \xNN.
QString shownPath(const QByteArray &raw)
{
    QString out;
    const auto *p = reinterpret_cast<const uchar *>(raw.constData());
    const qsizetype n = raw.size();
    for (qsizetype i = 0; i < n;) {
        const uchar c = p[i];
        int len = c < 0x80 ? 1 : c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
        if (len > n - i)
            len = 0;
        for (int k = 1; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                len = 0;
        // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8 either.
        if (len > 1 && ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] >= 0xA0) ||
                        (c == 0xF0 && p[i + 1] < 0x90) || (c == 0xF4 && p[i + 1] >= 0x90)))
            len = 0;
        if (len == 0) {
            out += u"\\x"_s + QString::number(c, 16).toUpper().rightJustified(2, u'0');
            ++i;
        } else {
            out += QString::fromUtf8(raw.constData() + i, len);
            i += len;
        }
    }
    return out;
}

// The name as our paths carry it, when it survives the way back to the same bytes.
std::optional<QString> representableName(const QByteArray &raw)
{
    QString name = QString::fromUtf8(raw);
    if (name.toUtf8() != raw)
        return std::nullopt;
    return name;
}

#ifdef Q_OS_UNIX
// A depth-first walk over open folders, so that names which are no UTF-8 and paths beyond the
// system's limit can still be seen, counted and named, and each real folder is entered once.
class FolderWalk
{
public:
    FolderWalk(const QStringList &exts, QStringList &out, UnlistedFiles *unlisted,
               const std::atomic<bool> *cancel)
        : m_exts(exts), m_out(out), m_unlisted(unlisted), m_cancel(cancel)
    {
    }

    void run(const QString &root)
    {
        const QByteArray rawRoot = QFile::encodeName(root);
        const int fd = ::open(rawRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return; // the caller checked that the root is a folder
        struct stat st = {};
        if (::fstat(fd, &st) == 0)
            m_seen.insert({st.st_dev, st.st_ino});
        walk(fd, rawRoot, root, true);
    }

private:
    enum class Kind
    {
        Folder,
        File,
        Special,
        Unreachable
    };

    // dir and rawDir end in "/"; dir is only meaningful while representable.
    void walk(int fd, const QByteArray &rawDir, const QString &dir, bool representable)
    {
        DIR *d = ::fdopendir(fd);
        if (!d) {
            ::close(fd);
            unlisted(rawDir, UnlistedFiles::Folder);
            return;
        }
        while (const dirent *e = ::readdir(d)) {
            if (m_cancel && m_cancel->load(std::memory_order_relaxed))
                break;
            // Hidden entries, "." and ".." start with a dot.
            if (e->d_name[0] == '.')
                continue;
            const QByteArray rawName(e->d_name);
            const std::optional<QString> name = representableName(rawName);
            const bool nameOk = representable && name.has_value();
            const QByteArray rawPath = rawDir + rawName;
            struct stat st = {};
            const Kind kind = kindOf(::dirfd(d), e, st);
            if (kind == Kind::Folder) {
                // A loop, or a folder reached before through another link: passed over.
                if (!m_seen.insert({st.st_dev, st.st_ino}).second)
                    continue;
                const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (sub < 0) {
                    unlisted(rawPath + '/', UnlistedFiles::Folder);
                    continue;
                }
                walk(sub, rawPath + '/', nameOk ? dir + *name + u'/' : QString(), nameOk);
                continue;
            }
            // Whether the name matches, also for a name we cannot carry (its extension is
            // readable all the same).
            if (!matchesExts(name ? *name : QString::fromUtf8(rawName), m_exts))
                continue;
            if (kind == Kind::Special)
                unlisted(rawPath, UnlistedFiles::NotRegular);
            else if (kind == Kind::Unreachable)
                unlisted(rawPath, UnlistedFiles::Unreachable);
            else if (!nameOk)
                unlisted(rawPath, UnlistedFiles::BadName);
            else if (rawPath.size() >= PATH_MAX)
                unlisted(rawPath, UnlistedFiles::PathTooLong);
            else
                m_out.append(dir + *name);
        }
        ::closedir(d);
    }

    // The entry's kind after links; st is filled for folders.
    static Kind kindOf(int dirFd, const dirent *e, struct stat &st)
    {
        switch (e->d_type) {
        case DT_REG:
            return Kind::File;
        case DT_FIFO:
        case DT_CHR:
        case DT_BLK:
        case DT_SOCK:
            return Kind::Special;
        default:
            break; // a folder (its identity is needed), a link, or a file system that won't say
        }
        if (::fstatat(dirFd, e->d_name, &st, 0) != 0)
            return Kind::Unreachable;
        if (S_ISDIR(st.st_mode))
            return Kind::Folder;
        return S_ISREG(st.st_mode) ? Kind::File : Kind::Special;
    }

    void unlisted(const QByteArray &rawPath, UnlistedFiles::Reason reason)
    {
        if (m_unlisted)
            m_unlisted->add(shownPath(rawPath), reason);
    }

    const QStringList &m_exts;
    QStringList &m_out;
    UnlistedFiles *m_unlisted;
    const std::atomic<bool> *m_cancel;
    std::set<std::pair<dev_t, ino_t>> m_seen;
};
#else
void listInto(const QString &dir, const QStringList &exts, QStringList &out,
              const std::atomic<bool> *cancel)
{
    // No QDir::Hidden and no QDir::System: hidden entries are not searched.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot);
    while (it.hasNext() && !(cancel && cancel->load(std::memory_order_relaxed))) {
        const QFileInfo fi = it.nextFileInfo();
        const QString name = fi.fileName();
        if (fi.isDir()) {
            if (!fi.isSymLink())
                listInto(dir + name + u'/', exts, out, cancel);
        } else if (matchesExts(name, exts)) {
            out.append(dir + name);
        }
    }
}
#endif

} // namespace

bool matchesExtFilter(const QString &name, const QString &filter)
{
    return matchesExts(name, splitFilter(filter));
}

QStringList droppedMediaFiles(const QList<QUrl> &urls, UnlistedFiles *unlisted)
{
    const QStringList exts = splitFilter(QString::fromUtf16(kScanExtFilter));
    QStringList kept;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // A folder is never a media file, whatever its name ends with.
        if (QFileInfo(path).isDir())
            continue;
        if (!matchesExts(path, exts))
            continue;
        // The URL carries the name's bytes; one that is no UTF-8 has no path of ours.
        const QByteArray raw =
            QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (!representableName(raw)) {
            if (unlisted)
                unlisted->add(shownPath(raw), UnlistedFiles::BadName);
            continue;
        }
        kept.push_back(path);
    }
    return kept;
}

void listFilesRecursive(const QString &folder, const QString &filter, QStringList &out,
                        UnlistedFiles *unlisted, const std::atomic<bool> *cancel)
{
    QString dir = folder;
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
    if (!dir.endsWith(u'/'))
        dir += u'/';
#ifdef Q_OS_UNIX
    FolderWalk(splitFilter(filter), out, unlisted, cancel).run(dir);
#else
    Q_UNUSED(unlisted);
    listInto(dir, splitFilter(filter), out, cancel);
#endif
}

void UnlistedFiles::add(const QString &path, Reason reason)
{
    if (reason == Folder)
        ++folders;
    else
        ++files;
    if (first.size() < kNamed)
        first.append({path, reason});
}

QString unlistedFilesText(const UnlistedFiles &unlisted)
{
    if (unlisted.isEmpty())
        return {};
    QString head;
    if (unlisted.files > 0)
        head = u"有%1个文件未能列出"_s.arg(unlisted.files);
    if (unlisted.folders > 0)
        head +=
            (head.isEmpty() ? u"有"_s : u",另有"_s) + u"%1个文件夹无法打开"_s.arg(unlisted.folders);
    const int total = unlisted.files + unlisted.folders;
    head += total > unlisted.first.size() ? u",前%1个是:"_s.arg(unlisted.first.size()) : u":"_s;
    QStringList lines{head};
    for (const UnlistedFiles::Entry &e : unlisted.first) {
        QString shown = e.path;
        // A path beyond the limit would fill the screen: its start and its end tell where it is.
        constexpr qsizetype kShownMax = 120;
        if (shown.size() > kShownMax)
            shown = shown.left(60) + u"..."_s + shown.right(kShownMax - 63);
        const char16_t *why = u"";
        switch (e.reason) {
        case UnlistedFiles::BadName:
            why = u"文件名不是UTF-8编码";
            break;
        case UnlistedFiles::PathTooLong:
            why = u"路径太长";
            break;
        case UnlistedFiles::NotRegular:
            why = u"不是普通文件";
            break;
        case UnlistedFiles::Unreachable:
            why = u"无法访问";
            break;
        case UnlistedFiles::Folder:
            why = u"文件夹无法打开";
            break;
        }
        lines << shown + u" ("_s + QString::fromUtf16(why) + u')';
    }
    return lines.join(u'\n');
}

void UnlistedFiles::merge(const UnlistedFiles &other)
{
    files += other.files;
    folders += other.folders;
    for (const Entry &e : other.first)
        if (first.size() < kNamed)
            first.append(e);
}
