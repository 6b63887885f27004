// make-card, run as a program: its cards are read back with exiv2, Qt and ffprobe and compared
// with its manifest. The rules a scan applies are written out here on their own, so that a
// fault in the tool cannot hide behind the same fault in the code it serves.
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace {

// The text a position takes when there is none; srtPosition returns it on every failure, cellKey
// maps it to null, and the broken-case checks compare manifest positions against this exact
// string.
const QString kNone = QStringLiteral("0.0000,0.0000");
// Times in the manifest's "time" fields and keys use this layout, so a key is the file name
// followed directly by text in this form; localTime and the Exif reading both format with it.
const QString kTimeFormat = QStringLiteral("yyyy/MM/dd HH:mm:ss");

// exitCode stays -1 when the tool did not finish in time or did not exit normally, so no expected
// exit code (0, 1 or 2) can match by accident.
struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the tool whose path is built in as ZOR_MAKE_CARD with args, waits up to 240 s, and returns
// its exit code with stdout and stderr decoded in the local 8-bit encoding.
ToolRun runTool(const QStringList &args)
{
    QProcess proc;
    proc.start(QStringLiteral(ZOR_MAKE_CARD), args);
    ToolRun r;
    // waitForFinished also returns false when the program could not be started, so a missing
    // binary lands here too, with Qt's reason in err and out left empty.
    if (!proc.waitForFinished(240000)) {
        r.err = QStringLiteral("make-card did not finish: ") + proc.errorString();
        // Killing and then waiting again lets the process end before the QProcess is destroyed.
        proc.kill();
        proc.waitForFinished();
        return r;
    }
    // A crash gives -1 rather than whatever exit code Qt reports for it.
    r.exitCode = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    r.out = QString::fromLocal8Bit(proc.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(proc.readAllStandardError());
    return r;
}

// A card made by the tool: its root folder, the manifest's raw bytes (kept for the line layout
// check and for comparing seeds byte for byte), the parsed manifest, and its "files" entries in
// manifest order.
struct Card
{
    QString root;
    QByteArray manifestText;
    QJsonObject manifest;
    std::vector<QJsonObject> files;

    // Absolute path of an entry: the card root, a slash, then the entry's relative "path".
    QString path(const QJsonObject &f) const
    {
        return root + u'/' + f.value(QStringLiteral("path")).toString();
    }
    // The entries whose "case" is c, in manifest order; an empty vector when the case is absent.
    // Several tests rely on that order, such as the parity of gps_zero_den occurrences and the
    // member order inside each burst.
    std::vector<QJsonObject> ofCase(const char *c) const
    {
        std::vector<QJsonObject> out;
        for (const QJsonObject &f : files)
            if (f.value(QStringLiteral("case")).toString() == QLatin1String(c))
                out.push_back(f);
        return out;
    }
    // The entries whose "type" is t ("photo", "video" or "srt" in these tests), in manifest order.
    std::vector<QJsonObject> ofType(const char *t) const
    {
        std::vector<QJsonObject> out;
        for (const QJsonObject &f : files)
            if (f.value(QStringLiteral("type")).toString() == QLatin1String(t))
                out.push_back(f);
        return out;
    }
};

// Makes a card below dir; an empty string, or what went wrong.
QString makeCard(const QString &dir, const QStringList &options, Card &card)
{
    // The card goes into dir/card and the manifest beside it as dir/card.json, so the manifest is
    // never one of the files on the card; ManifestListsExactlyTheFilesOnDisk depends on that.
    card.root = dir + QStringLiteral("/card");
    const QString manifest = dir + QStringLiteral("/card.json");
    const ToolRun r =
        runTool(QStringList{"--out", card.root, "--manifest", manifest, "--quiet"} + options);
    // Any non-zero code fails here, including the -1 of a run that timed out or crashed; stderr is
    // passed on as the reason.
    if (r.exitCode != 0)
        return QStringLiteral("make-card failed (%1): %2").arg(r.exitCode).arg(r.err);
    QFile f(manifest);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("no manifest");
    card.manifestText = f.readAll();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(card.manifestText, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("manifest is no JSON: ") + error.errorString();
    // Entries are appended to card.files without clearing it, so each call needs a fresh Card.
    card.manifest = doc.object();
    for (const QJsonValue &v : card.manifest.value(QStringLiteral("files")).toArray())
        card.files.push_back(v.toObject());
    // An empty string means success; callers check it with isEmpty() or by comparing with
    // QString().
    return {};
}

// The last component of the entry's relative path; the manifest's "key" is this name followed by
// the time text.
QString fileName(const QJsonObject &f)
{
    return QFileInfo(f.value(QStringLiteral("path")).toString()).fileName();
}

// An unreadable file and an empty one both give an empty array here, so callers that need to tell
// them apart check existence first.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Seconds since the epoch, shown in the local time zone in kTimeFormat, the same form as the
// manifest's times.
QString localTime(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).toString(kTimeFormat);
}

// The last-write time truncated to whole seconds, which is what the manifest's "mtime" and the
// Exif time plus 2 s are compared with.
qint64 mtimeOf(const QString &path)
{
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

// What exiv2 reads from a photo.
struct ExifFacts
{
    // True when the Exif block holds at least one entry of any kind.
    bool any = false;
    // Absent, not empty, when the tag is missing; exif_no_dtd relies on Digitized being absent
    // while Original is present.
    std::optional<std::string> digitized;
    std::optional<std::string> original;
    // Each coordinate component as a numerator and denominator pair, as stored; empty when the tag
    // is missing.
    std::vector<std::pair<uint32_t, uint32_t>> lat, lon;
    // Hemisphere references as text, empty when the tag is missing.
    std::string latRef, lonRef;
    // True when any entry belongs to the GPSInfo group, even one without latitude or longitude.
    bool gpsBlock = false;
};

// Reads a photo's Exif with exiv2: text tags through their string form, rational tags component by
// component, and whether any GPSInfo entry exists.
ExifFacts readExif(const QString &path)
{
    ExifFacts facts;
    // encodeName gives the file-system encoding of the path, which is the form exiv2 opens.
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    const Exiv2::ExifData &exif = image->exifData();
    facts.any = !exif.empty();
    const auto text = [&](const char *key) -> std::optional<std::string> {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it == exif.end())
            return std::nullopt;
        return it->toString();
    };
    const auto rationals = [&](const char *key) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it != exif.end())
            for (long i = 0; i < it->count(); ++i) {
                const Exiv2::Rational r = it->toRational(i);
                out.emplace_back(uint32_t(r.first), uint32_t(r.second));
            }
        return out;
    };
    facts.digitized = text("Exif.Photo.DateTimeDigitized");
    facts.original = text("Exif.Photo.DateTimeOriginal");
    facts.lat = rationals("Exif.GPSInfo.GPSLatitude");
    facts.lon = rationals("Exif.GPSInfo.GPSLongitude");
    facts.latRef = text("Exif.GPSInfo.GPSLatitudeRef").value_or(std::string());
    facts.lonRef = text("Exif.GPSInfo.GPSLongitudeRef").value_or(std::string());
    // The GPSInfo check walks all entries, not only the two coordinate tags, so a GPS block
    // holding only a reference still counts.
    for (const Exiv2::Exifdatum &d : exif)
        facts.gpsBlock = facts.gpsBlock || d.groupName() == "GPSInfo";
    return facts;
}

// A scan's reading of a coordinate: n / d, 0 for d = 0; degrees + minutes / 60 + seconds / 3600.
double degrees(const std::vector<std::pair<uint32_t, uint32_t>> &r)
{
    // Example: {(51,1), (30,1), (3600,100)} gives 51 + 30/60 + 36/3600 = 51.51. Only the first
    // three pairs are used; missing ones count as 0, so an empty vector gives 0.
    double parts[3] = {0, 0, 0};
    for (size_t i = 0; i < std::min<size_t>(r.size(), 3); ++i)
        parts[i] = r[i].second == 0 ? 0.0 : double(r[i].first) / r[i].second;
    // With every denominator 0 both coordinates read 0, which fourDecimals turns into kNone's
    // text; this is how an all-zero gps_zero_den photo comes to have no position.
    return parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
}

// Rounds to four decimals and turns "-0.0000" into "0.0000", so a tiny negative value such as
// -0.00001 reads as the unsigned zero that kNone is made of.
QString fourDecimals(double v)
{
    const QString s = QString::number(v, 'f', 4);
    return s == QLatin1String("-0.0000") ? QStringLiteral("0.0000") : s;
}

