/*
 * Keeps the decisions file's path behind one mutex and opens a fresh, uniquely named SQLite
 * connection on the calling thread for each operation. Every operation holds the mutex for its
 * whole length. The three that touch data first check that the file exists, and an empty path
 * never does, so a closed store fails at once. They then work on table INFO through lookup, exec
 * and write, and their connection is closed and removed on return. Writes run in a transaction
 * that is committed only after every step succeeded and is rolled back otherwise.
 */
#include "update_client/DecisionStore.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

// The category of every warning logged below.
Q_LOGGING_CATEGORY(lcDecisions, "zor.update.decisions")

// Another program instance may hold the file briefly, as with the place cache.
const char *const kConnectOptions = "QSQLITE_BUSY_TIMEOUT=5000";

// Reached only through store(), whose function-local static is constructed once, on first use,
// from whichever thread comes first.
struct Store
{
    std::mutex mutex;
    QString path; // empty while closed
};

Store &store()
{
    static Store s;
    return s;
}

// Each Connection adds one, so the names run zor_decisions_1, zor_decisions_2 and so on and never
// repeat in a run; Qt's connection names are shared by the whole process.
std::atomic<quint64> g_serial{0};

// Never bind a null QString: SQLite would store NULL, which no "ID = ?" ever finds.
QVariant textParam(const QString &s)
{
    return s.isNull() ? QVariant(u""_s) : QVariant(s);
}

// A connection for one operation, made and dropped on the calling thread: the store is used
// a few times a run, from the UI thread and the update job, and a connection belongs to the
// thread that made it.
class Connection
{
public:
    explicit Connection(const QString &path)
        : m_name(u"zor_decisions_%1"_s.arg(g_serial.fetch_add(1) + 1))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QString::fromLatin1(kConnectOptions));
        // A failed open is only logged; every caller checks isOpen() before using the connection.
        if (!db.open())
            qCWarning(lcDecisions) << "cannot open the decisions:" << db.lastError().text();
    }
    ~Connection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // The false asks Qt not to open the connection again; the handle shows the state the
    // constructor left.
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    bool isOpen() const { return db().isOpen(); }

    // The place cache made the file: a store that finds none makes no empty one either.
    static bool fileThere(const QString &path) { return QFileInfo(path).isFile(); }

private:
    QString m_name;
};

enum class Lookup
{
    Found,
    Absent,
    Failed
};

// Failure is kept apart from absence so that rememberDecision rolls back instead of inserting
// after a failed read. A found NULL comes back as an empty string, never a null one.
Lookup lookup(const QSqlDatabase &db, const QString &key, QString *value)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(u"SELECT Kvalue FROM INFO WHERE ID = ?"_s)) {
        qCWarning(lcDecisions) << "lookup failed:" << q.lastError().text();
        return Lookup::Failed;
    }
    q.addBindValue(textParam(key));
    if (!q.exec()) {
        qCWarning(lcDecisions) << "lookup failed:" << q.lastError().text();
        return Lookup::Failed;
    }
    // No row plus a valid error means the step failed; no row without an error means the key is
    // absent.
    if (!q.next())
        return q.lastError().isValid() ? Lookup::Failed : Lookup::Absent;
    *value = q.value(0).toString();
    if (value->isNull())
        *value = u""_s;
    return Lookup::Found;
}

// For statements without parameters: BEGIN IMMEDIATE, COMMIT and ROLLBACK.
bool exec(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    qCWarning(lcDecisions) << sql << "failed:" << q.lastError().text();
    return false;
}

// Binds first, then second, in placeholder order, so UPDATE passes (value, key) and INSERT passes
// (key, value). True only when a row changed.
bool write(const QSqlDatabase &db, const QString &sql, const QString &first, const QString &second)
{
    QSqlQuery q(db);
    if (!q.prepare(sql))
        return false;
    q.addBindValue(textParam(first));
    q.addBindValue(textParam(second));
    if (!q.exec()) {
        qCWarning(lcDecisions) << "write failed:" << q.lastError().text();
        return false;
    }
    return q.numRowsAffected() > 0;
}

} // namespace

