/*
 * Brings the rows of an older installation's cache database into the new cache by running the
 * external mdb-export program once for each of the tables GPS and INFO, parsing its CSV output,
 * and handing the rows on. GPS rows that pass isResolvedPlace go to cacheAddMany, and INFO rows go
 * to the caller's decision sink. A list file beside the cache (cache path + ".import") holds the
 * plain names of old databases still to import. importPendingOldCaches imports each listed file
 * that still exists, then rewrites the list. Time and output size of each export are bounded by
 * the limits, and a failing table does not stop the other.
 */
#include "location/OldCacheImport.h"

#include "location/LocationCache.h"
#include "location/PlaceText.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcImport, "zor.location.import")

constexpr qsizetype kMaxErrorChars = 400;

// The rows of a CSV text, each a list of fields.
std::optional<QList<QStringList>> splitCsv(const QString &text, QString *error)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;    // inside a quoted field
    bool fieldOpen = false; // something of the current field has been seen
    const qsizetype n = text.size();
    // Fields and rows are committed only through these two lambdas, so fieldOpen is always reset
    // together with the field text.
    auto endField = [&] {
        row.append(field);
        field.clear();
        fieldOpen = false;
    };
    auto endRow = [&] {
        endField();
        rows.append(row);
        row.clear();
    };
    // A quote opens a quoted part only at the start of a field. Inside it, a doubled quote gives
    // one quote, a lone quote closes it, and commas and newlines are kept as text. Example: the
    // input "a""b",c followed by a newline gives the row [a"b, c].
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c != u'"') {
                field += c;
            } else if (i + 1 < n && text.at(i + 1) == u'"') {
                field += u'"';
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        if (c == u'"' && !fieldOpen) {
            quoted = true;
            fieldOpen = true;
        } else if (c == u',') {
            endField();
        } else if (c == u'\n') {
            // Drops the carriage return of a CRLF line end, so the last field of each row carries
            // no trailing \r.
            if (field.endsWith(u'\r'))
                field.chop(1);
            endRow();
        } else {
            field += c;
            fieldOpen = true;
        }
    }
    if (quoted) {
        *error = u"the output ends inside a quoted field"_s;
        return std::nullopt;
    }
    // Keeps a last row that has no newline; a text ending in a newline adds no empty row, because
    // fieldOpen is then false and row is empty.
    if (fieldOpen || !row.isEmpty())
        endRow();
    return rows;
}

// Decoded and trimmed stderr, cut to 400 characters plus an ellipsis, for use in error texts.
QString firstLines(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes).trimmed();
    if (text.size() > kMaxErrorChars)
        text = text.left(kMaxErrorChars) + u'…';
    return text;
}

