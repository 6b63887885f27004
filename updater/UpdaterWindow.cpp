/*
 * Drives one update run from a fixed-size window. The constructor builds the widgets, wires the
 * UpdateRunner's signals to the show* slots and starts the run timer, whose first tick calls
 * startRun. The runner reports the document, each file, notes and transfer progress, and then an
 * outcome; showOutcome sets the status image that statusClicked branches on. After a failure, a
 * click restarts the run timer, so the retry repeats the whole run. After success, a countdown of
 * three 1 s ticks ends in the same click path, which starts ZORFILE once. m_runActive keeps a
 * second run from starting while one is still under way.
 */
#include "updater/UpdaterWindow.h"

#include "common/widgets/Memo.h"
#include "updater/InstallTarget.h"
#include "updater/StatusImages.h"
#include "updater/UpdateRun.h"

#include <climits>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kRunDelayMs = 100;
constexpr int kCountdownStepMs = 1000;
constexpr int kCountdownSteps = 3;
constexpr int kButtonTop = 4;

} // namespace

// Rounds to whole KB with halves going to even. For example, 1536 bytes gives kb 1 and rest 512;
// kb is odd, so the result is 2 KB. 2560 bytes gives kb 2 and rest 512, which stays 2 KB. 1048576
// bytes gives 1024 KB, which is past 1000, so it shows as "1.00 MB".
QString sizeToText(quint32 bytes)
{
    quint32 kb = bytes / 1024;
    const quint32 rest = bytes % 1024;
    if (rest > 512 || (rest == 512 && (kb & 1u)))
        ++kb;
    if (kb <= 1000)
        return u"%1 KB"_s.arg(kb);
    return QString::asprintf("%.2f MB", double(kb) / 1024.0);
}

UpdaterWindow::UpdaterWindow(Environment environment, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_env(std::move(environment))
{
    setWindowTitle(u"ZOR-FILE(UPDATE)"_s);
    setFixedSize(490, 286);

    m_infoLabel = new QLabel(QString::fromUtf16(kTextConnecting), this);
    m_infoLabel->setObjectName(u"infoLabel"_s);
    m_infoLabel->move(8, 6);
    m_infoLabel->adjustSize();

    m_statusButton = new QToolButton(this);
    m_statusButton->setObjectName(u"statusButton"_s);
    m_statusButton->setGeometry(52, kButtonTop, 17, 24);
    m_statusButton->setIconSize(QSize(kStatusImageSide, kStatusImageSide));
    m_statusButton->setAutoRaise(true);
    m_statusButton->setFocusPolicy(Qt::NoFocus);
    setStatusImage(kStatusInitial);
    connect(m_statusButton, &QToolButton::clicked, this, &UpdaterWindow::statusClicked);

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(u"progressBar"_s);
    m_progressBar->setGeometry(8, 27, 482, 16);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    QPalette bar = m_progressBar->palette();
    bar.setColor(QPalette::Highlight, QColor(0x00, 0xb0, 0x00));
    m_progressBar->setPalette(bar);

    auto *panel = new QFrame(this);
    panel->setObjectName(u"notesPanel"_s);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setGeometry(2, 49, 485, 230);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0); // inside the frame: the memo fills the panel
    m_notesMemo = new QPlainTextEdit(panel);
    m_notesMemo->setObjectName(u"notesMemo"_s);
    m_notesMemo->setReadOnly(true);
    m_notesMemo->setFrameShape(QFrame::NoFrame);
    m_notesMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette memo = m_notesMemo->palette();
    memo.setColor(QPalette::Base, Qt::white);
    memo.setColor(QPalette::Text, Qt::black);
    m_notesMemo->setPalette(memo);
    QFont font(u"Tahoma"_s);
    font.setPixelSize(12);
    m_notesMemo->setFont(font);
    layout->addWidget(m_notesMemo);

    m_runner = new UpdateRunner(this);
    connect(m_runner, &UpdateRunner::documentRead, this, &UpdaterWindow::showDocument);
    connect(m_runner, &UpdateRunner::fileStarted, this, &UpdaterWindow::showFileStarted);
    connect(m_runner, &UpdateRunner::noted, this, &UpdaterWindow::showNote);
    connect(m_runner, &UpdateRunner::transferBegun, this, &UpdaterWindow::showTransferBegun);
    connect(m_runner, &UpdateRunner::transferProgress, this, &UpdaterWindow::showTransferProgress);
    connect(m_runner, &UpdateRunner::finished, this, &UpdaterWindow::showOutcome);

    // Both timers repeat, so each user stops its own timer. The run timer is started last, so that
    // every runner signal is already connected when startRun fires.
    m_runTimer = m_env.timers->createTimer(kRunDelayMs, this);
    connect(m_runTimer, &WindowTimer::timeout, this, &UpdaterWindow::startRun);
    m_restartTimer = m_env.timers->createTimer(kCountdownStepMs, this);
    connect(m_restartTimer, &WindowTimer::timeout, this, &UpdaterWindow::countDownToRestart);
    m_runTimer->start();
}

