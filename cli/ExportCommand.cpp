// zorfile export: the window's export of what the scan finds, or its plan with --dry-run.

#include "cli/Cli.h"
#include "cli/CliSupport.h"
#include "cli/Commands_p.h"

#include "catalogue/Catalogue.h"
#include "catalogue/Scan.h"
#include "common/AppPaths.h"
#include "common/WorkerSlot.h"
#include "export/CatalogueRows.h"
#include "export/ExportPlan.h"
#include "settings/SettingsFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonObject>
#include <QTimer>

#include <unordered_map>

using namespace Qt::Literals::StringLiterals;

namespace cli {

namespace {

// The names JSON output uses; any value the switch does not return for also yields "fail".
QString actionName(FileAction a)
{
    switch (a) {
    case FileAction::Copy:
        return u"copy"_s;
    case FileAction::InPlace:
        return u"in-place"_s;
    case FileAction::Fail:
        break;
    }
    return u"fail"_s;
}

QJsonObject decisionJson(const FileDecision &f)
{
    // A missing target becomes JSON null rather than an empty string; reason is added only when
    // there is one.
    QJsonObject o{{u"action"_s, actionName(f.action)},
                  {u"source"_s, f.source},
                  {u"target"_s, f.target.isEmpty() ? QJsonValue() : QJsonValue(f.target)},
                  {u"bytes"_s, f.bytes},
                  {u"record"_s, f.record}};
    if (!f.reason.isEmpty())
        o.insert(u"reason"_s, f.reason);
    return o;
}

QString decisionLine(const FileDecision &f)
{
    // The mark is picked by the action's numeric value, so these three must stay in FileAction's
    // order.
    static const QString marks[] = {u"复制"_s, u"已有"_s, u"失败"_s};
    QString line = marks[int(f.action)] + u"  "_s + f.source;
    if (!f.target.isEmpty())
        line += u" -> "_s + f.target;
    if (!f.reason.isEmpty())
        line += u"  ("_s + f.reason + u")"_s;
    return line;
}

// The export's window side for a terminal: no list, a progress line instead of bars in rows.
class TerminalHost : public ExportHost
{
public:
    // Each row's size is read once from its source file and keyed by listRow(k), the index
    // setStatus later looks it up by; m_total sums them for the byte progress.
    TerminalHost(const ExportSnapshot &snapshot, Output &out) : m_snapshot(snapshot), m_out(out)
    {
        for (size_t k = 0; k < snapshot.rows.size(); ++k) {
            const qint64 size = QFileInfo(snapshot.rows[k].sourcePath).size();
            m_size[snapshot.listRow(k)] = size;
            m_total += size;
        }
        m_clock.start();
    }

    int rowCount() override { return int(m_snapshot.rows.size()); }
    std::optional<ExportRowInput> readRow(int i) override
    {
        if (i < 0 || size_t(i) >= m_snapshot.rows.size())
            return std::nullopt;
        return m_snapshot.rows[size_t(i)];
    }
    ExportSettings settings() override { return m_snapshot.settings; }

    // Only numeric status texts count, read as the percent done of that row's file. The change
    // from the bytes counted so far is added, so m_bytesDone stays a sum over rows. Example: a 200
    // MB file reported at 30 and then 80 percent adds 60 MB and then 100 MB. A row the constructor
    // did not see has size 0.
    void setStatus(int i, const QString &text) override
    {
        bool ok = false;
        const int percent = text.toInt(&ok);
        if (!ok)
            return;
        const qint64 size = m_size[i];
        qint64 &shown = m_done[i];
        const qint64 now = size * percent / 100;
        m_bytesDone += now - shown;
        shown = now;
        if (percent == 100)
            ++m_filesDone;
        drawProgress();
    }
    void showSelectItem(int) override {}
    // Only records the end; runExport's event loop polls ended() to know when to stop.
    void endStep(const QString &error) override
    {
        m_error = error;
        m_ended = true;
    }
    void finished(const ExportAccount &account) override { m_account = account; }

