/*
 * Turns the make-card command line into a CardOptions and reports Run, Help or Error, with a
 * message in text. parseCardOptions declares every option on a QCommandLineParser, then checks
 * each given value in a fixed order through small lambdas that share an ok flag. The first
 * failure's message is kept and later checks are skipped. Values that a check depends on are read
 * first: the photo size before the preview bound, the clip length before the records' default
 * length. toJson writes the options back for the manifest, using the same name tables the parser
 * accepts.
 */
#include "CardOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>
#include <QThread>

#include <limits>

namespace {

const char *const kDescription =
    "Writes a synthetic camera memory card (photos, videos, flight-record .SRT files) and a JSON\n"
    "manifest of what a folder scan of it should find. The same seed and options give the\n"
    "same card (the video encoder's own output aside). See tools/make-card/README.md.";

// Every value other than Zeros and Sparse, Random included, is named "random".
const char *paddingName(Padding p)
{
    switch (p) {
    case Padding::Zeros:
        return "zeros";
    case Padding::Sparse:
        return "sparse";
    case Padding::Random:
        break;
    }
    return "random";
}

// Enum values index these tables both ways: named() stores a match's index as the enum and toJson
// reads the name at the enum's value, so each table's order has to follow its enum.
const char *const kFormNames[] = {"legacy", "bracketed", "compact", "mixed"};
const char *const kTextNames[] = {"crlf", "lf", "bom", "utf16", "mixed"};
const char *const kPlaceNames[] = {"srt", "both", "inside", "mixed"};
const char *const kCodecs[] = {"h264", "hevc", "hevc10", "mpeg4", "mjpeg"};

// One of names, by its index; false when the text is none of them.
template <size_t N> bool pickName(const QString &text, const char *const (&names)[N], int &index)
{
    // Exact, case-sensitive comparison: "hevc" gives 1 and "Hevc" fails; index is left unchanged
    // when nothing matches.
    for (size_t i = 0; i < N; ++i) {
        if (text == QLatin1String(names[i])) {
            index = int(i);
            return true;
        }
    }
    return false;
}

template <size_t N> QString joinNames(const char *const (&names)[N])
{
    // Lists a table for error messages, for example "h264, hevc, hevc10, mpeg4, mjpeg".
    QStringList out;
    for (const char *n : names)
        out << QString::fromLatin1(n);
    return out.join(QStringLiteral(", "));
}

bool parseSize(const QString &text, QSize &size)
{
    // One to five digits a side, joined by x or X, after trimming: " 64x48 " passes, while "64*48"
    // and "-1x5" fail. The caller checks the ranges.
    static const QRegularExpression re(QStringLiteral("^(\\d{1,5})[xX](\\d{1,5})$"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    return true;
}

} // namespace

QJsonObject CardOptions::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("photos"), photos);
    o.insert(QStringLiteral("videos"), videos);
    o.insert(QStringLiteral("broken"), broken);
    o.insert(QStringLiteral("burst"), burst);
    // Seeds above 2^53 do not survive a JSON number.
    o.insert(QStringLiteral("seed"), QString::number(seed));
    o.insert(QStringLiteral("hemisphere"),
             mixedHemispheres ? QStringLiteral("mixed") : QStringLiteral("north"));
    o.insert(QStringLiteral("hidden"), hidden);
    o.insert(QStringLiteral("photo_size"),
             QStringLiteral("%1x%2").arg(photoSize.width()).arg(photoSize.height()));
    o.insert(QStringLiteral("noise"), noise);
    o.insert(QStringLiteral("quality"), quality);
    o.insert(QStringLiteral("preview"), previewPx);
    o.insert(QStringLiteral("preview_fraction"), previewFraction);
    // Stored as a double, which is exact only up to 2^53 bytes.
    o.insert(QStringLiteral("video_bytes"), double(videoBytes));
    o.insert(QStringLiteral("padding"), QString::fromLatin1(paddingName(padding)));
    o.insert(QStringLiteral("clip_seconds"), clipSeconds);
    o.insert(QStringLiteral("clip_size"),
             QStringLiteral("%1x%2").arg(clipSize.width()).arg(clipSize.height()));
    o.insert(QStringLiteral("clip_fps"), clipFps);
    o.insert(QStringLiteral("clip_codec"), clipCodec);
    o.insert(QStringLiteral("clip_audio"), clipAudio);
    o.insert(QStringLiteral("clip_faststart"), clipFaststart);
    o.insert(QStringLiteral("stub_videos"), stubVideos);
    o.insert(QStringLiteral("srt_seconds"), srtSeconds);
    o.insert(QStringLiteral("clip_bitrate"), clipBitrate);
    o.insert(QStringLiteral("clip_preset"), clipPreset);
    o.insert(QStringLiteral("clip_encode_seconds"), clipEncodeSeconds);
    // The inverse of named() in parseCardOptions: the enum's value picks its name from the table.
    o.insert(QStringLiteral("record_form"), QString::fromLatin1(kFormNames[int(recordForm)]));
    o.insert(QStringLiteral("record_variants"), recordVariants);
    o.insert(QStringLiteral("record_text"), QString::fromLatin1(kTextNames[int(recordText)]));
    o.insert(QStringLiteral("record_place"), QString::fromLatin1(kPlaceNames[int(recordPlace)]));
    o.insert(QStringLiteral("record_no_fix"), recordNoFix);
    o.insert(QStringLiteral("copied_times"), copiedTimes);
    return o;
}

