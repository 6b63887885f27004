// Rows of an older installation's cache brought into a fresh one through mdb-export, played
// here by a test double on PATH (tests/support/MdbExportDouble.h).
#include "location/OldCacheImport.h"
#include "location/LocationCache.h"
#include "tests/support/MdbExportDouble.h"

#include <gtest/gtest.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kGps = QString::fromLatin1(kCacheTableGps);

const QByteArray kJetFile =
    QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(2028, '\x5a');

using Rows = QList<std::pair<QString, QString>>;

// The decisions handed over, kept as the update check's store keeps them: a key already there
// keeps its row.
struct Decisions
{
    QMap<QString, QString> rows;
    bool refuse = false;
    DecisionSink sink()
    {
        return [this](const Rows &given) {
            if (refuse)
                return -1;
            int added = 0;
            for (const auto &[key, value] : given) {
                if (!key.isEmpty() && !rows.contains(key)) {
                    rows.insert(key, value);
                    ++added;
                }
            }
            return added;
        };
    }
};

TEST(MdbExportCsvTest, ParsesWhatMdbExportPrints)
{
    const struct
    {
        const char *name;
        QByteArray csv;
        std::optional<Rows> rows;
    } cases[] = {
        {"plain", "ID,Kvalue\n\"a\",\"b\"\n", Rows{{u"a"_s, u"b"_s}}},
        {"columns in another order, header case", "kvalue,id\n\"v\",\"k\"\n",
         Rows{{u"k"_s, u"v"_s}}},
        {"quotes, commas, line ends inside quotes",
         "ID,Kvalue\n\"x\",\"say \"\"hi\"\", then, go\"\n\"y\",\"one\ntwo\"\n",
         Rows{{u"x"_s, u"say \"hi\", then, go"_s}, {u"y"_s, u"one\ntwo"_s}}},
        {"CRLF rows and no final line end", "ID,Kvalue\r\n\"a\",\"1\"\r\n\"b\",\"2\"",
         Rows{{u"a"_s, u"1"_s}, {u"b"_s, u"2"_s}}},
        {"unquoted fields and an empty value", "ID,Kvalue\n12,\n\"c\",\"\"\n",
         Rows{{u"12"_s, u""_s}, {u"c"_s, u""_s}}},
        {"Chinese", "ID,Kvalue\n\"10433039\",\"成都市 锦江区 春熙路\"\n",
         Rows{{u"10433039"_s, u"成都市 锦江区 春熙路"_s}}},
        {"blank and short lines are skipped", "ID,Kvalue\n\n\"only one field\"\n\"a\",\"b\"\n",
         Rows{{u"a"_s, u"b"_s}}},
        {"a third column is ignored", "ID,Kvalue,Extra\n\"a\",\"b\",\"c\"\n",
         Rows{{u"a"_s, u"b"_s}}},
        {"header only", "ID,Kvalue\n", Rows{}},
        {"no output", "", std::nullopt},
        {"other columns", "Name,Value\n\"a\",\"b\"\n", std::nullopt},
        {"cut inside quotes", "ID,Kvalue\n\"a\",\"b\n", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const std::optional<Rows> rows = parseMdbExportCsv(c.csv, &error);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(error.isEmpty(), c.rows.has_value()) << error.toStdString();
    }
}

class OldCacheImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Names a shell would take apart: the program must get them as they are.
        m_data = m_dir.filePath(u"data dir 'quoted' $(no) ;x"_s);
        ASSERT_TRUE(QDir().mkpath(m_data));
        m_cache = m_data + u"/Cha.mdb"_s;
        QFile f(m_cache);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kJetFile);
    }
    void TearDown() override { closeLocationCache(); }

    // Opens the cache over the old file, which is moved aside.
    QString openOverOldFile()
    {
        const CacheOpenResult r = openLocationCache(m_cache);
        EXPECT_EQ(r.status, CacheOpenStatus::Created) << r.error.toStdString();
        EXPECT_TRUE(r.movedAsideIsOldFormat);
        return r.movedAside;
    }
    QString tools(const QString &name) const { return m_dir.filePath(u"tools-"_s + name); }

    QTemporaryDir m_dir;
    QString m_data, m_cache;
    Decisions m_decisions;
};