// Whole degrees and whole minutes of longitude, then of latitude, truncated toward zero.
QJsonValue cellKey(const QJsonValue &position)
{
    // No position, a non-string value, or kNone all give null, which must then match a null cell
    // in the manifest.
    if (!position.isString() || position.toString() == kNone)
        return QJsonValue::Null;
    QString key;
    // Example: "12.5,-3.75" gives 12 and trunc(0.5 × 60) = 30, then -3 and trunc(-0.75 × 60) =
    // -45; the pieces are joined with no separator, giving "1230-3-45".
    for (const QString &part : position.toString().split(u',')) {
        const double x = part.toDouble();
        const double whole = std::trunc(x);
        key +=
            QString::number(qint64(whole)) + QString::number(qint64(std::trunc((x - whole) * 60)));
    }
    return key;
}

// Splits only at CRLF, as the card's records are written. A trailing CRLF leaves one empty last
// piece, which is dropped: "1\r\n2\r\n" gives ["1", "2"], while LF-only text stays a single line.
QStringList lines(const QByteArray &text)
{
    QStringList l = QString::fromUtf8(text).split(QStringLiteral("\r\n"));
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

// The first position of a flight record, by a scan's rule: the fourth line, trimmed; the text
// between the first "(" (not the first character) and the first ")", split at "," without
// empty pieces; two or more pieces give the first two as written.
QString srtPosition(const QString &path)
{
    // A missing sidecar has no position.
    if (!QFileInfo::exists(path))
        return kNone;
    const QStringList l = lines(readBytes(path));
    // A record of fewer than four lines has no fourth line to read, as in the srt_short case with
    // its three lines.
    if (l.size() < 4)
        return kNone;
    const QString line = l[3].trimmed();
    const qsizetype a = line.indexOf(u'(');
    const qsizetype b = line.indexOf(u')');
    // a < 1 covers both no "(" at all and a "(" as the first character; b <= a covers no ")" and a
    // ")" before the "(".
    if (a < 1 || b <= a)
        return kNone;
    // Example: "GPS(1.5,2.5,10)" has a = 3 and b = 14; the text between them, "1.5,2.5,10", splits
    // into three pieces, and the result is "1.5,2.5" as written, not rounded to four decimals.
    const QStringList pieces = line.mid(a + 1, b - a - 1).split(u',', Qt::SkipEmptyParts);
    return pieces.size() >= 2 ? pieces[0] + u',' + pieces[1] : kNone;
}

// Replaces everything from the last dot with ".SRT" in upper case, for example
// "DCIM/100MEDIA/X.MP4" becomes "DCIM/100MEDIA/X.SRT". A name without a dot keeps its whole text,
// because left() with -1 returns the whole string.
QString sidecarOf(const QString &videoPath)
{
    return videoPath.left(videoPath.lastIndexOf(u'.')) + QStringLiteral(".SRT");
}

// ok is true only when ffprobe exited with 0 and reported a duration above zero; json holds
// ffprobe's output as parsed.
struct Probe
{
    bool ok = false;
    QString error;
    QJsonObject json;

    // The first stream of the given codec type, or an empty object when there is none; the tests
    // use isEmpty() on it to mean "no audio" or "no subtitles".
    QJsonObject stream(const char *type) const
    {
        for (const QJsonValue &s : json.value(QStringLiteral("streams")).toArray())
            if (s.toObject().value(QStringLiteral("codec_type")).toString() == QLatin1String(type))
                return s.toObject();
        return {};
    }
    // ffprobe writes the duration as a string; a missing field reads as 0.
    double duration() const
    {
        return json.value(QStringLiteral("format"))
            .toObject()
            .value(QStringLiteral("duration"))
            .toString()
            .toDouble();
    }
};

// An empty string when ffprobe is not on the search path; the tests skip rather than fail in that
// case.
QString ffprobeProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
}

// Asks ffprobe only for the format and stream fields the tests read, as JSON, allowing up to 60 s.
Probe probe(const QString &path)
{
    Probe p;
    QProcess proc;
    proc.start(ffprobeProgram(),
               {"-v", "error", "-show_entries",
                "format=duration,bit_rate:stream=codec_type,codec_name,width,height,pix_fmt,"
                "has_b_frames,codec_tag_string",
                "-of", "json", path});
    // On a timeout or a non-zero exit, only the error text is filled in; json stays empty and ok
    // stays false.
    if (!proc.waitForFinished(60000) || proc.exitCode() != 0) {
        p.error = QString::fromLocal8Bit(proc.readAllStandardError());
        return p;
    }
    p.json = QJsonDocument::fromJson(proc.readAllStandardOutput()).object();
    p.ok = p.duration() > 0;
    return p;
}

// The unsigned big-endian value of the n bytes from offset at, most significant first; for example
// the bytes 00 00 01 00 give 256.
quint64 be(const QByteArray &b, int at, int n)
{
    quint64 v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | uchar(b[at + i]);
    return v;
}

// A top-level box: its four-character type, its offset from the start of the file, its size
// including the header, and a header of 8 bytes, or 16 when the 64-bit size field is used.
struct Box
{
    QByteArray type;
    qint64 offset = 0;
    qint64 size = 0;
    int header = 8;
};

// The top-level boxes of a movie file; the walk must end exactly at the end of the file.
std::vector<Box> topLevelBoxes(const QString &path, bool &endsExactly)
{
    // Walks boxes by their sizes from offset 0. endsExactly is true only when the last box ends
    // exactly at the file's size; for example boxes of 32 and 299968 bytes in a 300000-byte file.
    std::vector<Box> boxes;
    QFile f(path);
    endsExactly = false;
    if (!f.open(QIODevice::ReadOnly))
        return boxes;
    const qint64 size = f.size();
    qint64 at = 0;
    // A tail of fewer than 8 bytes ends the walk without counting as a box, and endsExactly is
    // then false because at stops short of size.
    while (at + 8 <= size) {
        f.seek(at);
        const QByteArray head = f.read(16);
        Box b{head.mid(4, 4), at, qint64(be(head, 0, 4)), 8};
        // A size of 1 means the 64-bit size in bytes 8 to 15 holds the real size; the check on 16
        // bytes read keeps a short tail from being taken as a large box.
        if (b.size == 1 && head.size() == 16) {
            b.size = qint64(be(head, 8, 8));
            b.header = 16;
        } else if (b.size == 0) {
            b.size = size - at;
        }
        // A size smaller than its own header cannot be walked; the boxes found so far are returned
        // and endsExactly stays false.
        if (b.size < b.header)
            return boxes;
        boxes.push_back(b);
        at += b.size;
    }
    endsExactly = at == size;
    return boxes;
}

// One card for the tests that only read: every kind of file, both hemispheres.
class MakeCardTest : public ::testing::Test
{
protected:
    // One card serves every read-only test in the suite: 60 photos, 8 videos, 22 damaged files, 2
    // bursts, seed 5 and four-second records. The error is kept rather than asserted, so each
    // test's SetUp fails with the tool's message.
    static void SetUpTestSuite()
    {
        // Both objects are allocated on the heap so the temporary folder lasts until
        // TearDownTestSuite, which deletes it and removes the card with it.
        s_dir = new QTemporaryDir;
        s_card = new Card;
        s_error = makeCard(s_dir->path(),
                           {"--photos", "60", "--videos", "8", "--broken", "22", "--burst", "2",
                            "--seed", "5", "--srt-seconds", "4"},
                           *s_card);
    }
    static void TearDownTestSuite()
    {
        delete s_card;
        delete s_dir;
        s_card = nullptr;
        s_dir = nullptr;
    }
    // Every test in the suite stops here when the card could not be made.
    void SetUp() override { ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString(); }

    static const Card &card() { return *s_card; }

    static QTemporaryDir *s_dir;
    static Card *s_card;
    static QString s_error;
};

QTemporaryDir *MakeCardTest::s_dir = nullptr;
Card *MakeCardTest::s_card = nullptr;
QString MakeCardTest::s_error;