UpdaterWindow::~UpdaterWindow()
{
    // The run's thread ends before the window's parts do; what it still reports is dropped.
    m_runner->requestStop();
    m_runner->wait();
}

bool UpdaterWindow::isRunning() const
{
    return m_runner->isRunning();
}

void UpdaterWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // showEvent runs again after each hide and minimize, and the flag keeps the window from
    // jumping back to the centre.
    if (m_centred)
        return;
    // Centred with its frame, which is known once the window is shown.
    m_centred = true;
    if (const QScreen *screen = this->screen()) {
        const QRect frame = frameGeometry();
        move(screen->availableGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
}

void UpdaterWindow::closeEvent(QCloseEvent *event)
{
    // Closing ends Update without starting ZORFILE; a transfer under way is cut and its side
    // file removed, the installed file kept.
    m_runner->requestStop();
    // Stopping both timers keeps a queued retry or the restart countdown from starting a run or
    // ZORFILE after the window has closed.
    m_runTimer->stop();
    m_restartTimer->stop();
    event->accept();
}

void UpdaterWindow::startRun()
{
    // The run timer repeats, so it is stopped here to make each start() give exactly one call.
    m_runTimer->stop();
    if (m_runActive)
        return;
    if (m_env.installedCopy) {
        // Nothing is fetched; a click on the status button goes back to ZORFILE.
        setInfoText(QString::fromUtf16(kTextPackaged));
        setStatusImage(kStatusFinished);
        return;
    }
    // The flag stays set until showOutcome clears it, including for a Stopped outcome.
    // statusClicked checks it before it allows a retry.
    m_runActive = true;
    // Settings are read again on every run, so a retry after a failure picks up an edited
    // Config.dyi.
    RunSettings settings =
        readRunSettings(m_env.programDir, m_env.configFile, m_env.systemConfigFile);
    settings.documentLimits = m_env.documentLimits;
    m_runner->start(settings);
}

void UpdaterWindow::countDownToRestart()
{
    // showOutcome sets the count to 3, so the third 1 s tick reaches 0 and takes the finished
    // branch of statusClicked. That branch stops this timer.
    if (--m_countdown <= 0)
        statusClicked();
}

void UpdaterWindow::statusClicked()
{
    // The branch is chosen by the last image set. The initial and working images fall through, so
    // clicks during a run do nothing.
    if (m_statusImage == kStatusFailed) {
        // One run at a time: a click while the retried run still reads the document does
        // nothing.
        if (!m_runActive && !m_runTimer->isActive())
            m_runTimer->start();
    } else if (m_statusImage == kStatusFinished) {
        if (m_restarting)
            return; // ZORFILE is started once
        m_restarting = true;
        // The countdown is stopped here as well, because a click can come before the third tick.
        m_restartTimer->stop();
        if (m_env.startProgramAndExit)
            m_env.startProgramAndExit(u"ZORFILE.exe"_s);
    }
}

void UpdaterWindow::setInfoText(const QString &text)
{
    m_infoLabel->setText(text);
    m_infoLabel->adjustSize();
    // The button sits right after the label's current width, so it moves with each new text.
    m_statusButton->move(m_infoLabel->x() + m_infoLabel->width(), kButtonTop);
    emit infoTextChanged(text);
}

void UpdaterWindow::setStatusImage(int index)
{
    // The index is kept because statusClicked compares against it. The icon alone could not be
    // compared.
    m_statusImage = index;
    m_statusButton->setIcon(QIcon(statusImage(index)));
}

void UpdaterWindow::showDocument(const QString &version, const QString &time, const QString &notes)
{
    setStatusImage(kStatusWorking);
    m_notesMemo->clear();
    // The note cap in showNote counts from zero for each document, so a retried run gets its full
    // allowance again.
    m_notes = 0;
    m_notesMemo->appendPlainText(u"---------------------------"_s + clippedMemoLine(version) +
                                 u'(' + clippedMemoLine(time) +
                                 u")--------------------------------"_s);
    addMemoLines(notes, m_notesMemo);
}

void UpdaterWindow::showFileStarted(int action, const QString &path)
{
    const auto prefix = FileAction(action) == FileAction::Create ? kTextDownloading : kTextUpdating;
    setInfoText(QString::fromUtf16(prefix) + path);
}

void UpdaterWindow::showNote(const QString &text)
{
    // A document may list thousands of such files: the memo says so a few hundred times.
    if (m_notes > kMemoMaxLines)
        return;
    // Up to kMemoMaxLines notes are shown as given. The next note becomes a single ellipsis and
    // pushes m_notes past the cap, so every later note returns early.
    m_notesMemo->appendPlainText(m_notes++ < kMemoMaxLines ? text : u"…"_s);
}

void UpdaterWindow::showTransferBegun(quint32 total)
{
    // The bar counts in int: sizes past its range are halved, bar and counts alike.
    m_barShift = total > quint32(INT_MAX) ? 1 : 0;
    // The largest quint32, 4294967295, shifted by 1 gives 2147483647, which is INT_MAX, so one bit
    // is always enough. A total of 0 leaves the range 0..0, which showOutcome later fills.
    m_progressBar->setRange(0, int(total >> m_barShift));
    m_progressBar->setValue(0);
    m_totalText = sizeToText(total);
    // The text from showFileStarted is kept, so each progress update rebuilds the line from it
    // instead of appending to the last update's counts.
    m_keptText = m_infoLabel->text();
}

void UpdaterWindow::showTransferProgress(quint32 done)
{
    setInfoText(m_keptText + u'(' + sizeToText(done) + u'/' + m_totalText + u')');
    const int value = int(done >> m_barShift);
    // With a range of 0..0 there is no scale to set. The clamp keeps the bar from going past its
    // maximum if more arrives than was announced.
    if (m_progressBar->maximum() > 0)
        m_progressBar->setValue(qMin(value, m_progressBar->maximum()));
}

void UpdaterWindow::showOutcome(int outcome)
{
    // The flag is cleared before any branch, so after a failure the status button's retry is
    // allowed at once.
    m_runActive = false;
    // A transfer without an announced size leaves the bar without a range: it is whole now.
    if (m_progressBar->maximum() == 0) {
        m_progressBar->setRange(0, 100);
        m_progressBar->setValue(100);
    }
    switch (RunOutcome(outcome)) {
    case RunOutcome::Unchanged:
        setInfoText(QString::fromUtf16(kTextUpToDate));
        setStatusImage(kStatusFinished);
        // Nothing was transferred, so the bar is filled here. Changed keeps whatever the last
        // transfer left.
        m_progressBar->setRange(0, 100);
        m_progressBar->setValue(100);
        // Only the two finished outcomes start the countdown. Failures wait for a click.
        m_countdown = kCountdownSteps;
        m_restartTimer->start();
        break;
    case RunOutcome::Changed:
        setInfoText(QString::fromUtf16(kTextDone));
        setStatusImage(kStatusFinished);
        m_countdown = kCountdownSteps;
        m_restartTimer->start();
        break;
    case RunOutcome::ReplaceFailed:
        setInfoText(QString::fromUtf16(kTextReplaceFailed));
        setStatusImage(kStatusFailed);
        break;
    case RunOutcome::DownloadFailed:
        setInfoText(QString::fromUtf16(kTextDownloadFailed));
        setStatusImage(kStatusFailed);
        break;
    case RunOutcome::NoDocument:
        setInfoText(QString::fromUtf16(kTextNoServer));
        setStatusImage(kStatusFailed);
        break;
    case RunOutcome::UnverifiedDocument:
        setInfoText(QString::fromUtf16(kTextUnverified));
        setStatusImage(kStatusFailed);
        break;
    case RunOutcome::BadPublicKey:
        setInfoText(QString::fromUtf16(kTextBadPublicKey));
        setStatusImage(kStatusFailed);
        break;
    case RunOutcome::TooLarge:
        setInfoText(QString::fromUtf16(kTextTooLarge));
        setStatusImage(kStatusFailed);
        break;
    // A stopped run returns early, so it does not emit runFinished.
    case RunOutcome::Stopped:
        return;
    }
    emit runFinished(outcome);
}
