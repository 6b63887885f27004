/*
 * Counts, formats and saves what an export did with its files. headline and figures build the
 * opening lines shared by two texts. accountSummary is the end message, naming at most ten
 * failures. accountReport is the full timestamped text listing every failure and every copy.
 * writeAccountReport saves that full text, creating its folder first.
 */
#include "export/ExportAccount.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace {

// Failures named in the message itself; the report holds them all.
constexpr int kFailuresShown = 10;

QString where(const FileDecision &f)
{
    // The source when known, otherwise the target.
    return QDir::toNativeSeparators(f.source.isEmpty() ? f.target : f.source);
}

} // namespace

int countOf(const std::vector<FileDecision> &files, FileAction a)
{
    int n = 0;
    for (const FileDecision &f : files)
        n += f.action == a ? 1 : 0;
    return n;
}

qint64 bytesOf(const std::vector<FileDecision> &files, FileAction a)
{
    qint64 n = 0;
    for (const FileDecision &f : files)
        n += f.action == a ? f.bytes : 0;
    return n;
}

QString sizeText(qint64 bytes)
{
    // Sizes under 1024 are given exactly, in bytes.
    if (bytes < 1024)
        return u"%1 字节"_s.arg(bytes);
    static const char *const kUnits[] = {"KB", "MB", "GB", "TB"};
    double v = double(bytes) / 1024;
    int u = 0;
    // The unit stops at TB, so larger sizes stay in TB with a bigger number. Example: 1572864
    // bytes gives 1536 KB, then 1.5 MB, shown as "1.50 MB" because values under 10 get two
    // decimals. 307200 bytes gives "300.0 KB".
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    return u"%1 %2"_s.arg(v, 0, 'f', v < 10 ? 2 : 1).arg(QLatin1StringView(kUnits[u]));
}

QString failureLines(const std::vector<FileDecision> &files, int limit)
{
    QStringList lines;
    int failed = 0;
    for (const FileDecision &f : files) {
        if (f.action != FileAction::Fail)
            continue;
        // Every failure is counted but only the first limit are listed. Example: 13 failures with
        // limit 10 give ten lines and then a line for the other 3. A limit of -1 lists them all
        // with no extra line.
        if (limit < 0 || failed < limit)
            lines << u"%1: %2"_s.arg(where(f), f.reason);
        ++failed;
    }
    if (limit >= 0 && failed > limit)
        lines << u"另有 %1 个文件未能导出"_s.arg(failed - limit);
    return lines.join(u'\n');
}

namespace {

QString headline(const ExportAccount &a)
{
    switch (a.end) {
    case ExportAccount::End::Done:
        return u"导出完成."_s;
    case ExportAccount::End::Stopped:
        return u"导出已停止."_s;
    case ExportAccount::End::Failed:
        return u"导出中止: %1"_s.arg(a.error);
    case ExportAccount::End::NoSpace:
        // This error is already a complete sentence, so it is shown without a prefix.
        return a.error;
    }
    // Reached only for a value outside the enum, which gives an empty headline.
    return {};
}

QString figures(const ExportAccount &a)
{
    // InPlace files are the ones reported as skipped because they already exist.
    return u"已复制 %1 个文件 (%2), 已存在而跳过 %3 个, 失败 %4 个."_s
        .arg(a.count(FileAction::Copy))
        .arg(sizeText(a.bytes(FileAction::Copy)))
        .arg(a.count(FileAction::InPlace))
        .arg(a.count(FileAction::Fail));
}

} // namespace

QString accountSummary(const ExportAccount &a, const QString &reportPath)
{
    QStringList parts{headline(a), figures(a)};
    const QString failures = failureLines(a.files, kFailuresShown);
    if (!failures.isEmpty())
        parts << u"未能导出的文件:\n"_s + failures;
    // An empty reportPath leaves out the line pointing to the report.
    if (!reportPath.isEmpty())
        parts << u"完整记录已保存到 %1"_s.arg(QDir::toNativeSeparators(reportPath));
    return parts.join(u"\n\n"_s);
}

QString accountReport(const ExportAccount &a)
{
    QStringList out;
    out << u"ZOR-FILE 导出记录 %1"_s.arg(
        QDateTime::currentDateTime().toString(u"yyyy-MM-dd hh:mm:ss"_s));
    // The empty strings become blank lines between the report's sections.
    out << headline(a) << figures(a) << QString();
    const QString failures = failureLines(a.files, -1);
    if (!failures.isEmpty())
        out << u"未能导出的文件:"_s << failures << QString();
    QStringList copied;
    for (const FileDecision &f : a.files)
        if (f.action == FileAction::Copy)
            copied << u"%1 -> %2"_s.arg(where(f), QDir::toNativeSeparators(f.target));
    if (!copied.isEmpty())
        out << u"已复制的文件:"_s << copied << QString();
    return out.join(u'\n');
}

bool writeAccountReport(const ExportAccount &account, const QString &path, QString *error)
{
    // The result is not checked; a folder that cannot be made shows up as the open failing below.
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile f(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so any failure
    // leaves an existing report untouched.
    if (!f.open(QIODevice::WriteOnly) || f.write(accountReport(account).toUtf8() + '\n') < 0 ||
        !f.commit()) {
        // error may be null when the caller needs only the result.
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}
