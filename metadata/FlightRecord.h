#pragma once
// The flight-record subtitle file (.SRT) beside each video: which file it is, and the first
// position it records.

#include <QHash>
#include <QString>
#include <QStringList>

// The part of a file name before its extension (from the last "." on); the whole name when it
// has none. A video and its flight record share it.
QString fileStem(const QString &fileName);

// The flight record beside a video: same folder and stem, extension ".SRT", or ".srt" when only
// that exists (names are case-sensitive here, unlike on the cards' home system). The ".SRT"
// path when there is neither.
QString sidecarPath(const QString &videoPath);

// The flight records among the names of one folder's files: stem -> file name, ".SRT" before
// ".srt", as sidecarPath chooses. For callers that list a folder once instead of asking per file.
QHash<QString, QString> sidecarsByStem(const QStringList &names);

// The first position of a flight record: the text between the first "(" and ")" of its fourth
// line, first two ","-pieces as written. kNoPosition when there is none.
QString readSrtPosition(const QString &path);
