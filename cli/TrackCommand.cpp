// zorfile track: the flight tracks of clips as GPX and KML files, named as the export names the
// clips.

#include "cli/Cli.h"
#include "cli/CliSupport.h"
#include "cli/Commands_p.h"

#include "export/TrackFiles.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace cli {

// Clips are handled one at a time, with an interrupt check before each. A missing clip or an
// unwritten file marks the run as failed, but the loop goes on to the next clip. formats is a bit
// mask of kTrackGpx and kTrackKml.
int runTrack(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Writes the flight track of each CLIP (from its .SRT, else its own subtitle stream) as "
        "GPX 1.1 and KML 2.2 files named V-<time>.gpx/.kml, as the export names the clip. Times "
        "in the GPX are UTC, made from the aircraft's clock with this machine's time zone."_s);
    parser.addHelpOption();
    parser.addPositionalArgument(u"CLIP"_s, u"the videos (one or more)"_s, u"CLIP..."_s);
    parser.addOption({u"gpx"_s, u"write the GPX file (both when neither --gpx nor --kml)"_s});
    parser.addOption({u"kml"_s, u"write the KML file"_s});
    parser.addOption(
        {u"to"_s, u"the folder to write into (default: beside each clip)"_s, u"DIR"_s});
    parser.addOption({u"json"_s, u"one JSON object a line on stdout"_s});
    if (const std::optional<int> status = parseCommand(parser, args))
        return *status;
    const QStringList clips = parser.positionalArguments();
    if (clips.isEmpty())
        return usageError(parser, u"track"_s, u"需要至少一个视频文件"_s);
    // --to given with blank text is refused, rather than quietly falling back to beside each clip.
    if (parser.isSet(u"to"_s) && parser.value(u"to"_s).trimmed().isEmpty())
        return usageError(parser, u"track"_s, u"--to 需要一个文件夹"_s);
    // Example: --kml alone gives kTrackKml only; neither option gives both formats.
    int formats =
        (parser.isSet(u"gpx"_s) ? kTrackGpx : 0) | (parser.isSet(u"kml"_s) ? kTrackKml : 0);
    if (formats == 0)
        formats = kTrackGpx | kTrackKml;

    Output out(parser.isSet(u"json"_s));
    QString toDir;
    if (parser.isSet(u"to"_s)) {
        // Made absolute once, against the current directory, and checked to be a folder before any
        // clip is read.
        toDir = QFileInfo(parser.value(u"to"_s)).absoluteFilePath();
        if (!QFileInfo(toDir).isDir()) {
            out.error(u"(%1)不存在"_s.arg(parser.value(u"to"_s)));
            return kExitUsage;
        }
    }

    watchInterrupt();
    bool failed = false;
    for (const QString &clip : clips) {
        if (interrupted())
            return interruptedStatus();
        const QFileInfo fi(clip);
        QList<TrackFileOutcome> outcomes;
        // A clip that is not a file gets one made-up outcome with no path, so that the reporting
        // below treats it like any file that was not written.
        if (!fi.isFile()) {
            TrackFileOutcome o;
            o.clipPath = clip;
            o.reason = u"文件不存在"_s;
            outcomes.append(o);
        } else {
            const QString folder = toDir.isEmpty() ? fi.absolutePath() : toDir;
            outcomes = writeClipTrackFiles(fi.absoluteFilePath(), QString(), folder, formats);
        }
        for (const TrackFileOutcome &o : outcomes) {
            // There may be one outcome per file tried; once any outcome is unwritten, failed stays
            // true.
            failed = failed || !o.written;
            if (out.json()) {
                QJsonObject j{{u"clip"_s, clip},
                              {u"file"_s, o.path.isEmpty() ? QJsonValue() : QJsonValue(o.path)},
                              {u"written"_s, o.written}};
                if (!o.written)
                    j.insert(u"reason"_s, o.reason);
                out.object(j);
            } else if (o.written) {
                out.line(u"写出  "_s + o.path);
            } else {
                // The arrow and target path appear only when an outcome names a path.
                out.line(u"未写  %1%2  (%3)"_s.arg(
                    clip, o.path.isEmpty() ? QString() : u" -> "_s + o.path, o.reason));
            }
        }
    }
    return failed ? kExitSomeFailed : kExitOk;
}

} // namespace cli