TEST_F(OldCacheImportTest, PlacesAndDecisionsAreImportedWithoutReplacingNewerRows)
{
    MdbExportDouble tool(tools(u"ok"_s));
    ScopedPath path(ScopedPath::withFront(tool.folder()));
    EXPECT_EQ(mdbExportProgram(), tool.program());
    const QString old = openOverOldFile();
    ASSERT_FALSE(old.isEmpty());
    m_decisions.rows.insert(u"AppNotice"_s, u"9"_s); // decided in this run: stays

    const OldCacheImport r = importOldCache(old, m_decisions.sink());
    EXPECT_EQ(r.status, OldCacheImport::Imported) << r.error.toStdString();
    EXPECT_EQ(r.places, 3); // "未知" and "..." are no places
    EXPECT_EQ(r.decisions, 1);
    EXPECT_EQ(cacheGet(kGps, u"10433039"_s), u"成都市 锦江区 春熙路"_s);
    EXPECT_EQ(cacheGet(kGps, u"0-305128"_s), u"Greenwich \"Park\", London"_s);
    EXPECT_EQ(cacheGet(kGps, u"11213031"_s), u"line one\nline two"_s);
    EXPECT_FALSE(cacheGet(kGps, u"1135722"_s).has_value());
    EXPECT_FALSE(cacheGet(kGps, u"1135723"_s).has_value());
    EXPECT_EQ(m_decisions.rows, (QMap<QString, QString>{{u"CancleVersion"_s, u"1.0.0.2"_s},
                                                        {u"AppNotice"_s, u"9"_s}}));
    // The program got the file's path and the table as single arguments, no shell between.
    EXPECT_EQ(tool.calls(), (QStringList{old, u"GPS"_s, old, u"INFO"_s}));
    EXPECT_EQ(QFile(old).size(), kJetFile.size()); // read, never changed
}

TEST_F(OldCacheImportTest, WithoutTheToolTheFileWaitsForALaterStart)
{
    const QString emptyBin = tools(u"none"_s);
    ASSERT_TRUE(QDir().mkpath(emptyBin));
    QString old;
    {
        ScopedPath path(emptyBin);
        EXPECT_TRUE(mdbExportProgram().isEmpty());
        old = openOverOldFile();
        const OldCacheImport r = importOldCache(old, m_decisions.sink());
        EXPECT_EQ(r.status, OldCacheImport::ToolMissing);
        ASSERT_TRUE(addPendingOldCacheImport(m_cache, old));
        ASSERT_TRUE(addPendingOldCacheImport(m_cache, old)); // listed once
        // A start still without the tool leaves the list alone and says nothing.
        EXPECT_TRUE(importPendingOldCaches(m_cache, m_decisions.sink()).isEmpty());
        EXPECT_TRUE(QFile::exists(pendingImportListPath(m_cache)));
    }
    closeLocationCache();

    // A later start with mdbtools installed: the good cache opens and the rows come in, once.
    MdbExportDouble tool(tools(u"later"_s));
    ScopedPath path(ScopedPath::withFront(tool.folder()));
    ASSERT_EQ(openLocationCache(m_cache).status, CacheOpenStatus::Opened);
    const QList<PendingOldCacheImport> done = importPendingOldCaches(m_cache, m_decisions.sink());
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done[0].oldFile, old);
    EXPECT_EQ(done[0].result.status, OldCacheImport::Imported);
    EXPECT_EQ(done[0].result.places, 3);
    EXPECT_EQ(cacheGet(kGps, u"10433039"_s), u"成都市 锦江区 春熙路"_s);
    EXPECT_FALSE(QFile::exists(pendingImportListPath(m_cache)));
    EXPECT_TRUE(importPendingOldCaches(m_cache, m_decisions.sink()).isEmpty());
    EXPECT_TRUE(QFile::exists(old));
}

