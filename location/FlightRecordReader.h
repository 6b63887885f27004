#pragma once
// Reading a video's flight record into the subtitle map: for each second of the video the
// recorded date and time, the distance from the take-off point, the position and its place.
// The overlay and the frame capture look the current second up in it. Beside the entries the map
// keeps the flight's path, one typed point a second with its heights, and the home point, for
// the picture of the flight.
//
// The record is read by metadata/FlightRecord (every form it knows, the .SRT beside the clip or
// the subtitle stream inside it); here each second's first entry with a position gets its place
// and goes into the map. Only the clip's length is kept: a record that runs on past the clip's
// end is read no further, and one far larger than any real record is cut (the map says so).

#include "common/TaskRunner.h"
#include "location/Geocoder.h"
#include "metadata/FlightRecordParse.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// One second of the record.
struct SubtitleEntry
{
    QString location;   // the place shown: the recommended address of a resolved place
    QString longitude;  // the GPS line's first number as written (decimal degrees)
    QString latitude;   // its second number
    float distance = 0; // metres from the take-off point to the aircraft
    QString time;       // the record's date and time as written, e.g. "2016.05.18 16:06:40"
    bool operator==(const SubtitleEntry &) const = default;
};

// One second of the flight's path: the position of the entry the map keeps for that second.
struct TrackPoint
{
    int second = 0; // the second of the clip the entry starts in
    double longitude = 0;
    double latitude = 0;
    float relAltitude = 0; // metres above the take-off point, when hasRel
    float absAltitude = 0; // metres above the sea (or the GPS height), when hasAbs
    bool hasRel = false;
    bool hasAbs = false;
    bool operator==(const TrackPoint &) const = default;
};

// The path of the video on show, second by second in the order read, and its home point.
struct FlightPath
{
    std::vector<TrackPoint> points;
    bool hasHome = false;
    double homeLongitude = 0;
    double homeLatitude = 0;
};

// The entries of the video on show by clock text ("HH:MM:SS", exact). Shared by the loader, the
// window, the overlay (on a player thread) and the capture thread: every access goes through one
// lock and entries are copied in and out.
class SubtitleMap
{
public:
    void clear();
    int count() const;
    bool isEmpty() const { return count() == 0; }
    bool contains(const QString &key) const;
    std::optional<SubtitleEntry> entry(const QString &key) const;
    // Stores entry under both keys (replacing what was there), unless goOn is false by the time
    // the lock is held: a loader that has been asked to stop stores nothing more.
    bool store(const QString &startKey, const QString &endKey, const SubtitleEntry &entry,
               const std::atomic<bool> &goOn);
    // The same, with the second's point of the path (and the home point when known).
    bool store(const QString &startKey, const QString &endKey, const SubtitleEntry &entry,
               const TrackPoint &point, const std::optional<GeoPoint> &home,
               const std::atomic<bool> &goOn);
    // A copy of the path read so far.
    FlightPath path() const;
    // Changes whenever the path does (a store or a clear): a reader copies it only then.
    quint64 pathRevision() const;
    // clear(), unless goOn is false by the time the lock is held: a loader asked to stop before
    // it began must not empty the map its successor fills.
    bool clearFor(const std::atomic<bool> &goOn);
    // The reading stopped at its bound with more of the record left (cleared by clear()); set
    // only while goOn holds.
    void setCut(const std::atomic<bool> &goOn);
    bool isCut() const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, SubtitleEntry> m_entries;
    FlightPath m_path;
    quint64 m_pathRevision = 0;
    bool m_cut = false;
};

// The clock text of a playback position in microseconds: "HH:MM:SS", counted from 5 ms before
// each second (0.995 s gives "00:00:01"); "N/A" for kNoTimeStamp.
inline constexpr qint64 kNoTimeStamp = INT64_MIN;
QString formatPlayTime(qint64 us);

// The parenthesised part of a record line; empty when the line has no "(" after its first
// character.
enum class BracketPart
{
    Coordinates, // the first two ","-pieces inside the parentheses, joined by ","
    Tail,        // the text after the first ")", trimmed
};
QString bracketValue(const QString &line, BracketPart part);

// The place shown for a place text: the third piece when it has exactly three blank-separated
// pieces (city, district, recommended address), else the whole text.
QString shownPlace(const QString &placeText);

// Reads the record at path (a clip, or a record file itself) into map (cleared first), while
// goOn holds. Each second keeps the first entry with a position that starts in it (also under its
// end second until a later entry starts there). With the clip's length (durationUs > 0) entries
// past its end end the reading, and no more of the record is read than a real one of that length
// could take; without it, a day's worth. Places come from the place cache, else from the
// geocoding service (cfg), whose resolved answers are cached. Runs on the caller's thread; a
// missing record leaves the map empty.
void readFlightRecord(const QString &path, SubtitleMap &map, const std::atomic<bool> &goOn,
                      const GeocoderConfig &cfg, qint64 durationUs = -1);

// How much of a record is read for a clip of durationUs (-1: not known).
qint64 flightRecordByteBound(qint64 durationUs);

// One reading of a record, a task of its FlightRecordLoaders' runner.
class FlightRecordLoader
{
public:
    FlightRecordLoader(const FlightRecordLoader &) = delete;
    FlightRecordLoader &operator=(const FlightRecordLoader &) = delete;

    const QString &path() const { return m_path; }
    // The go-on flag: true until the loader is asked to stop or has ended.
    bool isRunning() const { return m_goOn->load(); }
    // The reading stores nothing more, and a request to the service under way is given up.
    void requestStop();
    // The reading has returned, or was stopped before it began.
    bool hasEnded() const { return m_task.isFinished(); }

private:
    friend class FlightRecordLoaders;
    explicit FlightRecordLoader(const QString &path) : m_path(path) {}

    QString m_path;
    // Shared with the task: a loader let go of may still have its reading winding down.
    std::shared_ptr<std::atomic<bool>> m_goOn = std::make_shared<std::atomic<bool>>(true);
    TaskHandle m_task;
};

// The window's current loader and those it asked to stop. Starting a new one asks the current
// one to stop without waiting; loaders that have ended are let go later, so a loader is never
// touched after its end. Used from one thread; its event loop lets the runner forget each
// reading that has ended.
class FlightRecordLoaders
{
public:
    explicit FlightRecordLoaders(SubtitleMap &map);
    // Asks every loader to stop and waits for them.
    ~FlightRecordLoaders();
    FlightRecordLoaders(const FlightRecordLoaders &) = delete;
    FlightRecordLoaders &operator=(const FlightRecordLoaders &) = delete;

    // Asks the current loader to stop, then starts one for the record at path.
    void start(const QString &path, const GeocoderConfig &cfg, qint64 durationUs = -1);
    // Asks the current loader, if any, to stop; it stores nothing more.
    void stop();
    const FlightRecordLoader *current() const { return m_current.get(); }
    // Loaders whose readings still run.
    int runningCount() const;

private:
    void reapEnded();

    SubtitleMap &m_map;
    std::unique_ptr<FlightRecordLoader> m_current;
    std::vector<std::unique_ptr<FlightRecordLoader>> m_stopping;
    // Last: it ends first, waiting for the readings, which use the map.
    std::unique_ptr<TaskRunner> m_runner;
};