// mdb-export's CSV of one table, within the limits; nullopt with *error otherwise.
std::optional<QByteArray> exportTable(const QString &program, const QString &file,
                                      const QString &table, const OldCacheImportLimits &limits,
                                      QString *error)
{
    QProcess p;
    p.setProgram(program);
    // The file's absolute path never starts with "-", so it cannot be taken for an option.
    p.setArguments({QFileInfo(file).absoluteFilePath(), table});
    // Asks mdb-export for UTF-8 text, which matches the fromUtf8 decoding in parseMdbExportCsv.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"MDBICONV"_s, u"UTF-8"_s);
    p.setProcessEnvironment(env);
    // Gives the child no input, so it can never block waiting to read.
    p.setStandardInputFile(QProcess::nullDevice());
    // One deadline covers start, run and reading. With timeoutMs 10000 and 3000 ms spent starting,
    // 7000 ms remain for the rest.
    const QDeadlineTimer deadline(limits.timeoutMs);
    p.start(QIODevice::ReadOnly);
    if (!p.waitForStarted(std::max<qint64>(deadline.remainingTime(), 0))) {
        *error = u"mdb-export: "_s + p.errorString();
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    QByteArray out;
    QByteArray err;
    auto drain = [&] {
        out += p.readAllStandardOutput();
        const QByteArray e = p.readAllStandardError();
        // stderr is kept only up to 4096 bytes; stdout is bounded instead by the maxOutputBytes
        // check below.
        if (err.size() < 4096)
            err += e.left(4096 - err.size());
    };
    for (;;) {
        drain();
        // Checked after each read, so the output can pass the limit by one chunk before the
        // process is stopped.
        if (out.size() > limits.maxOutputBytes) {
            *error =
                u"mdb-export: more output than %1 bytes for table %2"_s.arg(limits.maxOutputBytes)
                    .arg(table);
            break;
        }
        if (p.state() == QProcess::NotRunning) {
            // Reads once more after exit to collect output that arrived after the last read.
            drain();
            if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
                *error = u"mdb-export %1: %2"_s.arg(table, firstLines(err).isEmpty()
                                                               ? u"exit code %1"_s.arg(p.exitCode())
                                                               : firstLines(err));
                return std::nullopt;
            }
            return out;
        }
        if (deadline.hasExpired()) {
            *error = u"mdb-export: no answer within %1 ms for table %2"_s.arg(limits.timeoutMs)
                         .arg(table);
            break;
        }
        // Also ends when the program ends; both channels are read meanwhile.
        p.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 50)));
    }
    // Reached only after the size or time limit. The process is killed and awaited for up to a
    // second before returning.
    p.kill();
    p.waitForFinished(1000);
    return std::nullopt;
}

// Missing or unreadable list gives an empty list; blank lines and repeated names are dropped,
// first order kept.
QStringList readPendingList(const QString &listPath)
{
    QFile f(listPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n')) {
        if (!line.isEmpty() && !names.contains(line))
            names.append(line);
    }
    return names;
}

bool writePendingList(const QString &listPath, const QStringList &names)
{
    // An empty list removes the file; this counts as success when no file remains.
    if (names.isEmpty())
        return !QFileInfo::exists(listPath) || QFile::remove(listPath);
    // QSaveFile replaces the list only on commit, so a failed write leaves the previous list
    // intact.
    QSaveFile f(listPath);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write((names.join(u'\n') + u'\n').toUtf8());
    return f.commit();
}

} // namespace

QString mdbExportProgram()
{
    // Searched on PATH; empty when the program is not found, which callers treat as the tool
    // missing.
    return QStandardPaths::findExecutable(u"mdb-export"_s);
}

std::optional<QList<std::pair<QString, QString>>> parseMdbExportCsv(const QByteArray &csv,
                                                                    QString *error)
{
    QString local;
    // error may be null; messages then go to a local string that is discarded.
    QString &err = error ? *error : local;
    const std::optional<QList<QStringList>> rows = splitCsv(QString::fromUtf8(csv), &err);
    if (!rows)
        return std::nullopt;
    if (rows->isEmpty()) {
        err = u"no header row"_s;
        return std::nullopt;
    }
    const QStringList &header = rows->constFirst();
    qsizetype idColumn = -1;
    qsizetype valueColumn = -1;
    // Takes the first header cell equal to ID and the first equal to Kvalue, trimmed and
    // case-insensitive. The header ID,Kvalue gives columns 0 and 1.
    for (qsizetype i = 0; i < header.size(); ++i) {
        const QString name = header.at(i).trimmed();
        if (idColumn < 0 && name.compare(u"ID"_s, Qt::CaseInsensitive) == 0)
            idColumn = i;
        else if (valueColumn < 0 && name.compare(u"Kvalue"_s, Qt::CaseInsensitive) == 0)
            valueColumn = i;
    }
    if (idColumn < 0 || valueColumn < 0) {
        err = u"the columns ID and Kvalue are missing"_s;
        return std::nullopt;
    }
    QList<std::pair<QString, QString>> out;
    for (qsizetype r = 1; r < rows->size(); ++r) {
        const QStringList &row = rows->at(r);
        if (row.size() <= std::max(idColumn, valueColumn))
            continue; // a blank or short line
        out.append({row.at(idColumn), row.at(valueColumn)});
    }
    return out;
}

