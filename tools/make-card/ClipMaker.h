#pragma once
// Videos: one real clip per container, made with the ffmpeg program, or a header-only stub
// without it.

#include "CardOptions.h"

#include <QByteArray>
#include <QString>

struct Clip
{
    QByteArray bytes;
    bool stub = false;
};

// kind: ".MOV" or ".MP4". A stub when ffmpeg is not installed or options.stubVideos is set (a
// note says why); an error when ffmpeg is there but fails with codec options the user chose.
bool makeClip(const QString &kind, const CardOptions &options, Clip &clip, QString &note,
              QString &error);

// The clip again with the flight record (SubRip text, UTF-8) as its subtitle stream (mov_text),
// remuxed by ffmpeg without coding the pictures again.
bool embedRecord(const QByteArray &clip, const QString &kind, const QByteArray &record,
                 const CardOptions &options, QByteArray &out, QString &error);
