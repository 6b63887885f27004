// The update check's decisions in the table INFO of a real "Cha.mdb", made by the place cache as
// the program makes it.
#include "update_client/DecisionStore.h"
#include "location/LocationCache.h"

#include <gtest/gtest.h>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// The file's rows of a table, "ID=Kvalue" in key order, read through a connection of the
// test's own.
QStringList rowsOf(const QString &path, const QString &table)
{
    // The raw read uses its own named connection rather than Qt's default one, and the same fixed
    // name is added and then removed around each read.
    const QString name = u"decisions_raw"_s;
    QStringList out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(path);
        if (!db.open())
            return {u"ERROR"_s};
        QSqlQuery q(db);
        if (!q.exec(u"SELECT ID, Kvalue FROM %1 ORDER BY ID"_s.arg(table)))
            return {u"ERROR"_s};
        // Each row becomes "ID=Kvalue". An empty table gives an empty list, while a failed open or
        // query gives the single entry "ERROR", so a failure never passes as an empty table.
        while (q.next())
            out << q.value(0).toString() + u'=' + q.value(1).toString();
    }
    // This runs after the inner scope so that db and q are already destroyed; Qt warns when a
    // connection is removed while a handle or query still uses it.
    QSqlDatabase::removeDatabase(name);
    return out;
}

// Each test gets a new temporary directory, so the location cache creates "Cha.mdb" afresh, and
// the decision store then opens that same file.
class DecisionStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The cache opens first and makes the file. TearDown closes the two in the reverse order.
        ASSERT_TRUE(openLocationCache(path()).isOpen());
        openDecisionStore(path());
    }
    void TearDown() override
    {
        closeDecisionStore();
        closeLocationCache();
    }
    QString path() const { return m_dir.filePath(u"Cha.mdb"_s); }
    QTemporaryDir m_dir;
};

TEST_F(DecisionStoreTest, RememberedDecisionsLandInTheInfoTableOnly)
{
    // A fresh file holds no decision. Remembering the same key a second time replaces its value
    // rather than adding a row.
    EXPECT_FALSE(rememberedDecision(u"CancleVersion"_s).has_value());
    EXPECT_TRUE(rememberDecision(u"CancleVersion"_s, u"1.0.0.2"_s));
    EXPECT_TRUE(rememberDecision(u"CancleVersion"_s, u"1.0.0.3"_s));
    EXPECT_TRUE(rememberDecision(u"AppNotice"_s, u"n1"_s));
    EXPECT_EQ(rememberedDecision(u"CancleVersion"_s), u"1.0.0.3"_s);
    EXPECT_EQ(rememberedDecision(u"AppNotice"_s), u"n1"_s);
    // One row a key, in the table and columns the file has always had; places untouched.
    EXPECT_EQ(rowsOf(path(), u"INFO"_s),
              (QStringList{u"AppNotice=n1"_s, u"CancleVersion=1.0.0.3"_s}));
    // An empty GPS table and a miss through cacheGet show that decision keys are written to INFO
    // only and cannot be seen as places.
    EXPECT_EQ(rowsOf(path(), u"GPS"_s), QStringList());
    EXPECT_FALSE(cacheGet(QString::fromLatin1(kCacheTableGps), u"AppNotice"_s).has_value());
}

TEST_F(DecisionStoreTest, KeysAndValuesAreStoredVerbatim)
{
    // Quotes, SQL text, a percent sign, non-ASCII text with a trailing space and an empty value
    // must each read back unchanged.
    const QString cases[][2] = {
        {"it's", "O'Brien's \"notice\""},
        {"'; DROP TABLE INFO; --", "x' OR '1'='1"},
        {"%", "版本 1.0.0.2 "},
        {"empty value", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0].toStdString());
        EXPECT_TRUE(rememberDecision(c[0], c[1]));
        EXPECT_EQ(rememberedDecision(c[0]), c[1]);
    }
    // A null value is an empty one, never a NULL that no look-up finds.
    EXPECT_TRUE(rememberDecision(u"null value"_s, QString()));
    EXPECT_EQ(rememberedDecision(u"null value"_s), u""_s);
    EXPECT_FALSE(rememberedDecision(u"it"_s).has_value()); // exact keys only
    // A null key is refused both for writing and for reading, so it adds no row.
    EXPECT_FALSE(rememberDecision(QString(), u"x"_s));
    EXPECT_FALSE(rememberedDecision(QString()).has_value());
    // Five rows: the four cases plus "null value".
    EXPECT_EQ(rowsOf(path(), u"INFO"_s).size(), 5);
}

TEST_F(DecisionStoreTest, AddingKeepsDecisionsThatAreThere)
{
    // addDecisions returns how many rows it inserted. AppNotice already exists and keeps its 9,
    // and the null key is dropped. Only CancleVersion is new, which gives 1.
    ASSERT_TRUE(rememberDecision(u"AppNotice"_s, u"9"_s));
    EXPECT_EQ(addDecisions({{u"CancleVersion"_s, u"1.0.0.2"_s},
                            {u"AppNotice"_s, u"7"_s},
                            {QString(), u"no key"_s}}),
              1);
    EXPECT_EQ(rowsOf(path(), u"INFO"_s),
              (QStringList{u"AppNotice=9"_s, u"CancleVersion=1.0.0.2"_s}));
}

TEST_F(DecisionStoreTest, AClosedStoreOrAMissingFileGivesNothingAndMakesNoFile)
{
    // Once the store is closed, reads give nothing and writes fail. addDecisions gives -1 rather
    // than 0, which tells a closed store apart from one that had nothing to add.
    ASSERT_TRUE(rememberDecision(u"AppNotice"_s, u"1"_s));
    closeDecisionStore();
    EXPECT_FALSE(isDecisionStoreOpen());
    EXPECT_FALSE(rememberedDecision(u"AppNotice"_s).has_value());
    EXPECT_FALSE(rememberDecision(u"AppNotice"_s, u"2"_s));
    EXPECT_EQ(addDecisions({{u"k"_s, u"v"_s}}), -1);

    // A path whose directory does not exist still counts as open, but every operation fails and
    // neither the file nor its directory is created.
    const QString missing = m_dir.filePath(u"gone/Cha.mdb"_s);
    openDecisionStore(missing);
    EXPECT_TRUE(isDecisionStoreOpen());
    EXPECT_FALSE(rememberedDecision(u"AppNotice"_s).has_value());
    EXPECT_FALSE(rememberDecision(u"AppNotice"_s, u"2"_s));
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(u"gone"_s)));

    // Reopening on the real file finds the value written before the close; the refused writes of
    // "2" never reached it.
    openDecisionStore(path());
    EXPECT_EQ(rememberedDecision(u"AppNotice"_s), u"1"_s);
}

// The update job reads on its thread while the UI thread writes: each operation is whole.
TEST_F(DecisionStoreTest, ThreadsShareTheStore)
{
    // Four threads each write and read back their own key 25 times. Each key must end at 24, the
    // last round's value.
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            const QString key = u"key%1"_s.arg(t);
            for (int i = 0; i < kRounds; ++i) {
                const QString value = QString::number(i);
                // Each thread owns its key, so a read-back can differ from the value just written
                // only if an operation was not whole.
                if (!rememberDecision(key, value) || rememberedDecision(key) != value)
                    ++failures;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(rowsOf(path(), u"INFO"_s),
              (QStringList{u"key0=24"_s, u"key1=24"_s, u"key2=24"_s, u"key3=24"_s}));
}

} // namespace