// Only records the path: no file is opened or checked until an operation runs.
void openDecisionStore(const QString &path)
{
    std::lock_guard lock(store().mutex);
    store().path = path;
}

void closeDecisionStore()
{
    std::lock_guard lock(store().mutex);
    store().path.clear();
}

bool isDecisionStoreOpen()
{
    std::lock_guard lock(store().mutex);
    return !store().path.isEmpty();
}

// An empty key returns before the mutex is taken.
std::optional<QString> rememberedDecision(const QString &key)
{
    if (key.isEmpty())
        return std::nullopt;
    std::lock_guard lock(store().mutex);
    if (!Connection::fileThere(store().path))
        return std::nullopt;
    // The connection lives until the function returns, so it is closed and removed on each way
    // out.
    const Connection c(store().path);
    if (!c.isOpen())
        return std::nullopt;
    QString value;
    // Absent and Failed both give nullopt.
    if (lookup(c.db(), key, &value) != Lookup::Found)
        return std::nullopt;
    return value;
}

bool rememberDecision(const QString &key, const QString &value)
{
    if (key.isEmpty())
        return false;
    std::lock_guard lock(store().mutex);
    if (!Connection::fileThere(store().path))
        return false;
    const Connection c(store().path);
    const QSqlDatabase db = c.db();
    // The write lock first, so that no other writer comes between the look-up and the write.
    if (!c.isOpen() || !exec(db, u"BEGIN IMMEDIATE"_s))
        return false;
    QString old;
    const Lookup found = lookup(db, key, &old);
    // Found leads to UPDATE, Absent to INSERT, Failed to no write and a rollback.
    const bool written =
        found != Lookup::Failed &&
        (found == Lookup::Found
             ? write(db, u"UPDATE INFO SET Kvalue = ? WHERE ID = ?"_s, value, key)
             : write(db, u"INSERT INTO INFO (ID, Kvalue) VALUES (?, ?)"_s, key, value));
    if (written && exec(db, u"COMMIT"_s))
        return true;
    // Also reached when COMMIT fails; the ROLLBACK's own result is not used.
    exec(db, u"ROLLBACK"_s);
    return false;
}

// Example: rows [("a","1"), ("","x")] with "a" not yet stored give 1, because the empty key is
// skipped before binding and the insert of "a" affects one row. A row that OR IGNORE drops affects
// none and is not counted.
int addDecisions(const QList<std::pair<QString, QString>> &rows)
{
    std::lock_guard lock(store().mutex);
    if (!Connection::fileThere(store().path))
        return -1;
    const Connection c(store().path);
    QSqlDatabase db = c.db();
    if (!c.isOpen() || !db.transaction())
        return -1;
    int added = 0;
    {
        QSqlQuery q(db);
        if (!q.prepare(u"INSERT OR IGNORE INTO INFO (ID, Kvalue) VALUES (?, ?)"_s)) {
            qCWarning(lcDecisions) << "import failed:" << q.lastError().text();
            db.rollback();
            return -1;
        }
        for (const auto &[key, value] : rows) {
            if (key.isEmpty())
                continue;
            q.bindValue(0, textParam(key));
            q.bindValue(1, textParam(value));
            if (!q.exec()) {
                qCWarning(lcDecisions) << "import failed:" << q.lastError().text();
                // The statement is released before the rollback.
                q.finish();
                db.rollback();
                return -1;
            }
            if (q.numRowsAffected() > 0)
                ++added;
        }
    }
    // A failed commit is rolled back too, so -1 always means nothing was added.
    if (!db.commit()) {
        qCWarning(lcDecisions) << "import failed:" << db.lastError().text();
        db.rollback();
        return -1;
    }
    return added;
}
