#pragma once
// Measuring for the player benchmarks: a child process's own wall time, CPU seconds and peak
// memory (from wait4), this process's, and reading the figures a child printed.

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct Measured
{
    double wall = 0;
    double cpu = 0; // user + system seconds
    double peakMb = 0;
    int status = -1;
};

inline double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Runs argv with stdout and stderr into outFile and takes its own rusage from wait4.
inline Measured runMeasured(const QStringList &argv, const QString &outFile)
{
    std::vector<QByteArray> args;
    for (const QString &a : argv)
        args.push_back(a.toLocal8Bit());
    std::vector<char *> raw;
    for (QByteArray &a : args)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    const QByteArray out = outFile.toLocal8Bit();

    QElapsedTimer wall;
    wall.start();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    Measured m;
    if (pid < 0)
        return m;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    m.wall = double(wall.nsecsElapsed()) / 1e9;
    m.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    m.peakMb = double(usage.ru_maxrss) / 1024.0;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m;
}

// This process's peak resident memory in KiB (-1 when unknown).
inline qint64 peakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression hwm(QStringLiteral("VmHWM:\\s+(\\d+)"));
    const auto match = hwm.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// This process's CPU seconds so far (user + system).
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "name=123" in a child's output; -1 when missing.
inline qint64 field(const QString &text, const char *name)
{
    const QRegularExpression re(QStringLiteral("%1=(-?\\d+)").arg(QLatin1String(name)));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// "name=1.25" in a child's output; -1 when missing.
inline double realField(const QString &text, const char *name)
{
    const QRegularExpression re(QStringLiteral("%1=([0-9.]+)").arg(QLatin1String(name)));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

inline QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}
