#pragma once
// What the user asked for on the command line.

#include <QJsonObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>

enum class Padding
{
    Random,
    Zeros,
    Sparse
};

// How a video's flight record is written: the described blocks of one second, the bracketed
// key-value entries of one video frame each, or the compact one-line form; Mixed takes them in
// turn, clip by clip.
enum class RecordForm
{
    Legacy,
    Bracketed,
    Compact,
    Mixed
};

// The record's bytes: CR LF (as before), LF, a UTF-8 byte-order mark with CR LF, UTF-16 (little
// endian, byte-order mark, CR LF), or these in turn.
enum class RecordText
{
    Crlf,
    Lf,
    Bom,
    Utf16,
    Mixed
};

// Where the record lies: beside the clip (.SRT), also inside it (a subtitle stream), only
// inside it, or these in turn.
enum class RecordPlace
{
    Sidecar,
    Both,
    Inside,
    Mixed
};

struct CardOptions
{
    QString out;
    QString manifest;
    int photos = 100;
    int videos = 10;
    int broken = 0;
    int burst = 0;
    uint64_t seed = 1;
    bool mixedHemispheres = true;
    bool hidden = true;

    // Photos.
    QSize photoSize{64, 48};
    bool noise = false;
    int quality = 95;
    int previewPx = 0; // 0: no embedded preview
    double previewFraction = 1.0;

    // Videos and their flight records.
    qint64 videoBytes = 0; // 0: as encoded
    Padding padding = Padding::Random;
    int clipSeconds = 2;
    QSize clipSize{160, 120};
    int clipFps = 25;
    QString clipCodec = QStringLiteral("h264");
    bool clipCodecGiven = false;
    bool clipAudio = false;
    bool clipFaststart = false;
    bool stubVideos = false;
    int srtSeconds = 0;        // 0: as long as the clip
    int clipBitrate = 0;       // Mbit/s; 0: the encoder's own choice (small clips)
    QString clipPreset;        // empty: the codec's default here
    int clipEncodeSeconds = 0; // >0: encode that much and repeat it to the clip's length
    RecordForm recordForm = RecordForm::Legacy;
    bool recordVariants = false; // each form's variants in turn
    RecordText recordText = RecordText::Crlf;
    RecordPlace recordPlace = RecordPlace::Sidecar;
    int recordNoFix = 0;      // leading seconds at 0,0, before the satellite fix
    bool copiedTimes = false; // videos' file times those of a later copy, not of the recording

    int jobs = 0; // 0: one per processor
    bool quiet = false;

    // The options as they shape the card, for the manifest (no paths).
    QJsonObject toJson() const;
    // The embedded preview: previewPx on the photo's long side, the other side in proportion.
    QSize previewSize() const;
};

enum class ParseOutcome
{
    Run,
    Help,
    Error
};

// Reads the arguments (program name first). On Help, text holds the help; on Error, the reason.
ParseOutcome parseCardOptions(const QStringList &arguments, CardOptions &options, QString &text);