    bool ended() const { return m_ended; }
    const QString &error() const { return m_error; }
    const ExportAccount &account() const { return m_account; }

private:
    void drawProgress()
    {
        const double seconds = m_clock.elapsed() / 1000.0;
        // The average rate since the host was made, so the estimate below evens out bursts.
        const double rate = seconds > 0 ? m_bytesDone / seconds : 0;
        QString text = u"导出 %1/%2 个文件  %3/%4"_s.arg(m_filesDone)
                           .arg(m_snapshot.rows.size())
                           .arg(byteText(m_bytesDone), byteText(m_total));
        if (rate > 0) {
            text += u"  %1/s"_s.arg(byteText(qint64(rate)));
            // Time left is the remaining bytes over that rate. Example: 1 GB left at 50 MB/s gives
            // about 20 s.
            text += u"  剩余 "_s + durationText(qint64((m_total - m_bytesDone) / rate));
        }
        m_out.progress(text);
    }

    const ExportSnapshot &m_snapshot;
    Output &m_out;
    std::unordered_map<int, qint64> m_size, m_done;
    qint64 m_total = 0, m_bytesDone = 0;
    int m_filesDone = 0;
    QElapsedTimer m_clock;
    bool m_ended = false;
    QString m_error;
    ExportAccount m_account;
};

} // namespace

int runExport(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Scans DIR and exports what it finds into OUT, in the folders the naming rule gives, as "
        "the window's export does. A second run passes over what is already there."_s);
    parser.addHelpOption();
    parser.addPositionalArgument(u"DIR"_s, u"the card or folder to export"_s);
    parser.addOption({u"to"_s, u"the export folder"_s, u"OUT"_s});
    parser.addOption({u"rule"_s,
                      u"the folder naming rule (default: the settings', e.g. 日期/街道)"_s,
                      u"RULE"_s});
    parser.addOption({u"default-place"_s,
                      u"the place of files without one, 市/区县/街道 (default: the settings')"_s,
                      u"TEXT"_s});
    parser.addOption({u"dry-run"_s, u"print what the export would do; write nothing"_s});
    addScanOptions(parser);
    // A status here means --help was printed or the arguments did not parse; the command ends with
    // it.
    if (const std::optional<int> status = parseCommand(parser, args))
        return *status;
    const QStringList dirs = parser.positionalArguments();
    if (dirs.size() != 1)
        return usageError(parser, u"export"_s, u"需要一个文件夹"_s);
    if (!parser.isSet(u"to"_s) || parser.value(u"to"_s).trimmed().isEmpty())
        return usageError(parser, u"export"_s, u"需要导出文件夹 (--to OUT)"_s);
    if (const QString conflict = scanOptionsConflict(parser); !conflict.isEmpty())
        return usageError(parser, u"export"_s, conflict);

    Output out(parser.isSet(u"json"_s));
    // An unreadable settings file ends the command as a usage error before anything is scanned.
    const Settings settings = loadSettings(parser.value(u"config"_s));
    if (!settings.error.isEmpty()) {
        out.error(settings.error);
        return kExitUsage;
    }
    ExportSettings exportSettings;
    // The export always copies, into the --to folder made absolute so the export does not depend
    // on the working folder.
    exportSettings.outCopy = true;
    exportSettings.outPath = QFileInfo(parser.value(u"to"_s)).absoluteFilePath();
    exportSettings.trackBeside = settings.values.exportGpx;
    exportSettings.folderRule =
        parser.isSet(u"rule"_s) ? parser.value(u"rule"_s) : settings.values.folderRule;
    exportSettings.defaultPlace = parser.isSet(u"default-place"_s)
                                      ? parser.value(u"default-place"_s)
                                      : settings.values.defaultPlace;
    Catalogue catalogue;
    int status = kExitOk;
    // scanCard sets status when it stops the command, for example on Ctrl-C or a usage error.
    const std::optional<CardScan> card = scanCard(parser, dirs.first(), catalogue, out, &status);
    if (!card)
        return status;
    // Photos whose metadata could not be read are listed and exported all the same.
    bool failed = card->unlisted;
    if (!parser.isSet(u"no-places"_s))
        fillPlaces(catalogue, settings, out);
    if (interrupted())
        return interruptedStatus();

    ExportSnapshot snapshot = exportSnapshotOf(catalogue, {}, exportSettings);