TEST_F(MakeCardTest, ManifestListsExactlyTheFilesOnDisk)
{
    // The manifest is written with one file entry per line between an opening and a closing line,
    // so its line count is the entry count plus two.
    const Card &c = card();
    // One file a line between the opening and the closing line.
    const QList<QByteArray> textLines = c.manifestText.trimmed().split('\n');
    ASSERT_EQ(textLines.size(), qsizetype(c.files.size()) + 2);
    for (qsizetype i = 1; i + 1 < textLines.size(); ++i) {
        QByteArray line = textLines[i];
        // Every entry but the last ends with a comma, which must be removed before the line can
        // parse on its own.
        if (line.endsWith(','))
            line.chop(1);
        EXPECT_TRUE(QJsonDocument::fromJson(line).isObject()) << line.toStdString();
    }

    QSet<QString> onDisk;
    // QDir::Hidden makes the walk include hidden files and folders, so the files under
    // DCIM/.hidden are counted as on the disk too.
    QDirIterator it(c.root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        onDisk.insert(QDir(c.root).relativeFilePath(it.next()));
    QSet<QString> listedInManifest;
    qint64 bytes = 0;
    int photos = 0, videos = 0, listed = 0;
    QSet<QString> keys;
    for (const QJsonObject &f : c.files) {
        const QString rel = f.value(QStringLiteral("path")).toString();
        // A path listed twice would still collapse into one set member, so duplicates are reported
        // here before the sets are compared.
        EXPECT_FALSE(listedInManifest.contains(rel)) << "twice: " << rel.toStdString();
        listedInManifest.insert(rel);
        // JSON numbers come back as doubles; the byte count must equal the file's size on disk.
        EXPECT_EQ(qint64(f.value(QStringLiteral("bytes")).toDouble()), QFileInfo(c.path(f)).size())
            << rel.toStdString();
        bytes += QFileInfo(c.path(f)).size();
        const QString type = f.value(QStringLiteral("type")).toString();
        // The comparisons add 1 or 0, counting entries by type.
        photos += type == QLatin1String("photo");
        videos += type == QLatin1String("video");
        // Only listed entries contribute keys, so the set's size is the number of distinct keys a
        // scan would list.
        if (f.value(QStringLiteral("listed")).toBool()) {
            ++listed;
            keys.insert(f.value(QStringLiteral("key")).toString());
        }
    }
    // Equal sets mean no file on the card is left out of the manifest and no entry names a file
    // that does not exist.
    EXPECT_EQ(listedInManifest, onDisk);

    const QJsonObject s = c.manifest.value(QStringLiteral("summary")).toObject();
    EXPECT_EQ(s.value(QStringLiteral("files")).toInt(), int(c.files.size()));
    EXPECT_EQ(s.value(QStringLiteral("photos")).toInt(), photos);
    EXPECT_EQ(s.value(QStringLiteral("videos")).toInt(), videos);
    EXPECT_EQ(s.value(QStringLiteral("listed")).toInt(), listed);
    EXPECT_EQ(s.value(QStringLiteral("listed_unique_keys")).toInt(), keys.size());
    EXPECT_EQ(qint64(s.value(QStringLiteral("bytes")).toDouble()), bytes);
    EXPECT_EQ(c.manifest.value(QStringLiteral("options"))
                  .toObject()
                  .value(QStringLiteral("photos"))
                  .toInt(),
              60);
    // 60 photos, 8 videos, 2 bursts of 3, 22 damaged files, 3 hidden.
    EXPECT_EQ(photos + videos, 60 + 8 + 6 + 22 + 3);

    // Numbered folders of at most 999 media files, at least two of them.
    std::map<QString, int> perFolder;
    // Sidecars are left out, so the per-folder counts are of media files only.
    for (const QJsonObject &f : c.files)
        if (f.value(QStringLiteral("type")).toString() != QLatin1String("srt"))
            ++perFolder[QFileInfo(f.value(QStringLiteral("path")).toString()).path()];
    EXPECT_TRUE(perFolder.count(QStringLiteral("DCIM/100MEDIA")));
    EXPECT_TRUE(perFolder.count(QStringLiteral("DCIM/101MEDIA")));
    for (const auto &[folder, n] : perFolder)
        EXPECT_LE(n, 999) << folder.toStdString();
}

// The hidden folder must hold two photos and one clip by extension, and the manifest's "hidden"
// case must list those plus the clip's sidecar, none listed and none broken.
TEST_F(MakeCardTest, HiddenFolderHoldsFilesNoScanLists)
{
    const Card &c = card();
    QDir hidden(c.root + QStringLiteral("/DCIM/.hidden"));
    ASSERT_TRUE(hidden.exists());
    const QStringList names = hidden.entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(names
                  .filter(QRegularExpression(QStringLiteral("\\.JPG$"),
                                             QRegularExpression::CaseInsensitiveOption))
                  .size(),
              2);
    EXPECT_EQ(names
                  .filter(QRegularExpression(QStringLiteral("\\.(MOV|MP4)$"),
                                             QRegularExpression::CaseInsensitiveOption))
                  .size(),
              1);
    const std::vector<QJsonObject> inHidden = c.ofCase("hidden");
    EXPECT_EQ(inHidden.size(), 4u); // 2 photos, a video and its sidecar
    for (const QJsonObject &f : inHidden) {
        EXPECT_FALSE(f.value(QStringLiteral("listed")).toBool());
        EXPECT_FALSE(f.value(QStringLiteral("broken")).toBool());
    }
}

// Listed: not below a hidden folder, and a lower-cased extension a scan takes.
TEST_F(MakeCardTest, ListedFollowsTheScanRules)
{
    // The counters prove the card has both odd spellings: ".Jpg" files, which a scan takes, and
    // ".jpeg" files, which it does not.
    int mixedCase = 0, jpeg = 0;
    for (const QJsonObject &f : card().files) {
        const QString rel = f.value(QStringLiteral("path")).toString();
        const QString ext = QStringLiteral(".") + QFileInfo(rel).suffix().toLower();
        // Example: "DCIM/100MEDIA/A.Jpg" lower-cases to ".jpg" and is listed;
        // "DCIM/100MEDIA/B.jpeg" is not, because ".jpeg" is not one of the three extensions;
        // "DCIM/.hidden/C.JPG" is not, because its path contains "/.".
        const bool scanTakes = !rel.contains(QStringLiteral("/.")) &&
                               (ext == QLatin1String(".jpg") || ext == QLatin1String(".mov") ||
                                ext == QLatin1String(".mp4"));
        EXPECT_EQ(f.value(QStringLiteral("listed")).toBool(), scanTakes) << rel.toStdString();
        mixedCase += rel.endsWith(QLatin1String(".Jpg"));
        jpeg += rel.endsWith(QLatin1String(".jpeg"));
    }
    EXPECT_EQ(mixedCase, 2);
    EXPECT_EQ(jpeg, 2);
}

TEST_F(MakeCardTest, PhotoExifReadsBackToTheManifest)
{
    const Card &c = card();
    int south = 0, west = 0, northEast = 0, checked = 0;
    for (const QJsonObject &f : c.ofType("photo")) {
        const QString path = c.path(f);
        SCOPED_TRACE(path.toStdString());
        const ExifFacts e = readExif(path);
        const QString caseName = f.value(QStringLiteral("case")).toString();

        // Time: DateTimeDigitized, else the last-write time; the file is written 2 s after the
        // shot.
        QString time = localTime(mtimeOf(path));
        // Exif writes the time with colons in the date; it is turned into kTimeFormat before it is
        // compared with the manifest.
        if (e.digitized) {
            const QDateTime shot = QDateTime::fromString(QString::fromStdString(*e.digitized),
                                                         QStringLiteral("yyyy:MM:dd HH:mm:ss"));
            ASSERT_TRUE(shot.isValid());
            time = shot.toString(kTimeFormat);
            // The file's last-write time must be exactly two seconds after the shot.
            EXPECT_EQ(shot.addSecs(2).toSecsSinceEpoch(), mtimeOf(path));
        }
        EXPECT_EQ(f.value(QStringLiteral("time")).toString(), time);
        EXPECT_EQ(f.value(QStringLiteral("key")).toString(), fileName(f) + time);
        EXPECT_EQ(qint64(f.value(QStringLiteral("mtime")).toDouble()), mtimeOf(path));

        // Position: unsigned as the rationals stand, and signed by the hemisphere references.
        const double lon = degrees(e.lon);
        const double lat = degrees(e.lat);
        const bool hasGps = !e.lat.empty() || !e.lon.empty();
        EXPECT_EQ(f.value(QStringLiteral("position")).toString(),
                  hasGps ? fourDecimals(lon) + u',' + fourDecimals(lat) : kNone);
        // The references only set signs: "W" makes longitude negative and "S" makes latitude
        // negative; any other or missing reference keeps the value positive.
        const double sx = e.lonRef == "W" ? -1 : 1;
        const double sy = e.latRef == "S" ? -1 : 1;
        EXPECT_EQ(f.value(QStringLiteral("position_refs")).toString(),
                  hasGps ? fourDecimals(sx * lon) + u',' + fourDecimals(sy * lat) : kNone);
        // With k empty, "cell" is checked against the cell of "position"; the other two pairs are
        // "cell_signed" with "position_signed" and "cell_refs" with "position_refs".
        for (const char *k : {"", "_signed", "_refs"})
            EXPECT_EQ(f.value(QStringLiteral("cell") + QLatin1String(k)),
                      cellKey(f.value(QStringLiteral("position") + QLatin1String(k))))
                << k;

        // The manifest has a string here only where the rationals can be read; elsewhere the photo
        // must be gps_zero_den or have no GPS at all.
        const QJsonValue truePosition = f.value(QStringLiteral("position_signed"));
        if (truePosition.isString()) {
            // Where the rationals are sound, the true position is the one the references give.
            EXPECT_EQ(truePosition.toString(), f.value(QStringLiteral("position_refs")).toString());
            ++checked;
            south += e.latRef == "S";
            west += e.lonRef == "W";
            northEast += e.latRef == "N" && e.lonRef == "E";
        } else {
            EXPECT_TRUE(caseName == QLatin1String("gps_zero_den") || !hasGps)
                << caseName.toStdString();
        }
    }
    // These counts prove the card covers the southern, western and north-eastern hemispheres
    // across more than 50 readable positions.
    EXPECT_GT(checked, 50);
    EXPECT_GT(south, 0);
    EXPECT_GT(west, 0);
    EXPECT_GT(northEast, 0);
}

TEST_F(MakeCardTest, BrokenCasesAreWhatTheySay)
{
    const Card &c = card();
    // Each of these nine cases must appear on the card and every entry of it must be flagged
    // broken; the three cases below must never be flagged.
    const char *const damaged[] = {"no_exif",      "exif_no_gps",    "exif_no_dtd",
                                   "gps_zero_den", "truncated_jpeg", "srt_short",
                                   "srt_garbage",  "srt_missing",    "video_zero_bytes"};
    for (const char *name : damaged) {
        const std::vector<QJsonObject> all = c.ofCase(name);
        EXPECT_FALSE(all.empty()) << name;
        for (const QJsonObject &f : all)
            EXPECT_TRUE(f.value(QStringLiteral("broken")).toBool()) << name;
    }
    for (const char *name : {"ext_jpeg", "ext_mixed_case", "burst"})
        for (const QJsonObject &f : c.ofCase(name))
            EXPECT_FALSE(f.value(QStringLiteral("broken")).toBool()) << name;

    for (const QJsonObject &f : c.ofCase("no_exif")) {
        // A photo without Exif must still decode as an image.
        EXPECT_FALSE(readExif(c.path(f)).any);
        EXPECT_FALSE(QImage(c.path(f)).isNull());
    }
    for (const QJsonObject &f : c.ofCase("exif_no_gps")) {
        const ExifFacts e = readExif(c.path(f));
        EXPECT_TRUE(e.digitized.has_value());
        // gpsBlock is false only when no GPSInfo entry exists at all.
        EXPECT_FALSE(e.gpsBlock);
    }
    for (const QJsonObject &f : c.ofCase("exif_no_dtd")) {
        const ExifFacts e = readExif(c.path(f));
        EXPECT_FALSE(e.digitized.has_value());
        EXPECT_TRUE(e.original.has_value()); // only the tag a scan reads is missing
        EXPECT_EQ(f.value(QStringLiteral("time")).toString(), localTime(mtimeOf(c.path(f))));
    }
    // Odd occurrences lose some denominators, even ones all of them.
    const std::vector<QJsonObject> zeroDen = c.ofCase("gps_zero_den");
    ASSERT_EQ(zeroDen.size(), 2u);
    // Index 0 is the first occurrence, so even indexes are the odd occurrences counted from one.
    for (size_t i = 0; i < zeroDen.size(); ++i) {
        const ExifFacts e = readExif(c.path(zeroDen[i]));
        ASSERT_EQ(e.lat.size(), 3u);
        ASSERT_EQ(e.lon.size(), 3u);
        int zeros = 0;
        for (const auto &r : e.lat)
            zeros += r.second == 0;
        for (const auto &r : e.lon)
            zeros += r.second == 0;
        if (i % 2 == 0) {
            // Some zero denominators, but not all six, still give a position, just a wrong one,
            // because degrees() reads each zero-denominator part as 0.
            EXPECT_GT(zeros, 0);
            EXPECT_LT(zeros, 6);
        } else {
            // All six zero makes both coordinates 0, which reads as kNone, matching the manifest.
            EXPECT_EQ(zeros, 6);
            EXPECT_EQ(zeroDen[i].value(QStringLiteral("position")).toString(), kNone);
        }
    }
    for (const QJsonObject &f : c.ofCase("truncated_jpeg")) {
        const QByteArray bytes = readBytes(c.path(f));
        // A truncated photo must not end with the two closing bytes that every other photo on the
        // card must end with, as checked just below.
        EXPECT_FALSE(bytes.endsWith("\xFF\xD9"));
        EXPECT_TRUE(readExif(c.path(f)).digitized.has_value()); // the Exif block is whole
    }
    for (const QJsonObject &f : c.ofType("photo")) {
        if (f.value(QStringLiteral("case")).toString() != QLatin1String("truncated_jpeg")) {
            EXPECT_TRUE(readBytes(c.path(f)).endsWith("\xFF\xD9")) << c.path(f).toStdString();
        }
    }

    for (const QJsonObject &f : c.ofCase("srt_short")) {
        // A case's entries include the sidecar itself; only the video entries name a clip whose
        // sidecar is checked.
        if (f.value(QStringLiteral("type")).toString() != QLatin1String("video"))
            continue;
        // Three lines leave srtPosition no fourth line to read, so the position is kNone.
        EXPECT_EQ(lines(readBytes(sidecarOf(c.path(f)))).size(), 3);
        EXPECT_EQ(f.value(QStringLiteral("position")).toString(), kNone);
    }
    for (const QJsonObject &f : c.ofCase("srt_garbage")) {
        if (f.value(QStringLiteral("type")).toString() != QLatin1String("video"))
            continue;
        const QStringList l = lines(readBytes(sidecarOf(c.path(f))));
        ASSERT_GE(l.size(), 6);
        // The garbage keeps at least one parenthesis on the fourth line, so it is srtPosition's
        // parenthesis rules, not a missing line, that reject it.
        EXPECT_TRUE(l[3].contains(u'(') || l[3].contains(u')')) << l[3].toStdString();
        EXPECT_EQ(srtPosition(sidecarOf(c.path(f))), kNone) << l[3].toStdString();
        EXPECT_EQ(f.value(QStringLiteral("position")).toString(), kNone);
    }
    for (const QJsonObject &f : c.ofCase("srt_missing")) {
        // "srt" must be JSON null; a missing key would read as undefined, not null, and fail here.
        EXPECT_TRUE(f.value(QStringLiteral("srt")).isNull());
        EXPECT_FALSE(QFileInfo::exists(sidecarOf(c.path(f))));
        EXPECT_EQ(f.value(QStringLiteral("position")).toString(), kNone);
    }
    for (const QJsonObject &f : c.ofCase("video_zero_bytes")) {
        if (f.value(QStringLiteral("type")).toString() != QLatin1String("video"))
            continue;
        EXPECT_EQ(QFileInfo(c.path(f)).size(), 0);
        // An empty clip with a sound sidecar: the position comes from the sidecar alone.
        EXPECT_NE(srtPosition(sidecarOf(c.path(f))), kNone); // its sidecar is sound
        EXPECT_EQ(f.value(QStringLiteral("position")).toString(),
                  srtPosition(sidecarOf(c.path(f))));
    }
}

// The five ways of unusable parentheses, with 55 damaged files (each case five times).
TEST(MakeCardGarbage, FiveKindsOfUnusableParentheses)
{
    // No photos and no videos, so the card holds only damaged cases, with stub videos and no
    // hidden folder.
    QTemporaryDir tmp;
    Card c;
    const QString error = makeCard(
        tmp.path(),
        {"--photos", "0", "--videos", "0", "--broken", "55", "--stub-videos", "--no-hidden"}, c);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    QSet<QString> fourthLines;
    for (const QJsonObject &f : c.ofCase("srt_garbage")) {
        // Only the sidecar entries of the case are read; the video entries share the case name.
        if (f.value(QStringLiteral("type")).toString() != QLatin1String("srt"))
            continue;
        const QStringList l = lines(readBytes(c.path(f)));
        ASSERT_GE(l.size(), 4);
        EXPECT_EQ(srtPosition(c.path(f)), kNone) << l[3].toStdString();
        // The numbers aside, each kind reads differently.
        QString kind = l[3];
        // The numbers are removed so only each kind's shape is left. Example:
        // "GPS(12.3456,45.6789)" loses its number pair and becomes "GPS()".
        fourthLines.insert(
            kind.remove(QRegularExpression(QStringLiteral("[-0-9.]+,[-0-9.]+|[-0-9.]{4,}"))));
    }
    // Five distinct shapes remain, one for each way the parentheses can be unusable.
    EXPECT_EQ(fourthLines.size(), 5);
}

TEST_F(MakeCardTest, BurstsShareOneSecond)
{
    const Card &c = card();
    // Grouped by the manifest's "burst" number, each group in manifest order.
    std::map<int, std::vector<QJsonObject>> groups;
    for (const QJsonObject &f : c.ofCase("burst"))
        groups[f.value(QStringLiteral("burst")).toInt()].push_back(f);
    ASSERT_EQ(groups.size(), 2u);
    for (const auto &[g, photos] : groups) {
        ASSERT_EQ(photos.size(), 3u);
        const QString time = photos[0].value(QStringLiteral("time")).toString();
        for (const QJsonObject &f : photos) {
            EXPECT_EQ(f.value(QStringLiteral("time")).toString(), time);
            // The Exif time is the manifest time with its slashes turned into colons, so every
            // shot of a burst shares the same second.
            EXPECT_EQ(QString::fromStdString(readExif(c.path(f)).digitized.value_or("")),
                      QString(time).replace(u'/', u':'));
        }
        // One shot in two folders under one key; the next frame under its own name.
        EXPECT_EQ(fileName(photos[0]), fileName(photos[1]));
        EXPECT_TRUE(photos[0]
                        .value(QStringLiteral("path"))
                        .toString()
                        .startsWith(QLatin1String("DCIM/100MEDIA/")));
        EXPECT_TRUE(photos[1]
                        .value(QStringLiteral("path"))
                        .toString()
                        .startsWith(QLatin1String("DCIM/101MEDIA/")));
        EXPECT_EQ(photos[0].value(QStringLiteral("key")), photos[1].value(QStringLiteral("key")));
        EXPECT_TRUE(photos[2]
                        .value(QStringLiteral("path"))
                        .toString()
                        .startsWith(QLatin1String("DCIM/101MEDIA/")));
        EXPECT_NE(photos[2].value(QStringLiteral("key")), photos[0].value(QStringLiteral("key")));
    }
    // Each burst puts one shot in two folders under one key, so the listed files outnumber the
    // distinct keys by exactly one per burst, two in all.
    EXPECT_EQ(c.manifest.value(QStringLiteral("summary"))
                      .toObject()
                      .value(QStringLiteral("listed"))
                      .toInt() -
                  c.manifest.value(QStringLiteral("summary"))
                      .toObject()
                      .value(QStringLiteral("listed_unique_keys"))
                      .toInt(),
              2);
}

// Six-line blocks, one a second from the start of the recording, that ends at the file's time.
TEST_F(MakeCardTest, FlightRecordsHaveOneBlockPerSecond)
{
    const Card &c = card();
    int checked = 0;
    for (const QJsonObject &f : c.ofType("video")) {
        const QString video = c.path(f);
        SCOPED_TRACE(video.toStdString());
        // A video's time and key come from the clip's last-write time, not from its record.
        const qint64 end = mtimeOf(video);
        EXPECT_EQ(f.value(QStringLiteral("time")).toString(), localTime(end));
        EXPECT_EQ(f.value(QStringLiteral("key")).toString(), fileName(f) + localTime(end));
        const QJsonValue srt = f.value(QStringLiteral("srt"));
        // A clip without a sidecar has nothing more to check.
        if (srt.isNull())
            continue;
        const QString sidecar = c.root + u'/' + srt.toString();
        EXPECT_EQ(sidecar, sidecarOf(video));
        EXPECT_EQ(mtimeOf(sidecar), end);
        EXPECT_EQ(f.value(QStringLiteral("position")).toString(), srtPosition(sidecar));
        // The other broken videos are left out of the layout checks below; a zero-byte clip's
        // sidecar is whole, so it is still checked.
        if (f.value(QStringLiteral("broken")).toBool() &&
            f.value(QStringLiteral("case")).toString() != QLatin1String("video_zero_bytes"))
            continue;
        const QByteArray bytes = readBytes(sidecar);
        // Decoding the whole file flags any byte sequence that is not valid UTF-8.
        QStringDecoder utf8(QStringDecoder::Utf8);
        (void)utf8.decode(bytes);
        EXPECT_FALSE(utf8.hasError());
        const QStringList l = lines(bytes);
        // Four blocks of six lines each.
        ASSERT_EQ(l.size(), 4 * 6);   // --srt-seconds 4
        const qint64 start = end - 2; // the clips last 2 s
        // Block j numbers itself j + 1 and spans second j to second j + 1; for j = 2 its lines
        // start "3" and "00:00:02,000 --> 00:00:03,000". The HOME line ends with the local time of
        // second j, the fourth line starts "GPS(", and the sixth line is blank.
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(l[6 * j], QString::number(j + 1));
            EXPECT_EQ(l[6 * j + 1], QStringLiteral("00:00:%1,000 --> 00:00:%2,000")
                                        .arg(j, 2, 10, QLatin1Char('0'))
                                        .arg(j + 1, 2, 10, QLatin1Char('0')));
            EXPECT_TRUE(l[6 * j + 2].startsWith(QLatin1String("HOME(")));
            EXPECT_TRUE(l[6 * j + 2].endsWith(QDateTime::fromSecsSinceEpoch(start + j).toString(
                QStringLiteral(") yyyy.MM.dd HH:mm:ss"))))
                << l[6 * j + 2].toStdString();
            EXPECT_TRUE(l[6 * j + 3].startsWith(QLatin1String("GPS(")));
            EXPECT_TRUE(l[6 * j + 5].isEmpty());
        }
        // The aircraft moves, a little.
        EXPECT_NE(l[3].section(u')', 0, 0), l[21].section(u')', 0, 0));
        ++checked;
    }
    EXPECT_GT(checked, 5);
}

