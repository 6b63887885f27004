#pragma once
// Helpers for the settings tests: the INI file read as plain text, answering modal dialogs.

#include <functional>
#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

// Section name -> its "key=value" lines, exactly as written in the file.
inline QMap<QString, QStringList> iniSections(const QString &path)
{
    QMap<QString, QStringList> sections;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return sections;
    QString current;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n')) {
        const QString l = line.trimmed();
        if (l.isEmpty())
            continue;
        if (l.startsWith(u'[') && l.endsWith(u']')) {
            current = l.mid(1, l.size() - 2);
            sections[current];
        } else {
            sections[current].append(l);
        }
    }
    return sections;
}

// Each write gets a modification time of its own, a second apart: QSettings keeps what it read
// of a file and reads again only when its time or size changed, and two hand-written files of
// one length written within the same clock tick would otherwise load the first one's values.
inline void writeTextFile(const QString &path, const QByteArray &text)
{
    static QDateTime stamp = QDateTime::currentDateTime().addDays(-1);
    stamp = stamp.addSecs(1);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(text);
        f.flush(); // the time is set after the bytes are written, or the write sets it again
        f.setFileTime(stamp, QFileDevice::FileModificationTime);
    }
}

// Calls answer with the top modal widget once one is shown (from inside its exec()). Gives up
// after 10 s so that a dialog that never comes cannot leak the timer into later tests.
inline void answerModal(const std::function<void(QWidget *)> &answer)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    const QDeadlineTimer deadline(10000);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, deadline] {
        QWidget *w = QApplication::activeModalWidget();
        if (!w && !deadline.hasExpired())
            return;
        timer->stop();
        timer->deleteLater();
        if (w)
            answer(w);
    });
    timer->start();
}
