#include "preview/VideoWindow.h"

#include "catalogue/Catalogue.h"
#include "metadata/PhotoMeta.h"
#include "player/StreamAdapter.h"
#include "preview/FlightPathPanel.h"
#include "preview/TelemetryOverlay.h"
#include "preview/TrackBar.h"
#include "preview/VideoPanel.h"
#include "preview/WindowTimer.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kControlBarHeight = 62;
constexpr int kTrackBarHeight = 24;
constexpr QSize kButtonGroupSize{496, 36};
constexpr QSize kHoverTimeSize{48, 17};
constexpr int kBarHideMs = 2000;
constexpr int kMessageHideMs = 2500;
// The flight's picture is brought up to date at most this often: never a cost to playback.
constexpr int kFlightRefreshMs = 250;
constexpr int kFlightPanelWidth = 280;
// The hue filter's values: brightness, saturation, hue. Never changed: a neutral picture.
constexpr float kBrightness = 0.0f;
constexpr float kSaturation = 1.0f;
constexpr float kHue = 0.0f;

// The text after "memory:<id>:"; any text under 1000 bytes would do.
const QString kStreamPrivateData = u"PrivateData - any string less than 1000 bytes for your "
                                   "purpose(e.g. indicating which stream to handle)"_s;

// A flat static text with the highlight-text colour behind it.
QLabel *makeFlatLabel(QWidget *parent, const QString &name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFrameShape(QFrame::Box);
    label->setAutoFillBackground(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::HighlightedText));
    label->setPalette(pal);
    label->setTextFormat(Qt::PlainText);
    label->hide();
    return label;
}

// Truncation toward zero of a product that may lie outside the 64-bit range.
qint64 truncToInt64(double v)
{
    if (!(v > double(std::numeric_limits<qint64>::min())))
        return std::numeric_limits<qint64>::min() + 1;
    if (!(v < double(std::numeric_limits<qint64>::max())))
        return std::numeric_limits<qint64>::max();
    return qint64(std::trunc(v));
}

} // namespace

VideoWindow::VideoWindow(QWidget *parent)
    : QWidget(parent, Qt::Window), m_loaders(std::make_unique<FlightRecordLoaders>(m_subtitles)),
      m_adapter(std::make_shared<FileStreamAdapter>())
{
    setObjectName(u"Videoyulan"_s);
    // The capture thread writes Exif data: the library's one-time set-up happens here, on the
    // thread that makes the windows.
    initPhotoMetaReader();
    m_streamId = StreamRegistry::add(m_adapter);
    buildControls();

    // 50 % of the screen's width and 55 % of its height, at the top-left corner.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        resize(int(s.width() * 0.5), int(s.height() * 0.55));
    }
    move(0, 0);

    m_player.setVideoHook(
        [map = &m_subtitles, overlay = std::make_shared<TelemetryOverlay>()](
            VideoHookFrame &frame, qint64 pts, bool &) { overlay->draw(*map, frame, pts); });
    m_player.setVideoHookEnabled(true);
    connect(
        &m_player, &Player::fileOpened, this,
        [this](qint64 duration, QSize, QSize *screen) {
            m_duration = duration;
            onFileOpened(duration, screen);
        },
        Qt::DirectConnection);
    connect(&m_player, &Player::positionChanged, this, &VideoWindow::onPosition);
    connect(&m_player, &Player::stateChanged, this, &VideoWindow::onStateChanged);
    connect(&m_player, &Player::errorOccurred, this, &VideoWindow::onError);
}

VideoWindow::~VideoWindow()
{
    waitForCapture();
    m_player.stop(true);
    m_loaders.reset(); // asks every loader to stop and waits for it
    StreamRegistry::remove(m_streamId);
}