TEST_F(MakeCardTest, PhotosAreSmallGreyBaselineJpegsWithDistinctPixels)
{
    QSet<QByteArray> pixels;
    int n = 0;
    for (const QJsonObject &f : card().ofType("photo")) {
        // A truncated photo may not decode, so it is left out.
        if (f.value(QStringLiteral("case")).toString() == QLatin1String("truncated_jpeg"))
            continue;
        const QString path = card().path(f);
        QImageReader reader(path);
        const QImage img = reader.read();
        ASSERT_FALSE(img.isNull()) << path.toStdString() << reader.errorString().toStdString();
        EXPECT_EQ(img.size(), QSize(64, 48));
        EXPECT_TRUE(img.isGrayscale());
        const QByteArray bytes = readBytes(path);
        EXPECT_TRUE(bytes.contains("\xFF\xC0"));  // baseline frame
        EXPECT_FALSE(bytes.contains("\xFF\xC2")); // never progressive
        // The hash is of decoded pixels, not of file bytes, so two photos that only differ in
        // their metadata still count as the same picture.
        pixels.insert(QCryptographicHash::hash(
            QByteArray(reinterpret_cast<const char *>(img.constBits()), img.sizeInBytes()),
            QCryptographicHash::Md5));
        ++n;
    }
    // A burst's shot copied into a second folder is the same file; every other photo differs.
    EXPECT_EQ(pixels.size(), n - 2);
}

