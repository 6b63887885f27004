#pragma once
// The video player window. It is created at start and only shown and hidden; it plays one video
// of the media list at a time, with the flight data of each second written over the picture, and
// saves the frame on screen as a photo.

#include "common/TaskRunner.h"
#include "location/FlightRecordReader.h"
#include "player/Player.h"
#include "player/StreamAdapter.h"
#include "preview/FrameCapture.h"

#include <QWidget>

#include <functional>
#include <memory>

class Catalogue;
class SteppedClock;
class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class FlightPathPanel;
class TrackBar;
class VideoPanel;
class WindowTimer;

// What the window needs from the main window around the media list. Every member may be empty.
struct VideoListHooks
{
    // Clears the list's selection, then selects row and scrolls it into view.
    std::function<void(int row)> showRow;
    // Asked before the window removes a row: false (the user has been told why) when rows may
    // not be removed now.
    std::function<bool()> mayRemoveRows;
    // The geocoding service, for the places of the flight record.
    std::function<GeocoderConfig()> geocoderConfig;
    // The capture folder setting as it stands.
    std::function<QString()> captureFolder;
    // Writes the track files of the video of row, as the list's command does for a selection.
    std::function<void(int row)> exportTrack;
};

class VideoWindow : public QWidget
{
    Q_OBJECT
public:
    // The videos the previous and next buttons visit.
    static constexpr auto kVideoExtensions = u".mov|.mp4";

    explicit VideoWindow(QWidget *parent = nullptr);
    ~VideoWindow() override;

    void setCatalogue(Catalogue *catalogue) { m_catalogue = catalogue; }
    void setListHooks(VideoListHooks hooks) { m_hooks = std::move(hooks); }

    // Plays the video of the media list's row (the main window shows the window afterwards).
    void openRow(int row);
    int row() const { return m_row; }
    const QString &videoFileName() const { return m_videoFileName; }
    // The duration of the open video in microseconds (kNoTime when missing).
    qint64 duration() const { return m_duration; }
    bool isFullScreenMode() const { return m_fullScreen; }

    // Controls; their object names, which the tests look up, are set where they are made.
    VideoPanel *panel = nullptr;      // the picture
    QLabel *captureMessage = nullptr; // the capture's message over the picture
    QLabel *hoverTime = nullptr;      // the time under the pointer
    QWidget *controlBar = nullptr;    // the track bar and the buttons under the picture
    TrackBar *trackBar = nullptr;
    QLabel *timeLabel = nullptr; // position / duration
    QFrame *buttonGroup = nullptr;
    QPushButton *previousButton = nullptr; // 上个
    QPushButton *nextButton = nullptr;     // 下个
    QPushButton *deleteButton = nullptr;   // 删除
    QPushButton *pauseButton = nullptr;    // 暂停, also Space
    QPushButton *stepButton = nullptr;     // 逐帧
    QPushButton *stopButton = nullptr;     // 停止
    QPushButton *captureButton = nullptr;  // 截图
    QCheckBox *subtitlesCheck = nullptr;   // 字幕
    // The picture of the flight beside the video, and its switch at the bar's left end (off at
    // start; it stays as set while the program runs).
    FlightPathPanel *flightPanel = nullptr;
    QCheckBox *flightCheck = nullptr;         // 航迹
    QPushButton *trackExportButton = nullptr; // 导出航迹
    WindowTimer *barHideTimer = nullptr;      // hides the full-screen bar
    WindowTimer *messageHideTimer = nullptr;  // hides the capture message

    Player &player() { return m_player; }
    SubtitleMap &subtitles() { return m_subtitles; }
    const FlightRecordLoaders &subtitleLoaders() const { return *m_loaders; }
    const FileStreamAdapter &streamAdapter() const { return *m_adapter; }
    // The window's timers run on clock from now on (nullptr: real time). For tests.
    void setTimerClock(SteppedClock *clock);

    // Commands of the buttons.
    void showPrevious();
    void showNext();
    void deleteVideo();
    void togglePause();
    void stepFrame();
    void stopPlayback();
    void captureFrame();
    void setSubtitlesShown(bool on);
    void setFlightPanelShown(bool on);
    // Plays on from second of the video (a click on the flight's picture).
    void seekToSecond(int second);
    // Double-click on the picture: full screen (on top, borderless, the monitor's bounds) and
    // back to the bounds it had.
    void toggleFullScreen();

signals:
    // A capture has ended; path is the photo written, or empty.
    void captureEnded(const QString &path);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void layoutControlBar();
    void openCurrentVideo();
    void showRow(int row);
    void startSubtitleLoader();
    void showRecordNote();
    void onFileOpened(qint64 durationUs, QSize *screenSize);
    void onPosition(qint64 ptsUs);
    void onStateChanged(PlayState state);
    void onError(PlayerError error, const QString &message);
    void onTrackClicked(int x);
    void onTrackHovered(int x);
    void onPanelMouseMoved(QPoint pos);
    void captureDone(const CaptureResult &result);
    void showCaptureMessage();
    void tell(const QString &text);
    void waitForCapture();
    void refreshFlightPanel();

    Catalogue *m_catalogue = nullptr;
    VideoListHooks m_hooks;
    QString m_videoFileName; // videofilename
    int m_row = -1;          // itemindex
    qint64 m_duration = kNoTime;
    QString m_durationText; // "/" + the duration's clock text
    bool m_trackChanging = false;
    qint64 m_lastPositionUs = kNoTimeStamp;
    // Brings the flight's picture up to date a few times a second while it shows.
    QTimer *m_flightTimer = nullptr;
    QTimer *m_recordNoteTimer = nullptr; // while the record is read: its note on "字幕"
    quint64 m_flightRevision = 0;
    bool m_fullScreen = false;
    bool m_changingFrame = false; // window flags change: the hide that comes with it is no close
    QRect m_savedBounds;

    SubtitleMap m_subtitles;
    std::unique_ptr<FlightRecordLoaders> m_loaders;
    std::shared_ptr<FileStreamAdapter> m_adapter;
    int m_streamId = 0;
    TaskRunner m_captures{1}; // one capture at a time, "Button7" off meanwhile
    // Last: stopped and destroyed first, before what its threads use.
    Player m_player;
};