void VideoWindow::buildControls()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *pictures = new QHBoxLayout;
    pictures->setContentsMargins(0, 0, 0, 0);
    pictures->setSpacing(0);
    layout->addLayout(pictures, 1);
    panel = new VideoPanel(this);
    pictures->addWidget(panel, 1);
    flightPanel = new FlightPathPanel(this);
    flightPanel->setFixedWidth(kFlightPanelWidth);
    flightPanel->hide();
    pictures->addWidget(flightPanel);
    connect(flightPanel, &FlightPathPanel::seekRequested, this, &VideoWindow::seekToSecond);
    m_flightTimer = new QTimer(this);
    m_flightTimer->setInterval(kFlightRefreshMs);
    connect(m_flightTimer, &QTimer::timeout, this, &VideoWindow::refreshFlightPanel);
    m_recordNoteTimer = new QTimer(this);
    m_recordNoteTimer->setInterval(kFlightRefreshMs);
    connect(m_recordNoteTimer, &QTimer::timeout, this, &VideoWindow::showRecordNote);
    captureMessage = makeFlatLabel(panel, u"VideoShow"_s, u"TIME: 2015-12-12 12:12:12  H:100M "_s);
    captureMessage->setAlignment(Qt::AlignCenter);
    hoverTime = makeFlatLabel(panel, u"movetimebar"_s, u"00:11:11"_s);
    hoverTime->setFixedSize(kHoverTimeSize);
    hoverTime->setAlignment(Qt::AlignCenter);
    panel->installEventFilter(this);
    connect(panel, &VideoPanel::doubleClicked, this, &VideoWindow::toggleFullScreen);
    connect(panel, &VideoPanel::mouseMoved, this, &VideoWindow::onPanelMouseMoved);

    controlBar = new QWidget(this);
    controlBar->setObjectName(u"SPpanelbutton"_s);
    controlBar->setFixedHeight(kControlBarHeight);
    controlBar->installEventFilter(this);
    layout->addWidget(controlBar);

    trackBar = new TrackBar(controlBar);
    trackBar->setObjectName(u"TrackBar1"_s);
    connect(trackBar, &TrackBar::clicked, this, &VideoWindow::onTrackClicked);
    connect(trackBar, &TrackBar::hovered, this, &VideoWindow::onTrackHovered);
    connect(trackBar, &TrackBar::entered, hoverTime, &QWidget::show);
    connect(trackBar, &TrackBar::left, hoverTime, &QWidget::hide);

    timeLabel = new QLabel(u"00:00:00/00:00:00"_s, controlBar);
    timeLabel->setObjectName(u"timebar"_s);
    // Anchored to the bar's right edge: wide enough for long videos, so a new text never needs
    // a new layout.
    timeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    timeLabel->setFixedSize(timeLabel->fontMetrics().horizontalAdvance(u"0000:00:00/0000:00:00"_s) +
                                4,
                            kButtonGroupSize.height());

    buttonGroup = new QFrame(controlBar);
    buttonGroup->setObjectName(u"SPcontrolpanl"_s);
    buttonGroup->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    buttonGroup->setFixedSize(kButtonGroupSize);
    auto *buttons = new QHBoxLayout(buttonGroup);
    buttons->setContentsMargins(4, 2, 4, 2);
    buttons->setSpacing(3);
    auto addButton = [&](const QString &name, const QString &caption, void (VideoWindow::*cmd)()) {
        auto *b = new QPushButton(caption, buttonGroup);
        b->setObjectName(name);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(50, 26);
        connect(b, &QPushButton::clicked, this, cmd);
        buttons->addWidget(b);
        return b;
    };
    previousButton = addButton(u"SPback"_s, u"上个"_s, &VideoWindow::showPrevious);
    nextButton = addButton(u"zhankai"_s, u"下个"_s, &VideoWindow::showNext);
    deleteButton = addButton(u"Button1"_s, u"删除"_s, &VideoWindow::deleteVideo);
    auto *bevel = new QFrame(buttonGroup);
    bevel->setFrameShape(QFrame::VLine);
    bevel->setFrameShadow(QFrame::Sunken);
    buttons->addWidget(bevel);
    pauseButton = addButton(u"Button5"_s, u"暂停"_s, &VideoWindow::togglePause);
    stepButton = addButton(u"Button4"_s, u"逐帧"_s, &VideoWindow::stepFrame);
    stopButton = addButton(u"Button6"_s, u"停止"_s, &VideoWindow::stopPlayback);
    captureButton = addButton(u"Button7"_s, u"截图"_s, &VideoWindow::captureFrame);
    subtitlesCheck = new QCheckBox(u"字幕"_s, buttonGroup);
    subtitlesCheck->setObjectName(u"Zimuck"_s);
    subtitlesCheck->setFocusPolicy(Qt::NoFocus);
    subtitlesCheck->setChecked(true);
    connect(subtitlesCheck, &QCheckBox::clicked, this, &VideoWindow::setSubtitlesShown);
    buttons->addWidget(subtitlesCheck);

    flightCheck = new QCheckBox(u"航迹"_s, controlBar);
    flightCheck->setObjectName(u"flightCheck"_s);
    flightCheck->setFocusPolicy(Qt::NoFocus);
    flightCheck->setToolTip(u"在视频旁显示飞行航迹和高度"_s);
    flightCheck->adjustSize();
    connect(flightCheck, &QCheckBox::clicked, this, &VideoWindow::setFlightPanelShown);
    trackExportButton = new QPushButton(u"导出航迹"_s, controlBar);
    trackExportButton->setObjectName(u"trackExportButton"_s);
    trackExportButton->setFocusPolicy(Qt::NoFocus);
    trackExportButton->setToolTip(u"把这段视频的飞行航迹写成GPX和KML文件"_s);
    trackExportButton->setFixedHeight(26);
    trackExportButton->adjustSize();
    connect(trackExportButton, &QPushButton::clicked, this, [this] {
        if (m_hooks.exportTrack && m_row >= 0)
            m_hooks.exportTrack(m_row);
    });

    barHideTimer = new WindowTimer(kBarHideMs, this);
    connect(barHideTimer, &WindowTimer::timeout, this, [this] {
        barHideTimer->setEnabled(false);
        controlBar->hide();
    });
    messageHideTimer = new WindowTimer(kMessageHideMs, this);
    connect(messageHideTimer, &WindowTimer::timeout, this, [this] {
        captureMessage->hide();
        messageHideTimer->setEnabled(false);
    });

    // The window sees Space before any of its controls.
    auto *space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    space->setContext(Qt::WindowShortcut);
    connect(space, &QShortcut::activated, pauseButton, &QPushButton::click);
    panel->setFocus();
}