TEST_F(MakeCardTest, ClipsArePlayable)
{
    if (ffprobeProgram().isEmpty())
        GTEST_SKIP() << "ffprobe is not installed: the clips cannot be probed";
    const Card &c = card();
    int probed = 0;
    for (const QJsonObject &f : c.ofType("video")) {
        if (f.value(QStringLiteral("broken")).toBool())
            continue;
        // The first stub video skips the whole test, not just that clip.
        if (f.value(QStringLiteral("stub")).toBool())
            GTEST_SKIP() << "ffmpeg is not installed: the videos are stubs";
        const Probe p = probe(c.path(f));
        ASSERT_TRUE(p.ok) << c.path(f).toStdString() << p.error.toStdString();
        // Each sound clip must last about 2 s, be H.264 at 160 pixels wide, and carry no audio.
        EXPECT_NEAR(p.duration(), 2.0, 0.1);
        EXPECT_EQ(p.stream("video").value(QStringLiteral("codec_name")).toString(),
                  QStringLiteral("h264"));
        EXPECT_EQ(p.stream("video").value(QStringLiteral("width")).toInt(), 160);
        EXPECT_TRUE(p.stream("audio").isEmpty());
        ++probed;
    }
    EXPECT_GT(probed, 5);
}

TEST(MakeCardClips, OptionsShapeTheClipsAndTheirRecords)
{
    if (ffprobeProgram().isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    // One card per case: its options, the expected video codec, whether audio is present, the clip
    // length in seconds, and the number of six-line record blocks.
    struct Case
    {
        QStringList options;
        const char *codec;
        bool audio;
        int seconds;
        int blocks;
    };
    // The first case gives no --srt-seconds and expects one block per clip second (3); the second
    // expects five blocks for a 2-second clip.
    const Case cases[] = {
        {{"--clip-codec", "mjpeg", "--clip-audio", "--clip-size", "320x240", "--clip-seconds", "3",
          "--clip-fps", "10"},
         "mjpeg",
         true,
         3,
         3},
        {{"--clip-codec", "mpeg4", "--clip-size", "320x240", "--srt-seconds", "5",
          "--clip-faststart"},
         "mpeg4",
         false,
         2,
         5},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.options.join(u' ').toStdString());
        QTemporaryDir tmp;
        Card c;
        const QString error =
            makeCard(tmp.path(),
                     QStringList{"--photos", "0", "--videos", "2", "--no-hidden"} + k.options, c);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        for (const QJsonObject &f : c.ofType("video")) {
            const Probe p = probe(c.path(f));
            ASSERT_TRUE(p.ok) << p.error.toStdString();
            EXPECT_EQ(p.stream("video").value(QStringLiteral("codec_name")).toString(),
                      QLatin1String(k.codec));
            EXPECT_EQ(p.stream("video").value(QStringLiteral("width")).toInt(), 320);
            EXPECT_EQ(p.stream("video").value(QStringLiteral("height")).toInt(), 240);
            EXPECT_EQ(!p.stream("audio").isEmpty(), k.audio);
            EXPECT_NEAR(p.duration(), k.seconds, 0.1);
            EXPECT_EQ(lines(readBytes(sidecarOf(c.path(f)))).size(), 6 * k.blocks);
            bool exact = false;
            // A clip must be a walk of top-level boxes that ends exactly at the file's end.
            const std::vector<Box> boxes = topLevelBoxes(c.path(f), exact);
            EXPECT_TRUE(exact);
            const auto index = std::find_if(boxes.begin(), boxes.end(),
                                            [](const Box &b) { return b.type == "moov"; });
            const auto data = std::find_if(boxes.begin(), boxes.end(),
                                           [](const Box &b) { return b.type == "mdat"; });
            ASSERT_TRUE(index != boxes.end() && data != boxes.end());
            // The index box must come before the media data exactly when --clip-faststart was
            // given; the iterators compare positions in the file's box order.
            EXPECT_EQ(index < data, k.options.contains(QStringLiteral("--clip-faststart")));
        }
    }
}