    if (parser.isSet(u"dry-run"_s)) {
        // The plan checks the predicate so Ctrl-C can end a long planning pass; it writes nothing.
        const ExportPlan plan = planExport(std::move(snapshot), [] { return interrupted(); });
        if (interrupted())
            return interruptedStatus();
        for (const FileDecision &f : plan.files) {
            if (out.json())
                out.object(decisionJson(f));
            else
                out.line(decisionLine(f));
        }
        const QString totals = u"将复制 %1 个文件(%2), 已有 %3 个, 失败 %4 个; 目标可用空间 %5"_s
                                   .arg(plan.count(FileAction::Copy))
                                   .arg(byteText(plan.bytes(FileAction::Copy)))
                                   .arg(plan.count(FileAction::InPlace))
                                   .arg(plan.count(FileAction::Fail))
                                   .arg(plan.freeBytes < 0 ? u"未知"_s : byteText(plan.freeBytes));
        if (out.json())
            out.object({{u"plan"_s, QJsonObject{{u"copy"_s, plan.count(FileAction::Copy)},
                                                {u"copyBytes"_s, plan.bytes(FileAction::Copy)},
                                                {u"inPlace"_s, plan.count(FileAction::InPlace)},
                                                {u"fail"_s, plan.count(FileAction::Fail)},
                                                {u"neededBytes"_s, plan.neededBytes},
                                                {u"freeBytes"_s, plan.freeBytes},
                                                {u"fits"_s, plan.fits()}}}});
        else
            out.error(totals);
        if (!plan.fits())
            out.error(noSpaceText(plan.neededBytes, plan.freeBytes, plan.root));
        // Files the scan could not take, planned failures or too little free space each give
        // kExitSomeFailed.
        return failed || plan.count(FileAction::Fail) > 0 || !plan.fits() ? kExitSomeFailed
                                                                          : kExitOk;
    }

    TerminalHost host(snapshot, out);
    WorkerSlot slot;
    // host and snapshot are captured by reference; both live in this function until slot.release
    // below.
    slot.startWorker([&host, &snapshot](WorkerThread *t) { exportJob(t, host, snapshot); });
    QEventLoop loop;
    QTimer watch;
    watch.setInterval(50);
    bool stopAsked = false;
    // Polled every 50 ms. The first Ctrl-C asks the worker to stop once. The loop quits only when
    // the host has seen the end and the worker slot is idle again.
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (interrupted() && !stopAsked && slot.worker()) {
            // The copy under way stops at its next piece; its hidden temporary file is removed.
            stopAsked = true;
            slot.worker()->requestStop();
        }
        if (host.ended() && slot.state() == WorkerState::Idle)
            loop.quit();
    });
    watch.start();
    loop.exec();
    slot.release();
    // Clears the progress line so the summary starts on a clean line.
    out.finish();

    const ExportAccount &account = host.account();
    if (out.json()) {
        for (const FileDecision &f : account.files)
            out.object(decisionJson(f));
    }
    const QString reportPath = AppPaths::dataDir() + u"/ExportReport.txt"_s;
    QString why;
    // If the report cannot be written, the summary is given an empty path, and JSON output an
    // empty report field.
    const bool written = writeAccountReport(account, reportPath, &why);
    if (out.json())
        out.object({{u"account"_s, QJsonObject{{u"copied"_s, account.count(FileAction::Copy)},
                                               {u"copiedBytes"_s, account.bytes(FileAction::Copy)},
                                               {u"inPlace"_s, account.count(FileAction::InPlace)},
                                               {u"failed"_s, account.count(FileAction::Fail)},
                                               {u"error"_s, account.error},
                                               {u"report"_s, written ? reportPath : QString()}}}});
    else
        out.error(accountSummary(account, written ? reportPath : QString()));
    // A stop asked for or a signal caught takes precedence over the account's outcome, after the
    // account has still been printed.
    if (stopAsked || interrupted())
        return interruptedStatus();
    // The export fails when it did not run to its end, a file failed, or the host was told of an
    // error.
    failed = failed || account.end != ExportAccount::End::Done ||
             account.count(FileAction::Fail) > 0 || !host.error().isEmpty();
    return failed ? kExitSomeFailed : kExitOk;
}

} // namespace cli
