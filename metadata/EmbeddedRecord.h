#pragma once
// The flight record some aircraft write inside the clip, as a subtitle stream: its events as
// text with their times. FFmpeg stays inside.

#include <QString>

#include <atomic>
#include <functional>

// One subtitle event: where it starts and ends in the clip (milliseconds; end -1 when the stream
// does not say) and its text.
struct SubtitleEvent
{
    qint64 startMs = 0;
    qint64 endMs = -1;
    QString text;
};

// Hands the events of the clip's first text subtitle stream to sink in stream order, until sink
// returns false, goOn turns false or maxTextBytes of text were read. False when the clip is no
// regular file, cannot be read or holds no such stream. *cut is set when the byte bound ended it.
bool readEmbeddedSubtitles(const QString &clipPath,
                           const std::function<bool(const SubtitleEvent &)> &sink,
                           const std::atomic<bool> *goOn = nullptr, qint64 maxTextBytes = -1,
                           bool *cut = nullptr);