// --video-bytes: a 'free' box as the last top-level box brings every video to exactly that size.
TEST(MakeCardPadding, VideosReachTheExactSizeAndStillProbe)
{
    struct Case
    {
        const char *padding;
        qint64 bytes;
        int boxHeader;
    };
    // Three kinds of padding at 300000 bytes with an ordinary 8-byte header, then one sparse file
    // just over 4 GiB whose padding box must use the 16-byte header.
    const Case cases[] = {
        {"random", 300000, 8},
        {"zeros", 300000, 8},
        {"sparse", 300000, 8},
        // A box of 4 GiB or more needs its 64-bit size field; a hole keeps the test off the disk.
        {"sparse", (qint64(1) << 32) + (qint64(1) << 20), 16},
    };
    const bool canProbe = !ffprobeProgram().isEmpty();
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.padding) + " " + std::to_string(k.bytes));
        QTemporaryDir tmp;
        Card c;
        const QString error =
            makeCard(tmp.path(),
                     {"--photos", "0", "--videos", "2", "--no-hidden", "--video-bytes",
                      QString::number(k.bytes), "--padding", QLatin1String(k.padding)},
                     c);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        const std::vector<QJsonObject> videos = c.ofType("video");
        ASSERT_EQ(videos.size(), 2u);
        QSet<QByteArray> paddings;
        for (const QJsonObject &f : videos) {
            const QString path = c.path(f);
            // Each video must be exactly the requested size, with the 'free' box as its last box
            // ending at that size.
            EXPECT_EQ(QFileInfo(path).size(), k.bytes);
            bool exact = false;
            const std::vector<Box> boxes = topLevelBoxes(path, exact);
            EXPECT_TRUE(exact);
            ASSERT_FALSE(boxes.empty());
            const Box &last = boxes.back();
            EXPECT_EQ(last.type, QByteArray("free"));
            EXPECT_EQ(last.header, k.boxHeader);
            EXPECT_EQ(last.offset + last.size, k.bytes);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // A 4096-byte sample just past the padding box's header must be all zeros for "zeros"
            // and "sparse" and not all zeros for "random".
            file.seek(last.offset + last.header);
            const QByteArray sample = file.read(4096);
            const bool zeros = sample.count('\0') == sample.size();
            EXPECT_EQ(zeros, std::string(k.padding) != "random");
            paddings.insert(sample);
            // Stub videos are not real clips, so only real clips are probed, and only when ffprobe
            // exists.
            if (canProbe && !f.value(QStringLiteral("stub")).toBool()) {
                const Probe p = probe(path);
                EXPECT_TRUE(p.ok) << p.error.toStdString();
                EXPECT_NEAR(p.duration(), 2.0, 0.1);
            }
        }
        // Each file's padding is its own, so a copy cannot be a link to another.
        if (std::string(k.padding) == "random") {
            EXPECT_EQ(paddings.size(), 2);
        }
    }
}

TEST(MakeCardStubs, StubVideosAreFlaggedAndPadded)
{
    QTemporaryDir tmp;
    Card c;
    const QString error =
        makeCard(tmp.path(),
                 {"--photos", "2", "--videos", "3", "--stub-videos", "--video-bytes", "1000"}, c);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // The summary must count 4 stub videos for these options.
    EXPECT_EQ(c.manifest.value(QStringLiteral("summary"))
                  .toObject()
                  .value(QStringLiteral("stub_videos"))
                  .toInt(),
              4);
    for (const QJsonObject &f : c.ofType("video")) {
        EXPECT_TRUE(f.value(QStringLiteral("stub")).toBool());
        const QByteArray bytes = readBytes(c.path(f));
        EXPECT_EQ(bytes.size(), 1000);
        // Each stub is exactly the requested 1000 bytes and starts with an "ftyp" box type at
        // offset 4.
        EXPECT_EQ(bytes.mid(4, 4), QByteArray("ftyp"));
    }
    for (const QJsonObject &f : c.ofType("photo"))
        EXPECT_TRUE(f.value(QStringLiteral("stub")).isNull());
}

// The same seed gives the same card, byte for byte (stub videos: an encoder's output is its own).
TEST(MakeCardSeeds, SameSeedSameCardOtherSeedOtherCard)
{
    QTemporaryDir tmp;
    // Stub videos with a fixed size keep every byte of the card under the seed's control.
    const QStringList options{
        "--photos",      "30",  "--videos", "4", "--broken", "11", "--burst", "1", "--stub-videos",
        "--video-bytes", "5000"};
    Card a, b, other;
    // Three cards in sibling folders of one temporary folder: two from seed 42 and one from seed
    // 43.
    ASSERT_EQ(makeCard(tmp.path() + QStringLiteral("/a"), options + QStringList{"--seed", "42"}, a),
              QString());
    ASSERT_EQ(makeCard(tmp.path() + QStringLiteral("/b"), options + QStringList{"--seed", "42"}, b),
              QString());
    ASSERT_EQ(
        makeCard(tmp.path() + QStringLiteral("/o"), options + QStringList{"--seed", "43"}, other),
        QString());
    EXPECT_EQ(a.manifestText, b.manifestText);
    ASSERT_EQ(a.files.size(), b.files.size());
    // Files are paired by manifest order, which the equal manifests make the same for both cards.
    for (size_t i = 0; i < a.files.size(); ++i) {
        EXPECT_EQ(readBytes(a.path(a.files[i])), readBytes(b.path(b.files[i])))
            << a.files[i].value(QStringLiteral("path")).toString().toStdString();
        EXPECT_EQ(mtimeOf(a.path(a.files[i])), mtimeOf(b.path(b.files[i])));
    }
    EXPECT_NE(a.manifestText, other.manifestText);
}