QSize CardOptions::previewSize() const
{
    // Scales the long side to previewPx and the short side in proportion, rounding to nearest, in
    // 64-bit arithmetic because a 65500 side times a 65500 preview overflows int. A 64x48 photo
    // with 32 gives (48*32+32)/64 = 1568/64 = 24, so 32x24; a 100x3 photo with 10 gives 80/100 =
    // 0, raised to 1.
    const int w = photoSize.width();
    const int h = photoSize.height();
    if (w >= h)
        return {previewPx, std::max(1, int((qint64(h) * previewPx + w / 2) / w))};
    return {std::max(1, int((qint64(w) * previewPx + h / 2) / h)), previewPx};
}

ParseOutcome parseCardOptions(const QStringList &arguments, CardOptions &o, QString &text)
{
    QCommandLineParser p;
    p.setApplicationDescription(QString::fromLatin1(kDescription));
    // In this mode "-out DIR" reads as "--out DIR", and "-h" still names the help option.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    p.addOption(help);

    // valued makes an option that takes a value shown as the given placeholder; flag makes one
    // without. Both register it and return it for later isSet and value calls.
    const auto valued = [&p](const char *name, const char *value, const char *what) {
        QCommandLineOption opt(QString::fromLatin1(name), QString::fromUtf8(what),
                               QString::fromLatin1(value));
        p.addOption(opt);
        return opt;
    };
    const auto flag = [&p](const char *name, const char *what) {
        QCommandLineOption opt(QString::fromLatin1(name), QString::fromUtf8(what));
        p.addOption(opt);
        return opt;
    };
    const QCommandLineOption out = valued("out", "DIR", "Card root to create (missing or empty).");
    const QCommandLineOption manifest =
        valued("manifest", "FILE", "Manifest to write (default: DIR.manifest.json beside DIR).");
    const QCommandLineOption photos = valued("photos", "N", "Normal photos (default 100).");
    const QCommandLineOption videos =
        valued("videos", "N", "Normal videos, each with an .SRT (default 10).");
    const QCommandLineOption broken =
        valued("broken", "N", "Damaged or unusual files, cycling through 11 cases (default 0).");
    const QCommandLineOption burst =
        valued("burst", "N", "Groups of 3 photos shot in one second (default 0).");
    const QCommandLineOption seed = valued("seed", "S", "Random seed (default 1).");
    const QCommandLineOption hemisphere = valued(
        "hemisphere", "H", "mixed: southern and western positions too (default); north: N/E.");
    const QCommandLineOption hidden = flag("hidden", "Write DCIM/.hidden (the default).");
    const QCommandLineOption noHidden = flag("no-hidden", "Leave DCIM/.hidden out.");
    const QCommandLineOption photoSize =
        valued("photo-size", "WxH", "Photo size in pixels (default 64x48).");
    const QCommandLineOption noise =
        flag("noise", "Colour photos of high-entropy content, sized like real photos.");
    const QCommandLineOption quality = valued("quality", "Q", "JPEG quality 1-100 (default 95).");
    const QCommandLineOption preview =
        valued("preview", "PX",
               "Embed an Exif preview JPEG of PX pixels on its long side (default: none).");
    const QCommandLineOption previewFraction =
        valued("preview-fraction", "F", "Share of photos that get the preview, 0-1 (default 1).");
    const QCommandLineOption videoBytes =
        valued("video-bytes", "B", "Pad every video to exactly B bytes (default 0: as encoded).");
    const QCommandLineOption padding =
        valued("padding", "KIND", "random (default, incompressible), zeros, or sparse (a hole).");
    const QCommandLineOption clipSeconds =
        valued("clip-seconds", "S", "Length of the clips in seconds (default 2).");
    const QCommandLineOption clipSize =
        valued("clip-size", "WxH", "Clip picture size, even numbers (default 160x120).");
    const QCommandLineOption clipFps = valued("clip-fps", "F", "Clip frame rate (default 25).");
    const QCommandLineOption clipCodec =
        valued("clip-codec", "C", "h264 (default), hevc, hevc10 (10-bit), mpeg4 or mjpeg.");
    const QCommandLineOption clipBitrate =
        valued("clip-bitrate", "M",
               "Camera-like clips of M Mbit/s (sensor noise, B-frames; default 0: small clips).");
    const QCommandLineOption clipPreset =
        valued("clip-preset", "P", "x264/x265 preset (default ultrafast).");
    const QCommandLineOption clipEncodeSeconds = valued(
        "clip-encode-seconds", "S",
        "Encode only S seconds and repeat them to the clip's length (default: encode it all).");
    const QCommandLineOption recordForm = valued(
        "record-form", "F", "Flight-record form: legacy (default), bracketed, compact or mixed.");
    const QCommandLineOption recordVariants =
        flag("record-variants", "Each record form's variants in turn.");
    const QCommandLineOption recordText =
        valued("record-text", "T", "Record bytes: crlf (default), lf, bom, utf16 or mixed.");
    const QCommandLineOption recordPlace = valued(
        "record-place", "P",
        "Record beside the clip (srt, default), inside it too (both), only inside, or mixed.");
    const QCommandLineOption recordNoFix =
        valued("record-no-fix", "K", "The first K seconds of each record at 0,0 (default 0).");
    const QCommandLineOption copiedTimes =
        flag("copied-times", "Videos and records carry the time of a later copy, not their own.");
    const QCommandLineOption clipAudio = flag("clip-audio", "Give the clips a sine audio track.");
    const QCommandLineOption clipFaststart =
        flag("clip-faststart", "Put the clips' index before their data.");
    const QCommandLineOption stubVideos =
        flag("stub-videos", "Write header-only stub videos even when ffmpeg is installed.");
    const QCommandLineOption srtSeconds =
        valued("srt-seconds", "K", "Blocks (seconds) per .SRT file (default: the clip's length).");
    const QCommandLineOption jobs =
        valued("jobs", "N", "Threads that make photos (default: one per processor).");
    const QCommandLineOption quiet = flag("quiet", "Print nothing on success.");

    // Unknown options and missing values fail here with the parser's own message.
    if (!p.parse(arguments)) {
        text = p.errorText();
        return ParseOutcome::Error;
    }
    if (p.isSet(help)) {
        text = p.helpText();
        return ParseOutcome::Help;
    }
    // Stray words are refused rather than ignored, so "--photos 5 6" fails on "6".
    if (!p.positionalArguments().isEmpty()) {
        text = QStringLiteral("unexpected argument: ") + p.positionalArguments().first();
        return ParseOutcome::Error;
    }

    bool ok = true;
    // Does nothing once an earlier check has failed or when the option is absent, which leaves the
    // field's default. The value is trimmed, read as qint64 and bounded to [lo, hi] before the
    // cast, so the cast into the field's type cannot wrap: "--quality 0" and "--quality abc" both
    // get the range message.
    const auto integer = [&](const QCommandLineOption &opt, qint64 lo, qint64 hi, auto &target) {
        if (!ok || !p.isSet(opt))
            return;
        bool good = false;
        const qint64 v = p.value(opt).trimmed().toLongLong(&good);
        if (!good || v < lo || v > hi) {
            text = QStringLiteral("--%1 wants a whole number from %2 to %3, not \"%4\"")
                       .arg(opt.names().first())
                       .arg(lo)
                       .arg(hi)
                       .arg(p.value(opt));
            ok = false;
            return;
        }
        target = static_cast<std::remove_reference_t<decltype(target)>>(v);
    };
    const auto size = [&](const QCommandLineOption &opt, int lo, int hi, QSize &target) {
        if (!ok || !p.isSet(opt))
            return;
        QSize s;
        // Both sides have to lie in [lo, hi]: "0x48" fails for photos, where lo is 1.
        if (!parseSize(p.value(opt), s) || s.width() < lo || s.height() < lo || s.width() > hi ||
            s.height() > hi) {
            text = QStringLiteral("--%1 wants WxH with sides from %2 to %3, not \"%4\"")
                       .arg(opt.names().first())
                       .arg(lo)
                       .arg(hi)
                       .arg(p.value(opt));
            ok = false;
            return;
        }
        target = s;
    };

    // A blank value counts as absent; this failure returns at once, unlike the later checks.
    if (!p.isSet(out) || p.value(out).trimmed().isEmpty()) {
        text = QStringLiteral("--out DIR is required");
        return ParseOutcome::Error;
    }
    // Native separators become '/' and cleanPath drops a trailing one, so "card/" gives "card" and
    // the default manifest "card.manifest.json" beside it.
    o.out = QDir::cleanPath(QDir::fromNativeSeparators(p.value(out)));
    o.manifest = p.isSet(manifest) ? p.value(manifest) : o.out + QStringLiteral(".manifest.json");

    // Each count is capped at one million files.
    constexpr qint64 kManyFiles = 1000000;
    integer(photos, 0, kManyFiles, o.photos);
    integer(videos, 0, kManyFiles, o.videos);
    integer(broken, 0, kManyFiles, o.broken);
    integer(burst, 0, kManyFiles, o.burst);
    if (ok && p.isSet(seed)) {
        bool good = false;
        // Any unsigned 64-bit number is accepted, with no other bound.
        o.seed = p.value(seed).trimmed().toULongLong(&good);
        if (!good) {
            text = QStringLiteral("--seed wants a whole number, not \"%1\"").arg(p.value(seed));
            ok = false;
        }
    }
    if (ok && p.isSet(hemisphere)) {
        const QString h = p.value(hemisphere);
        if (h != QLatin1String("mixed") && h != QLatin1String("north")) {
            text = QStringLiteral("--hemisphere is mixed or north, not \"%1\"").arg(h);
            ok = false;
        }
        o.mixedHemispheres = h == QLatin1String("mixed");
    }
    if (ok && p.isSet(hidden) && p.isSet(noHidden)) {
        text = QStringLiteral("--hidden and --no-hidden contradict each other");
        ok = false;
    }
    // --no-hidden alone decides the value; --hidden only takes part in the clash check above,
    // since writing the file is already the default.
    o.hidden = !p.isSet(noHidden);

    // JPEG's own limit on a side.
    size(photoSize, 1, 65500, o.photoSize);
    o.noise = p.isSet(noise);
    integer(quality, 1, 100, o.quality);
    integer(preview, 0, 65500, o.previewPx);
    if (ok && p.isSet(previewFraction)) {
        bool good = false;
        o.previewFraction = p.value(previewFraction).toDouble(&good);
        // The negated comparison also rejects NaN, which fails both bounds.
        if (!good || !(o.previewFraction >= 0.0 && o.previewFraction <= 1.0)) {
            text = QStringLiteral("--preview-fraction wants a number from 0 to 1");
            ok = false;
        }
    }
    // Compares against the photo's long side as parsed or left at its default: with 64x48,
    // "--preview 64" passes and 65 fails.
    if (ok && o.previewPx > std::max(o.photoSize.width(), o.photoSize.height())) {
        text = QStringLiteral("--preview %1 is larger than the photos").arg(o.previewPx);
        ok = false;
    }

    // Any length from 0 up to half of qint64's range.
    integer(videoBytes, 0, std::numeric_limits<qint64>::max() / 2, o.videoBytes);
    if (ok && p.isSet(padding)) {
        const QString k = p.value(padding);
        if (k == QLatin1String("random"))
            o.padding = Padding::Random;
        else if (k == QLatin1String("zeros"))
            o.padding = Padding::Zeros;
        else if (k == QLatin1String("sparse"))
            o.padding = Padding::Sparse;
        else {
            text = QStringLiteral("--padding is random, zeros or sparse, not \"%1\"").arg(k);
            ok = false;
        }
    }
    integer(clipSeconds, 1, 3600, o.clipSeconds);
    size(clipSize, 16, 8192, o.clipSize);
    // Checks the clip size as it stands, whether given or kept from its default.
    if (ok && (o.clipSize.width() % 2 || o.clipSize.height() % 2)) {
        // 4:2:0 chroma needs even sides.
        text = QStringLiteral("--clip-size wants even sides");
        ok = false;
    }
    integer(clipFps, 1, 240, o.clipFps);
    if (ok && p.isSet(clipCodec)) {
        o.clipCodec = p.value(clipCodec);
        // Records that the codec was chosen on the command line, apart from its text.
        o.clipCodecGiven = true;
        int index = 0;
        if (!pickName(o.clipCodec, kCodecs, index)) {
            text = QStringLiteral("--clip-codec is one of %1, not \"%2\"")
                       .arg(joinNames(kCodecs), o.clipCodec);
            ok = false;
        }
    }
    integer(clipBitrate, 0, 1000, o.clipBitrate);
    integer(clipEncodeSeconds, 1, 3600, o.clipEncodeSeconds);
    if (ok && p.isSet(clipPreset)) {
        // One to twenty lower-case letters: "ultrafast" passes, "very-fast" does not.
        static const QRegularExpression word(QStringLiteral("^[a-z]{1,20}$"));
        o.clipPreset = p.value(clipPreset);
        // Handed to ffmpeg as one argument; a plain word all the same.
        if (!word.match(o.clipPreset).hasMatch()) {
            text =
                QStringLiteral("--clip-preset wants a preset name, not \"%1\"").arg(o.clipPreset);
            ok = false;
        }
    }
    // Like integer but by name: the index of the matching table entry is cast to the field's enum,
    // and an unknown word gets a message listing the allowed names.
    const auto named = [&](const QCommandLineOption &opt, const auto &names, auto &target) {
        if (!ok || !p.isSet(opt))
            return;
        int index = 0;
        if (!pickName(p.value(opt), names, index)) {
            text = QStringLiteral("--%1 is one of %2, not \"%3\"")
                       .arg(opt.names().first(), joinNames(names), p.value(opt));
            ok = false;
            return;
        }
        target = static_cast<std::remove_reference_t<decltype(target)>>(index);
    };
    named(recordForm, kFormNames, o.recordForm);
    // Plain flags are read whatever ok holds; the outcome still reports Error when any check
    // failed.
    o.recordVariants = p.isSet(recordVariants);
    named(recordText, kTextNames, o.recordText);
    named(recordPlace, kPlaceNames, o.recordPlace);
    integer(recordNoFix, 0, 86400, o.recordNoFix);
    o.copiedTimes = p.isSet(copiedTimes);
    o.clipAudio = p.isSet(clipAudio);
    o.clipFaststart = p.isSet(clipFaststart);
    o.stubVideos = p.isSet(stubVideos);
    integer(srtSeconds, 1, 86400, o.srtSeconds);
    // The option accepts only 1 to 86400, so a field still 0 here was not given, and each record
    // then spans the clip: with "--clip-seconds 5" and no --srt-seconds, 5 blocks.
    if (o.srtSeconds == 0)
        o.srtSeconds = o.clipSeconds;
    integer(jobs, 1, 256, o.jobs);
    // In the same way, 0 means no --jobs: it is replaced by the processor count, kept at least 1.
    if (o.jobs == 0)
        o.jobs = std::max(1, QThread::idealThreadCount());
    o.quiet = p.isSet(quiet);
    // text holds the first failure's message whenever this returns Error.
    return ok ? ParseOutcome::Run : ParseOutcome::Error;
}
