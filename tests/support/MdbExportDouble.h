#pragma once
// A test double of mdbtools' "mdb-export" (which the tests cannot expect on the machine): a
// shell script of that name in a folder of its own, to be put on PATH. For the tables GPS and
// INFO it prints the CSV that mdb-export prints for an older installation's place cache (a
// header row, text in double quotes, a quote doubled inside them, line ends inside quotes as
// they are); for any other table it fails as mdb-export does. It can also hang, flood its
// output or fail, and it records each call's arguments.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

// Some rows of the old cache: a place with quotes and a comma, one over two lines, and two
// texts that are no resolved place ("未知", "...") and are not to be imported.
inline const QByteArray kOldGpsCsv = "ID,Kvalue\n"
                                     "\"10433039\",\"成都市 锦江区 春熙路\"\n"
                                     "\"0-305128\",\"Greenwich \"\"Park\"\", London\"\n"
                                     "\"11213031\",\"line one\nline two\"\n"
                                     "\"1135722\",\"未知\"\n"
                                     "\"1135723\",\"...\"\n";
inline const QByteArray kOldInfoCsv = "ID,Kvalue\n"
                                      "\"CancleVersion\",\"1.0.0.2\"\n"
                                      "\"AppNotice\",\"7\"\n";

class MdbExportDouble
{
public:
    enum Behaviour
    {
        PrintTables,
        Hang,  // never answers
        Flood, // prints without end
        Fail   // exits 1 with a message on the standard error
    };

    // Writes the program into folder (created).
    explicit MdbExportDouble(const QString &folder, Behaviour behaviour = PrintTables,
                             const QByteArray &gps = kOldGpsCsv,
                             const QByteArray &info = kOldInfoCsv)
        : m_folder(folder)
    {
        QDir().mkpath(folder);
        write(QStringLiteral("GPS.csv"), gps);
        write(QStringLiteral("INFO.csv"), info);
        QByteArray body;
        switch (behaviour) {
        case PrintTables:
            body = "case \"$2\" in\n"
                   "GPS) cat \"$here/GPS.csv\" ;;\n"
                   "INFO) cat \"$here/INFO.csv\" ;;\n"
                   "*) echo \"Error: Table $2 does not exist in this database.\" >&2; exit 1 ;;\n"
                   "esac\n";
            break;
        case Hang:
            body = "exec sleep 600\n";
            break;
        case Flood:
            body = "echo 'ID,Kvalue'\nexec yes '\"1\",\"x\"'\n";
            break;
        case Fail:
            body = "echo \"Couldn't open database.\" >&2\nexit 1\n";
            break;
        }
        write(QStringLiteral("mdb-export"), "#!/bin/sh\n"
                                            "here=$(dirname \"$0\")\n"
                                            "printf '%s\\n' \"$@\" >> \"$here/calls\"\n" +
                                                body);
        QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString folder() const { return m_folder; }
    QString program() const { return m_folder + QStringLiteral("/mdb-export"); }
    // The arguments of every call so far, one a line.
    QStringList calls() const
    {
        QFile f(m_folder + QStringLiteral("/calls"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(m_folder + QLatin1Char('/') + name);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }

    QString m_folder;
};

// Sets PATH for the life of the object.
class ScopedPath
{
public:
    explicit ScopedPath(const QString &path) : m_old(qgetenv("PATH"))
    {
        qputenv("PATH", path.toLocal8Bit());
    }
    ~ScopedPath() { qputenv("PATH", m_old); }
    ScopedPath(const ScopedPath &) = delete;
    ScopedPath &operator=(const ScopedPath &) = delete;

    // PATH with folder in front.
    static QString withFront(const QString &folder)
    {
        return folder + QLatin1Char(':') + QString::fromLocal8Bit(qgetenv("PATH"));
    }

private:
    QByteArray m_old;
};
