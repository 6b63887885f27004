#pragma once
// JPEGs that declare far more pixels than their few bytes hold, as an attacker makes them: a
// decoder that trusts the header reserves memory for every declared pixel.

#include <QByteArray>
#include <QSize>

// A small JPEG of one grey, baseline or progressive.
QByteArray smallJpeg(QSize size, bool progressive);
// jpeg with its first frame header at or after from declaring size instead; empty when there is
// none there.
QByteArray withDeclaredSize(QByteArray jpeg, QSize size, qsizetype from = 0);
// Where a JPEG embedded in file (a preview in its metadata) starts; -1 when none.
qsizetype embeddedJpegAt(const QByteArray &file);