// Photos sized and filled like a camera's, half of them with an embedded preview.
TEST(MakeCardPhotos, NoisyPhotosWithPreviews)
{
    QTemporaryDir tmp;
    Card c;
    const QString error =
        makeCard(tmp.path(),
                 {"--photos", "4", "--videos", "0", "--no-hidden", "--photo-size", "640x480",
                  "--noise", "--preview", "320", "--preview-fraction", "0.5"},
                 c);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    int previews = 0;
    for (const QJsonObject &f : c.ofType("photo")) {
        const QString path = c.path(f);
        const QImage img(path);
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.size(), QSize(640, 480));
        // "--noise" gives colour content, so the photo must not be greyscale.
        EXPECT_FALSE(img.isGrayscale());
        // High-entropy content: a few bits a pixel, as a detailed photo at quality 95.
        EXPECT_GT(QFileInfo(path).size(), 640 * 480 / 2);

        Exiv2::Image::AutoPtr image =
            Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        Exiv2::PreviewManager manager(*image);
        const Exiv2::PreviewPropertiesList list = manager.getPreviewProperties();
        // Only photos whose manifest "preview" is "320x240" must carry an embedded preview; a 320
        // preview of a 640×480 photo is 320×240.
        const bool wanted =
            f.value(QStringLiteral("preview")).toString() == QLatin1String("320x240");
        EXPECT_EQ(!list.empty(), wanted);
        if (list.empty())
            continue;
        ++previews;
        // The first preview exiv2 finds must be 320×240, both as recorded and once decoded.
        EXPECT_EQ(list.front().width_, 320u);
        EXPECT_EQ(list.front().height_, 240u);
        const Exiv2::PreviewImage preview = manager.getPreviewImage(list.front());
        const QImage decoded = QImage::fromData(
            QByteArray(reinterpret_cast<const char *>(preview.pData()), int(preview.size())));
        EXPECT_EQ(decoded.size(), QSize(320, 240));
    }
    // With --preview-fraction 0.5, two of the four photos must have a preview.
    EXPECT_EQ(previews, 2);
}

// The record of a video as a reader meets it: the sidecar's bytes decoded by their byte-order
// mark, or the clip's subtitle stream taken out by ffmpeg.
QString recordText(const Card &c, const QJsonObject &f, QString &kind)
{
    // A video with a sidecar is read from that file; otherwise its record is taken from the clip
    // itself.
    const QString srt = f.value(QStringLiteral("srt")).toString();
    if (!srt.isEmpty()) {
        const QByteArray b = readBytes(c.root + u'/' + srt);
        // The leading bytes decide the kind: a UTF-16LE mark is dropped and the rest decoded as
        // UTF-16LE; a UTF-8 mark is dropped; anything else is UTF-8, "crlf" when it contains any
        // CRLF and "lf" otherwise.
        if (b.startsWith("\xFF\xFE")) {
            kind = QStringLiteral("utf16");
            return QStringDecoder(QStringDecoder::Utf16LE)(b.mid(2));
        }
        if (b.startsWith("\xEF\xBB\xBF")) {
            kind = QStringLiteral("bom");
            return QString::fromUtf8(b.mid(3));
        }
        kind = b.contains("\r\n") ? QStringLiteral("crlf") : QStringLiteral("lf");
        return QString::fromUtf8(b);
    }
    QProcess proc;
    // ffmpeg writes the clip's first subtitle stream as SRT to stdout; if it fails the text is
    // empty and readSeconds then finds no seconds.
    proc.start(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
               {"-nostdin", "-v", "error", "-i", c.path(f), "-map", "0:s:0", "-f", "srt", "-"});
    proc.waitForFinished(60000);
    kind = QStringLiteral("clip");
    return QString::fromUtf8(proc.readAllStandardOutput());
}

struct ReadSecond
{
    QString time, position, home;
    double distance = -1;
};

// Both coordinates as text, longitude first, each parsed and rounded like the numeric overload,
// including the "-0.0000" rule.
QString fourDecimals(const QString &lon, const QString &lat)
{
    const auto one = [](const QString &v) {
        const QString s = QString::number(v.toDouble(), 'f', 4);
        return s == QLatin1String("-0.0000") ? QStringLiteral("0.0000") : s;
    };
    return one(lon) + u',' + one(lat);
}

// The first entry of each second of a record in any of the three forms, found by the fields'
// names: the reading the card's manifest promises.
std::map<int, ReadSecond> readSeconds(QString text)
{
    // Blocks are separated by blank lines, so CRLF records must first become LF.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    static const QRegularExpression timing(
        QStringLiteral("^(\\d\\d):(\\d\\d):(\\d\\d)[,.]\\d+ -->"));
    static const QRegularExpression when(
        QStringLiteral("(\\d{4})[.-](\\d\\d)[.-](\\d\\d) (\\d\\d:\\d\\d:\\d\\d)"));
    static const QRegularExpression gps(QStringLiteral("GPS ?\\((-?[\\d.]+), ?(-?[\\d.]+)"));
    static const QRegularExpression home(QStringLiteral("HOME ?\\((-?[\\d.]+), ?(-?[\\d.]+)"));
    static const QRegularExpression lat(QStringLiteral("latitude ?: (-?[\\d.]+)"));
    static const QRegularExpression lon(QStringLiteral("longitude ?: (-?[\\d.]+)"));
    static const QRegularExpression distance(QStringLiteral("\\bD ([\\d.]+)m"));
    std::map<int, ReadSecond> out;
    for (const QString &block : text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        const QStringList ls = block.trimmed().split(u'\n');
        // A block needs its number, its timing line and at least one body line.
        if (ls.size() < 3)
            continue;
        const QRegularExpressionMatch t = timing.match(ls[1]);
        if (!t.hasMatch())
            continue;
        // Only whole seconds of the start count; for example "01:02:03,500 -->" gives 3723.
        const int second =
            t.captured(1).toInt() * 3600 + t.captured(2).toInt() * 60 + t.captured(3).toInt();
        // A second seen before is skipped, so of a form with one entry per frame only the first
        // entry of each second is read.
        if (out.count(second))
            continue;
        // Body lines are joined with spaces and markup tags such as font tags are removed, so a
        // field split over lines or wrapped in tags still matches.
        const QString body = ls.mid(2).join(u' ').remove(tags);
        ReadSecond r;
        // Dates written with dots or with dashes both become kTimeFormat, for example "2020.01.02
        // 03:04:05" becomes "2020/01/02 03:04:05".
        if (const auto m = when.match(body); m.hasMatch())
            r.time = QStringLiteral("%1/%2/%3 %4")
                         .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4));
        // A GPS(lon, lat) field comes first; only when it is missing are separate latitude and
        // longitude fields used, both being needed.
        if (const auto m = gps.match(body); m.hasMatch())
            r.position = fourDecimals(m.captured(1), m.captured(2));
        else if (lat.match(body).hasMatch() && lon.match(body).hasMatch())
            r.position = fourDecimals(lon.match(body).captured(1), lat.match(body).captured(1));
        if (const auto m = home.match(body); m.hasMatch())
            r.home = fourDecimals(m.captured(1), m.captured(2));
        // For example "D 12.5m" gives 12.5.
        if (const auto m = distance.match(body); m.hasMatch())
            r.distance = m.captured(1).toDouble();
        out[second] = r;
    }
    return out;
}

