#pragma once
// The test process's resident memory as the kernel counts it (Linux).

#include <QFile>
#include <QRegularExpression>

// Starts counting the peak anew; false when the kernel does not let us.
inline bool resetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// VmRSS (now) or VmHWM (the peak) in bytes; -1 when unknown.
inline qint64 statusBytes(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(f.readAll());
    const QRegularExpression re(QString::fromLatin1(field) + QStringLiteral(":\\s+(\\d+) kB"));
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(1).toLongLong() * 1024 : -1;
}
inline qint64 rssBytes()
{
    return statusBytes("VmRSS");
}
inline qint64 peakRssBytes()
{
    return statusBytes("VmHWM");
}
