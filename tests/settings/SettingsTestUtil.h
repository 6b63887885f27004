#pragma once
// Helpers for the settings tests: the INI file read as plain text, answering modal dialogs.

#include <functional>
#include <QApplication>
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

// The section names of the file in the order they stand.
inline QStringList sectionOrder(const QString &path)
{
    QStringList out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n')) {
        const QString l = line.trimmed();
        if (l.startsWith(u'[') && l.endsWith(u']'))
            out.append(l.mid(1, l.size() - 2));
    }
    return out;
}

inline QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeTextFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text);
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