TEST_F(OldCacheImportTest, ListedFilesThatAreGoneOrNotBesideTheCacheAreDropped)
{
    MdbExportDouble tool(tools(u"ok"_s));
    ScopedPath path(ScopedPath::withFront(tool.folder()));
    ASSERT_TRUE(openLocationCache(m_data + u"/fresh.mdb"_s).isOpen());
    const QString list = pendingImportListPath(m_data + u"/fresh.mdb"_s);
    QFile f(list);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("gone.mdb.old\n../Cha.mdb\n/etc/passwd\n..\n");
    f.close();
    EXPECT_TRUE(importPendingOldCaches(m_data + u"/fresh.mdb"_s, m_decisions.sink()).isEmpty());
    EXPECT_TRUE(tool.calls().isEmpty());
    EXPECT_FALSE(QFile::exists(list));
}

// The program is run within bounds: one that never answers, one that floods its output and
// one that fails end the import with the reason, and the start goes on.
TEST_F(OldCacheImportTest, AToolThatHangsFloodsOrFailsEndsTheImportWithTheReason)
{
    const struct
    {
        const char *name;
        MdbExportDouble::Behaviour behaviour;
        const char *reason;
    } cases[] = {
        {"hangs", MdbExportDouble::Hang, "no answer within"},
        {"floods", MdbExportDouble::Flood, "more output than"},
        {"fails", MdbExportDouble::Fail, "Couldn't open database."},
    };
    const QString old = openOverOldFile();
    OldCacheImportLimits limits;
    limits.timeoutMs = 500;
    limits.maxOutputBytes = 1 << 20;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MdbExportDouble tool(tools(QString::fromLatin1(c.name)), c.behaviour);
        ScopedPath path(ScopedPath::withFront(tool.folder()));
        QElapsedTimer clock;
        clock.start();
        const OldCacheImport r = importOldCache(old, m_decisions.sink(), limits);
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(r.status, OldCacheImport::Failed);
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.reason))) << r.error.toStdString();
        EXPECT_EQ(r.places + r.decisions, 0);
    }
}

// An old file without the INFO table still gives its places.
TEST_F(OldCacheImportTest, AMissingTableCostsOnlyItsOwnRows)
{
    MdbExportDouble tool(tools(u"gps-only"_s));
    ScopedPath path(ScopedPath::withFront(tool.folder()));
    QFile::remove(tool.folder() + u"/INFO.csv"_s);
    const QString old = openOverOldFile();
    const OldCacheImport r = importOldCache(old, m_decisions.sink());
    EXPECT_EQ(r.status, OldCacheImport::Failed);
    EXPECT_EQ(r.places, 3);
    EXPECT_EQ(r.decisions, 0);
    EXPECT_TRUE(r.error.contains(u"INFO"_s)) << r.error.toStdString();
}

// Decisions that cannot be stored cost only themselves: the places are in, the reason is told.
TEST_F(OldCacheImportTest, DecisionsThatCannotBeStoredCostOnlyThemselves)
{
    MdbExportDouble tool(tools(u"ok"_s));
    ScopedPath path(ScopedPath::withFront(tool.folder()));
    const QString old = openOverOldFile();
    m_decisions.refuse = true;
    const OldCacheImport r = importOldCache(old, m_decisions.sink());
    EXPECT_EQ(r.status, OldCacheImport::Failed);
    EXPECT_EQ(r.places, 3);
    EXPECT_EQ(r.decisions, 0);
    EXPECT_TRUE(r.error.contains(u"INFO"_s)) << r.error.toStdString();
    EXPECT_EQ(cacheGet(kGps, u"10433039"_s), u"成都市 锦江区 春熙路"_s);
}

} // namespace
