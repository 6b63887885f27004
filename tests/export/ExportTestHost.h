#pragma once
// A host for the export job that plays the main window: rows and settings in memory, every
// status change recorded. Its methods run on the test's main thread, as the window's would.

#include "common/WorkerSlot.h"
#include "export/ExportJob.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>
#include <map>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <vector>

using namespace Qt::Literals::StringLiterals;

class TestHost : public ExportHost
{
public:
    std::vector<ExportRowInput> rows;
    ExportSettings s{false, true, {}, u"日期/街道"_s, u"遂宁市/船山区/灵泉街道"_s};
    int visibleRows = -1; // rows readRow still finds; -1: all
    std::map<int, QStringList> statuses;
    std::vector<int> shown;
    bool ended = false;
    int endCalls = 0;
    QString error;
    ExportAccount account; // what the last run did
    // Called after each recorded status, on the main thread.
    std::function<void(int row, const QString &text)> onStatus;

    int rowCount() override { return int(rows.size()); }
    std::optional<ExportRowInput> readRow(int i) override
    {
        const int n = visibleRows < 0 ? int(rows.size()) : visibleRows;
        if (i < 0 || i >= n)
            return std::nullopt;
        return rows[size_t(i)];
    }
    ExportSettings settings() override { return s; }
    void setStatus(int i, const QString &text) override
    {
        statuses[i].append(text);
        if (onStatus)
            onStatus(i, text);
    }
    void showSelectItem(int i) override { shown.push_back(i); }
    void finished(const ExportAccount &a) override { account = a; }
    void endStep(const QString &e) override
    {
        ended = true;
        ++endCalls;
        error = e;
    }

    void reset()
    {
        statuses.clear();
        shown.clear();
        ended = false;
        endCalls = 0;
        error.clear();
        account = {};
        onStatus = nullptr;
    }
};

// Runs the export job on a real worker thread; the main thread serves its hand-overs.
inline void runExport(TestHost &host, WorkerSlot &slot)
{
    host.reset();
    slot.startWorker([&host](WorkerThread *t) { exportJob(t, host); });
    ASSERT_TRUE(waitUntil([&] { return host.ended; }, 120000));
    EXPECT_EQ(slot.state(), WorkerState::Idle);
    EXPECT_EQ(host.endCalls, 1);
    slot.release();
}

inline void runExport(TestHost &host)
{
    WorkerSlot slot;
    runExport(host, slot);
}

// Runs the export job over a snapshot or a plan made beforehand.
template <typename Given> void runExportWith(TestHost &host, Given given)
{
    host.reset();
    WorkerSlot slot;
    slot.startWorker([&host, given](WorkerThread *t) { exportJob(t, host, given); });
    ASSERT_TRUE(waitUntil([&] { return host.ended; }, 120000));
    EXPECT_EQ(host.endCalls, 1);
    slot.release();
}

// Writes size pseudo-random bytes (fixed by seed) to path.
inline void writeFile(const QString &path, qint64 size, quint32 seed)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    QRandomGenerator gen(seed);
    QByteArray block(1 << 16, '\0');
    for (qint64 left = size; left > 0;) {
        gen.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        const qint64 n = std::min<qint64>(left, block.size());
        ASSERT_EQ(f.write(block.constData(), n), n);
        left -= n;
    }
}

// Gives the file at path this modification time.
inline void setModified(const QString &path, const QDateTime &t)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(f.setFileTime(t, QFileDevice::FileModificationTime)) << path.toStdString();
}

inline QDateTime modified(const QString &path)
{
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

// Every file below dir, relative, sorted.
inline QStringList filesBelow(const QString &dir)
{
    QStringList out;
    QDir d(dir);
    const QStringList entries = d.entryList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &e : entries) {
        const QString p = dir + u'/' + e;
        if (QFileInfo(p).isDir() && !QFileInfo(p).isSymLink()) {
            for (const QString &sub : filesBelow(p))
                out << e + u'/' + sub;
        } else {
            out << e;
        }
    }
    out.sort();
    return out;
}