void VideoWindow::layoutControlBar()
{
    const int w = controlBar->width();
    const int h = controlBar->height();
    trackBar->setGeometry(0, 0, w, kTrackBarHeight);
    buttonGroup->move((w - buttonGroup->width()) / 2, h - buttonGroup->height() - 1);
    timeLabel->move(w - timeLabel->width() - 8, buttonGroup->y());
    flightCheck->move(8, buttonGroup->y() + (buttonGroup->height() - flightCheck->height()) / 2);
    trackExportButton->move(flightCheck->x() + flightCheck->width() + 6,
                            buttonGroup->y() + (buttonGroup->height() - 26) / 2);
}

bool VideoWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == controlBar) {
            layoutControlBar();
        } else if (watched == panel) {
            hoverTime->move(hoverTime->x(), panel->height() - hoverTime->height());
            // The picture follows the panel's size, also while paused.
            m_player.updateScreenPosition();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VideoWindow::setTimerClock(SteppedClock *clock)
{
    barHideTimer->setClock(clock);
    messageHideTimer->setClock(clock);
}

// ---------------------------------------------------------------------------- opening

void VideoWindow::openRow(int row)
{
    m_videoFileName = m_catalogue ? m_catalogue->sourcePath(row) : QString();
    m_row = row;
    setWindowTitle(m_videoFileName);
    openCurrentVideo();
}

void VideoWindow::openCurrentVideo()
{
    if (!m_player.avLibLoaded()) {
        const QString libraryFolder = QCoreApplication::applicationDirPath() + u"/LibAV"_s;
        if (!m_player.loadAVLib(libraryFolder, true)) {
            tell(m_player.lastErrMsg());
            return;
        }
    }
    // The loader of the video before stores nothing more, so the map holds only this video's.
    m_loaders->stop();
    m_subtitles.clear();
    m_lastPositionUs = kNoTimeStamp;
    m_player.setVideoFilters(QString::asprintf("hue=b=%.2f:s=%.2f:H=%.2f", double(kBrightness),
                                               double(kSaturation), double(kHue)));
    m_adapter->setFileName(m_videoFileName);
    m_player.tryOpen(StreamRegistry::address(m_streamId, kStreamPrivateData), panel, false);
}

void VideoWindow::onFileOpened(qint64 durationUs, QSize *screenSize)
{
    *screenSize = panel->surfaceSize();
    m_durationText = u"/"_s + formatPlayTime(durationUs);
    timeLabel->setText(u"00:00:00"_s + m_durationText);
    trackBar->setMaximum(trackBar->width());
    m_trackChanging = false;
}

void VideoWindow::onPosition(qint64 ptsUs)
{
    m_lastPositionUs = ptsUs; // the flight's picture takes it up on its own beat
    timeLabel->setText(formatPlayTime(ptsUs) + m_durationText);
    showRecordNote();
    if (ptsUs >= 0 && m_duration > 0 && !m_trackChanging)
        trackBar->setPosition(
            int(std::nearbyint(double(trackBar->maximum()) * double(ptsUs) / double(m_duration))));
}

void VideoWindow::onStateChanged(PlayState state)
{
    if (state == PlayState::Playing)
        startSubtitleLoader();
}

void VideoWindow::onError(PlayerError error, const QString &message)
{
    // A file that cannot be decoded plays nothing, without a word from this window.
    if (error == PlayerError::NotPlayable)
        return;
    tell(message);
}

void VideoWindow::showRecordNote()
{
    // A record far larger than its clip was read only as far as the clip lasts: say so where
    // the flight data is switched.
    const bool cut = m_subtitles.isCut();
    if (cut != !subtitlesCheck->toolTip().isEmpty())
        subtitlesCheck->setToolTip(cut ? u"飞行记录过大,只读取了视频时长内的部分"_s : QString());
    // A short clip may end before its record is read: the note waits for the loader instead.
    const FlightRecordLoader *loader = m_loaders->current();
    if (!loader || loader->hasEnded())
        m_recordNoteTimer->stop();
}

void VideoWindow::startSubtitleLoader()
{
    const GeocoderConfig cfg = m_hooks.geocoderConfig ? m_hooks.geocoderConfig() : GeocoderConfig{};
    // Given the clip, the loader reads the .SRT beside it or else the record inside it, and no
    // more of it than the clip lasts.
    m_loaders->start(m_videoFileName, cfg, m_duration > 0 ? m_duration : -1);
    m_recordNoteTimer->start();
}

void VideoWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (flightCheck->isChecked())
        m_flightTimer->start();
}

void VideoWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_flightTimer->stop(); // nothing to bring up to date while nobody looks
    // Minimising is no closing, nor is the hide that comes with a change of the window's frame.
    if (event->spontaneous() || m_changingFrame)
        return;
    m_player.stop(true);
    // Nobody watches this video now: its places are not asked for any more.
    m_loaders->stop();
}

// ---------------------------------------------------------------------------- track bar

void VideoWindow::onTrackClicked(int x)
{
    const int width = trackBar->width();
    // Without a duration there is no place to go to.
    if (m_duration <= 0 || width <= 0)
        return;
    m_trackChanging = true;
    const double target = std::nearbyint(double(m_duration) * x / width);
    m_player.seek(qint64(target), SeekAccurate, false);
    m_trackChanging = false;
}

void VideoWindow::onTrackHovered(int x)
{
    hoverTime->move(x - hoverTime->width() / 2, hoverTime->y());
    hoverTime->raise();
    const int width = std::max(1, trackBar->width());
    hoverTime->setText(formatPlayTime(truncToInt64(double(x) / width * double(m_duration))));
}

// ---------------------------------------------------------------------------- buttons

void VideoWindow::showRow(int row)
{
    openRow(row);
    if (m_hooks.showRow)
        m_hooks.showRow(row);
}

void VideoWindow::showPrevious()
{
    panel->setFocus();
    if (!m_catalogue)
        return;
    const int row = m_catalogue->nextItemRow(QString::fromUtf16(kVideoExtensions), m_row, false);
    if (row != -1)
        showRow(row);
}

void VideoWindow::showNext()
{
    panel->setFocus();
    if (!m_catalogue)
        return;
    const int row = m_catalogue->nextItemRow(QString::fromUtf16(kVideoExtensions), m_row, true);
    if (row != -1)
        showRow(row);
}

void VideoWindow::deleteVideo()
{
    panel->setFocus();
    if (m_hooks.mayRemoveRows && !m_hooks.mayRemoveRows())
        return;
    QMessageBox box(QMessageBox::Question, u"Confirm"_s, u"确定删除?"_s,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() != QMessageBox::Yes)
        return;
    m_player.stop(true);
    // The flight record stays on the disk. A failure is not reported.
    QFile::remove(m_videoFileName);
    if (!m_catalogue)
        return;
    MediaListModel &list = m_catalogue->list();
    // The list may have been sorted since the video was opened: its row is the one with its path.
    int row = m_row;
    if (m_catalogue->sourcePath(row) != m_videoFileName) {
        row = -1;
        for (int r = 0; r < list.count() && row < 0; ++r)
            if (m_catalogue->sourcePath(r) == m_videoFileName)
                row = r;
    }
    if (row >= 0) {
        m_catalogue->removeItem(list.rowKey(row));
        list.removeRowsAt({row});
    } else {
        row = m_row;
    }
    // The video that takes its place, or the next one further down (round the list); the window
    // closes when no video is left.
    const int next = m_catalogue->nextItemRow(QString::fromUtf16(kVideoExtensions), row - 1, true);
    if (next == -1) {
        m_row = -1;
        if (m_hooks.showRow)
            m_hooks.showRow(-1);
        hide();
        return;
    }
    showRow(next);
}