OldCacheImport importOldCache(const QString &oldFile, const DecisionSink &decisions,
                              const OldCacheImportLimits &limits)
{
    OldCacheImport result;
    const QString program = mdbExportProgram();
    if (program.isEmpty()) {
        result.status = OldCacheImport::ToolMissing;
        return result;
    }
    QStringList errors;
    // Each table is handled on its own: a failure records its text and the loop goes on to the
    // next table.
    for (const char *table : {kCacheTableGps, kCacheTableInfo}) {
        const QString name = QString::fromLatin1(table);
        QString error;
        const std::optional<QByteArray> csv = exportTable(program, oldFile, name, limits, &error);
        std::optional<QList<std::pair<QString, QString>>> rows;
        if (csv) {
            rows = parseMdbExportCsv(*csv, &error);
            if (!rows)
                error = u"mdb-export %1: %2"_s.arg(name, error);
        }
        if (!rows) {
            errors.append(error);
            continue;
        }
        const bool places = name == QLatin1String(kCacheTableGps);
        // Only resolved places are offered to the cache. The count then covers rows actually
        // added, since existing keys keep their rows.
        if (places)
            rows->removeIf([](const auto &row) { return !isResolvedPlace(row.second); });
        // INFO rows need a decision sink; without one the result is -1 and is reported as a
        // failure.
        const int added = places ? cacheAddMany(name, *rows) : decisions ? decisions(*rows) : -1;
        if (added < 0) {
            errors.append(u"the rows of %1 could not be stored"_s.arg(name));
            continue;
        }
        (places ? result.places : result.decisions) = added;
    }
    // Imported only when both tables went through; the counts of any table that succeeded stay set
    // either way.
    result.status = errors.isEmpty() ? OldCacheImport::Imported : OldCacheImport::Failed;
    result.error = errors.join(u'\n');
    qCInfo(lcImport) << "import of" << oldFile << ":" << result.places << "places,"
                     << result.decisions << "decisions" << result.error;
    return result;
}

QString pendingImportListPath(const QString &cachePath)
{
    return cachePath + u".import"_s;
}

bool addPendingOldCacheImport(const QString &cachePath, const QString &oldFile)
{
    const QString listPath = pendingImportListPath(cachePath);
    QStringList names = readPendingList(listPath);
    // Only the file name is listed; importPendingOldCaches looks for it in the cache's own folder.
    const QString name = QFileInfo(oldFile).fileName();
    if (!names.contains(name))
        names.append(name);
    return writePendingList(listPath, names);
}

QList<PendingOldCacheImport> importPendingOldCaches(const QString &cachePath,
                                                    const DecisionSink &decisions,
                                                    const OldCacheImportLimits &limits)
{
    const QString listPath = pendingImportListPath(cachePath);
    if (!QFileInfo::exists(listPath))
        return {};
    const QStringList names = readPendingList(listPath);
    const QDir folder = QFileInfo(cachePath).absoluteDir();
    QList<PendingOldCacheImport> done;
    QStringList left;
    // Looked up once. Without the tool, every listed file that still exists is kept for a later
    // run.
    const bool toolThere = !mdbExportProgram().isEmpty();
    for (const QString &name : names) {
        // Only plain names of files beside the cache are taken from the list.
        if (name.contains(u'/') || name == u"."_s || name == u".."_s)
            continue;
        const QString file = folder.filePath(name);
        if (!QFileInfo(file).isFile())
            continue; // gone: nothing left to bring in
        if (!toolThere) {
            left.append(name);
            continue;
        }
        done.append({file, importOldCache(file, decisions, limits)});
    }
    // The rewritten list holds only the names kept for lack of the tool; when that is empty, the
    // list file is removed.
    if (!writePendingList(listPath, left))
        qCWarning(lcImport) << "the list of old caches to import cannot be written:" << listPath;
    return done;
}