// Every form, variant, kind of bytes and place in turn, before the fix and after a copy that
// lost the times: each record reads back to what the manifest says a reader must find.
TEST(MakeCardRecords, EveryFormReadsBackToTheManifest)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() ||
        ffprobeProgram().isEmpty())
        GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    QTemporaryDir tmp;
    Card c;
    // Twelve videos with the record's form, text encoding and place all mixed, no fix in the first
    // second, three-second records at 30 fps, and file times from a later copy.
    const QString error = makeCard(tmp.path(), {"--photos",    "0",
                                                "--videos",    "12",
                                                "--no-hidden", "--record-form",
                                                "mixed",       "--record-text",
                                                "mixed",       "--record-place",
                                                "mixed",       "--record-no-fix",
                                                "1",           "--srt-seconds",
                                                "3",           "--clip-fps",
                                                "30",          "--copied-times",
                                                "--seed",      "7"},
                                   c);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    std::map<QString, int> seen;
    for (const QJsonObject &f : c.ofType("video")) {
        SCOPED_TRACE(f.value(QStringLiteral("path")).toString().toStdString());
        const QJsonObject rec = f.value(QStringLiteral("record")).toObject();
        ASSERT_FALSE(rec.isEmpty());
        const QString form = rec.value(QStringLiteral("form")).toString();
        // seen tallies the forms with their variants, the text kinds and the places; every label
        // in the list at the end must occur at least once.
        ++seen[form + QString::number(rec.value(QStringLiteral("variant")).toInt())];
        ++seen[rec.value(QStringLiteral("text")).toString()];
        const bool sidecar = rec.value(QStringLiteral("sidecar")).toBool();
        const bool inClip = rec.value(QStringLiteral("in_clip")).toBool();
        // "both" is a sidecar and a subtitle stream, "inside" only the stream, and "srt" anything
        // else.
        ++seen[sidecar && inClip ? QStringLiteral("both")
               : inClip          ? QStringLiteral("inside")
                                 : QStringLiteral("srt")];
        EXPECT_EQ(QFileInfo::exists(sidecarOf(c.path(f))), sidecar);
        EXPECT_EQ(!probe(c.path(f)).stream("subtitle").isEmpty(), inClip);

        QString kind;
        const std::map<int, ReadSecond> read = readSeconds(recordText(c, f, kind));
        if (sidecar) {
            // The kind is only compared for sidecars; a record from inside a clip always reads as
            // "clip".
            EXPECT_EQ(kind, rec.value(QStringLiteral("text")).toString());
        }
        const QJsonArray seconds = rec.value(QStringLiteral("seconds")).toArray();
        ASSERT_EQ(seconds.size(), 3);
        // Exactly three distinct seconds must be read: 0, 1 and 2.
        ASSERT_EQ(read.size(), size_t(3));
        for (int j = 0; j < 3; ++j) {
            const QJsonObject want = seconds[j].toObject();
            const ReadSecond &got = read.at(j);
            EXPECT_EQ(got.position, want.value(QStringLiteral("position")).toString()) << j;
            EXPECT_EQ(got.time, want.value(QStringLiteral("time")).toString()) << j;
            EXPECT_EQ(got.home, want.value(QStringLiteral("home")).toString()) << j;
            // A second without a distance reads -1 on both sides.
            EXPECT_EQ(got.distance, want.value(QStringLiteral("distance")).toDouble(-1)) << j;
        }
        // Before the fix, then the first real position, which is the scan's.
        EXPECT_EQ(read.at(0).position, kNone);
        EXPECT_NE(read.at(1).position, kNone);
        EXPECT_EQ(f.value(QStringLiteral("position")).toString(), read.at(1).position);
        EXPECT_EQ(f.value(QStringLiteral("record_position")).toString(), read.at(1).position);
        // The compact form has no date; the others start at the recording, weeks before the
        // copy's file time.
        const QJsonValue recordTime = f.value(QStringLiteral("record_time"));
        // Only the compact form has a null record_time.
        EXPECT_EQ(recordTime.isNull(), form == QLatin1String("compact"));
        if (!recordTime.isNull()) {
            EXPECT_EQ(recordTime.toString(), read.at(0).time);
            const QDateTime shot = QDateTime::fromString(recordTime.toString(), kTimeFormat);
            // --copied-times moves the file's last-write time more than 30 days past the
            // recording's start.
            EXPECT_GT(shot.daysTo(QFileInfo(c.path(f)).lastModified()), 30);
        }
        if (form == QLatin1String("bracketed")) {
            // One entry a frame.
            QString k;
            // The bracketed form has one entry per frame: 3 s at 30 fps is 90 timing lines.
            EXPECT_EQ(recordText(c, f, k).count(QStringLiteral("-->")), 3 * 30);
        }
    }
    for (const char *k : {"legacy0", "legacy1", "bracketed0", "bracketed1", "compact0", "compact1",
                          "crlf", "lf", "bom", "utf16", "srt", "both", "inside"})
        EXPECT_GT(seen[QString::fromLatin1(k)], 0) << k;
}

// H.265 8- and 10-bit clips, and a camera-like bit rate with B-frames.
TEST(MakeCardClips, HevcClipsAndCameraLikeBitRates)
{
    if (ffprobeProgram().isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    struct Case
    {
        QStringList options;
        const char *codec;
        const char *pixels;
        double minMbit;
        int seconds = 2;
    };
    // 8- and 10-bit HEVC at the default rate, then HEVC and H.264 at a requested 4 Mbit/s and 30
    // fps, which must come out above 2.5 Mbit/s.
    const Case cases[] = {
        {{"--clip-codec", "hevc"}, "hevc", "yuv420p", 0},
        {{"--clip-codec", "hevc10"}, "hevc", "yuv420p10le", 0},
        {{"--clip-codec", "hevc10", "--clip-bitrate", "4", "--clip-fps", "30"},
         "hevc",
         "yuv420p10le",
         2.5},
        {{"--clip-codec", "h264", "--clip-bitrate", "4", "--clip-fps", "30"},
         "h264",
         "yuv420p",
         2.5},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.options.join(u' ').toStdString());
        QTemporaryDir tmp;
        Card c;
        const QString error = makeCard(
            tmp.path(),
            QStringList{"--photos", "0", "--videos", "2", "--no-hidden", "--clip-size", "320x240"} +
                k.options,
            c);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        for (const QJsonObject &f : c.ofType("video")) {
            const Probe p = probe(c.path(f));
            ASSERT_TRUE(p.ok) << p.error.toStdString();
            const QJsonObject v = p.stream("video");
            EXPECT_EQ(v.value(QStringLiteral("codec_name")).toString(), QLatin1String(k.codec));
            EXPECT_EQ(v.value(QStringLiteral("pix_fmt")).toString(), QLatin1String(k.pixels));
            EXPECT_NEAR(p.duration(), k.seconds, 0.05);
            QProcess decode;
            // A full decode to the null muxer must exit with 0 and write nothing to stderr.
            decode.start(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
                         {"-nostdin", "-v", "error", "-i", c.path(f), "-f", "null", "-"});
            ASSERT_TRUE(decode.waitForFinished(60000));
            EXPECT_EQ(decode.exitCode(), 0);
            EXPECT_TRUE(decode.readAllStandardError().trimmed().isEmpty());
            if (QLatin1String(k.codec) == QLatin1String("hevc")) {
                // HEVC clips must be tagged "hvc1".
                EXPECT_EQ(v.value(QStringLiteral("codec_tag_string")).toString(),
                          QStringLiteral("hvc1"));
            }
            if (k.minMbit > 0) {
                // ffprobe writes the bit rate as a string in bits per second; for example
                // "4000000" is 4 Mbit/s, which must lie between the case's minimum and 8, with
                // B-frames present.
                const double mbit = p.json.value(QStringLiteral("format"))
                                        .toObject()
                                        .value(QStringLiteral("bit_rate"))
                                        .toString()
                                        .toDouble() /
                                    1e6;
                EXPECT_GT(mbit, k.minMbit);
                EXPECT_LT(mbit, 8.0);
                EXPECT_GT(v.value(QStringLiteral("has_b_frames")).toInt(), 0);
            }
        }
    }
}

TEST(MakeCardUsage, BadRequestsAreRefusedWithAReason)
{
    QTemporaryDir tmp;
    const QString out = tmp.path() + QStringLiteral("/card");
    struct Case
    {
        QStringList args;
        int exitCode;
        const char *says;
    };
    // Each refused request, with the exit code it must give and a word its message must contain.
    const Case cases[] = {
        {{"--photos", "many"}, 2, "--photos"},
        {{"--photo-size", "64"}, 2, "--photo-size"},
        {{"--clip-codec", "vp9"}, 2, "--clip-codec"},
        {{"--record-form", "modern"}, 2, "--record-form"},
        {{"--record-text", "utf32"}, 2, "--record-text"},
        {{"--record-place", "beside"}, 2, "--record-place"},
        {{"--clip-preset", "fast;rm"}, 2, "--clip-preset"},
        {{"--videos", "1", "--photos", "0", "--stub-videos", "--record-place", "inside"},
         1,
         "stub"},
        {{"--clip-size", "161x120"}, 2, "even"},
        {{"--preview", "100"}, 2, "larger than the photos"},
        {{"--hemisphere", "south"}, 2, "--hemisphere"},
        {{"--bogus"}, 2, "bogus"},
        {{"--videos", "1", "--photos", "0", "--stub-videos", "--video-bytes", "24"},
         1,
         "--video-bytes"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.args.join(u' ').toStdString());
        const ToolRun r = runTool(QStringList{"--out", out} + k.args);
        EXPECT_EQ(r.exitCode, k.exitCode);
        EXPECT_TRUE(r.err.contains(QLatin1String(k.says))) << r.err.toStdString();
        // The output folder is removed after each case, so a partly written card cannot turn the
        // next case into a refusal of a non-empty folder.
        QDir(out).removeRecursively();
    }
    // Without --out the tool must refuse with exit code 2 and name the option.
    const ToolRun noOut = runTool({"--photos", "1"});
    EXPECT_EQ(noOut.exitCode, 2);
    EXPECT_TRUE(noOut.err.contains(QLatin1String("--out")));

    // A card is never written over another folder's files.
    QDir().mkpath(out);
    QFile keep(out + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    const ToolRun full = runTool({"--out", out});
    EXPECT_EQ(full.exitCode, 2);
    EXPECT_TRUE(full.err.contains(QLatin1String("not an empty folder")));
    // The refusal must leave the folder exactly as it was, holding only keep.txt.
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"keep.txt"});

    // --help must succeed and list --video-bytes on stdout.
    const ToolRun help = runTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QLatin1String("--video-bytes")));
}

} // namespace