void VideoWindow::togglePause()
{
    panel->setFocus();
    m_player.togglePause();
}

void VideoWindow::stepFrame()
{
    panel->setFocus();
    m_player.stepToNextFrame();
}

void VideoWindow::stopPlayback()
{
    panel->setFocus();
    m_player.stop(true);
}

void VideoWindow::setSubtitlesShown(bool on)
{
    subtitlesCheck->setChecked(on);
    m_player.setVideoHookEnabled(on);
    panel->setFocus();
}

// ---------------------------------------------------------------------------- flight's picture

void VideoWindow::setFlightPanelShown(bool on)
{
    flightCheck->setChecked(on);
    flightPanel->setVisible(on);
    if (on) {
        refreshFlightPanel();
        m_flightTimer->start();
    } else {
        m_flightTimer->stop();
    }
    panel->setFocus();
}

void VideoWindow::refreshFlightPanel()
{
    // The path is copied only when the loader has added to it, and read off the map's lock.
    const quint64 revision = m_subtitles.pathRevision();
    if (revision != m_flightRevision) {
        m_flightRevision = revision;
        flightPanel->setPath(m_subtitles.path());
    }
    // The second as the time label counts it (from 5 ms before).
    flightPanel->setCurrentSecond(m_lastPositionUs >= 0 ? int((m_lastPositionUs + 5000) / 1000000)
                                                        : -1);
}

void VideoWindow::seekToSecond(int second)
{
    if (second < 0)
        return;
    qint64 target = qint64(second) * 1000000;
    if (m_duration > 0)
        target = std::min(target, m_duration);
    m_player.seek(target, SeekAccurate, false);
}

// ---------------------------------------------------------------------------- capture

void VideoWindow::captureFrame()
{
    panel->setFocus();
    if (!captureButton->isEnabled())
        return;
    captureButton->setEnabled(false);
    const QString folder = m_hooks.captureFolder ? m_hooks.captureFolder() : QString();
    startCapture(m_captures, m_player, m_subtitles, folder,
                 [this](const CaptureResult &result) { captureDone(result); });
}

void VideoWindow::captureDone(const CaptureResult &result)
{
    if (result.outcome == CaptureResult::Saved) {
        captureMessage->setText(QDir::toNativeSeparators(result.path) + u"保存成功!"_s);
        showCaptureMessage();
    }
    captureButton->setEnabled(true);
    if (result.outcome == CaptureResult::NotSaved)
        tell(result.message);
    emit captureEnded(result.path);
}

void VideoWindow::showCaptureMessage()
{
    captureMessage->adjustSize();
    captureMessage->move(int(std::trunc(panel->width() / 2.0 - captureMessage->width() / 2.0)),
                         int(std::trunc(panel->height() / 2.0 - captureMessage->height() / 2.0)));
    captureMessage->show();
    captureMessage->raise();
    messageHideTimer->setEnabled(true); // on while on: the first interval still ends it
}

void VideoWindow::waitForCapture()
{
    m_captures.waitForDone();
}

// ---------------------------------------------------------------------------- full screen

void VideoWindow::toggleFullScreen()
{
    m_changingFrame = true;
    if (!m_fullScreen) {
        m_savedBounds = geometry();
        QScreen *monitor = QGuiApplication::screenAt(frameGeometry().center());
        if (!monitor)
            monitor = screen();
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setGeometry(monitor->geometry());
    } else {
        setWindowFlags(Qt::Window);
        setGeometry(m_savedBounds);
    }
    show();
    m_changingFrame = false;
    m_fullScreen = !m_fullScreen;
    barHideTimer->setEnabled(m_fullScreen);
    controlBar->show();
    QTimer::singleShot(10, this, [this] { m_player.updateScreenPosition(); });
}

void VideoWindow::onPanelMouseMoved(QPoint pos)
{
    if (!m_fullScreen)
        return;
    if (controlBar->isHidden()) {
        if (pos.y() > panel->height() - controlBar->height())
            controlBar->show();
    } else if (!barHideTimer->isEnabled()) {
        if (pos.y() < panel->height() - 10)
            barHideTimer->setEnabled(true);
    }
}

// ---------------------------------------------------------------------------- messages

void VideoWindow::tell(const QString &text)
{
    // File names are shown as they are, never read as markup.
    QMessageBox box(QMessageBox::Information, QApplication::applicationName(), text,
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
