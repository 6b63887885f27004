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
