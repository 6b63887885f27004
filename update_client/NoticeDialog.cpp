/*
 * Builds and runs the update check's notice dialog. The constructor lays out both pictures, the
 * memo and four buttons once. showModal stores the handler and content, then fillOffer or
 * fillNotice shows the controls for that kind and may start the one-second countdown ticker before
 * exec() runs the modal loop. Each tick counts down and relabels a button, chooses Update for a
 * forced offer that ran out, or closes a notice whose time is up. Every button goes through
 * choose(), which stops the ticker, calls the handler and accepts.
 */
#include "update_client/NoticeDialog.h"

#include "common/Text.h"
#include "common/Version.h"
#include "common/widgets/Drawing.h"
#include "common/widgets/Memo.h"

#include <cmath>
#include <limits>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kClientWidth = 367;
constexpr int kClientHeight = 174;
constexpr int kPanelHeight = 41;
constexpr int kMemoWidth = 309;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 25;
constexpr int kButtonTop = 8;
constexpr int kForcedCountdown = 20; // seconds until a forced update starts by itself
// One countdown step per second: the ticker's interval in milliseconds.
constexpr int kCountdownStepMs = 1000;

} // namespace

// Painted anew on each call; the constructor sets it on updatePicture.
QPixmap NoticeDialog::updateArrowPicture()
{
    return QPixmap::fromImage(paintedImage(47, 44, [](QPainter &p) {
        p.setPen(QPen(QColor(0x0b, 0x4a, 0xa8), 1.2));
        p.setBrush(verticalGradient(0, 44, QColor(0x4a, 0x9c, 0xf0), QColor(0x10, 0x5c, 0xc8)));
        // A shaft and a wide head pointing down: something is coming to this computer.
        p.drawPath(downArrowPath(3, 44, 1.5, 20, 42.5, 7.5));
        // A light edge on the shaft gives the arrow some depth.
        p.setPen(QPen(QColor(255, 255, 255, 120), 2));
        p.drawLine(QPointF(19, 4), QPointF(19, 20));
    }));
}

QPixmap NoticeDialog::loudspeakerPicture()
{
    return QPixmap::fromImage(paintedImage(44, 47, [](QPainter &p) {
        const QColor body(0x3c, 0x4b, 0x5e);
        p.setPen(QPen(body.darker(130), 1));
        p.setBrush(body);
        // The magnet box and the cone opening to the right.
        p.drawRect(QRectF(3, 17, 9, 13));
        QPainterPath cone;
        cone.moveTo(12, 17);
        cone.lineTo(25, 6);
        cone.lineTo(25, 41);
        cone.lineTo(12, 30);
        cone.closeSubpath();
        p.drawPath(cone);
        // Sound going out.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0x1a, 0x6e, 0xd8), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(22, 16.5, 10, 14), -50 * 16, 100 * 16);
        p.drawArc(QRectF(21, 10.5, 17, 26), -50 * 16, 100 * 16);
        p.drawArc(QRectF(20, 4.5, 23, 38), -50 * 16, 100 * 16);
    }));
}

NoticeDialog::NoticeDialog(QWidget *parent, Clock &clock)
    : QDialog(parent), m_countdownTicker(clock.createTicker())
{
    setObjectName(u"NoticeDialog"_s);
    // A fixed dialog border without title-bar buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(u"提示"_s); // always replaced before showing
    setFixedSize(kClientWidth, kClientHeight);
    setAutoFillBackground(true);
    // Window and Base both white, so the dialog's background and the memo's text area match.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    setPalette(white);

    updatePicture = new QLabel(this);
    updatePicture->setObjectName(u"updatePicture"_s);
    // Both pictures sit at (8, 40), left of the memo; only one is visible at a time, and the
    // loudspeaker starts hidden.
    updatePicture->setGeometry(8, 40, 47, 44);
    updatePicture->setPixmap(updateArrowPicture());
    noticePicture = new QLabel(this);
    noticePicture->setObjectName(u"noticePicture"_s);
    noticePicture->setGeometry(8, 40, 44, 47);
    noticePicture->setPixmap(loudspeakerPicture());
    noticePicture->hide();

    memo = new QPlainTextEdit(this);
    memo->setObjectName(u"memo"_s);
    // The memo starts at x = 367 − 309 = 58, leaving the strip on the left for the picture, and it
    // ends at y = 174 − 41 = 133, where the button panel begins.
    memo->setGeometry(kClientWidth - kMemoWidth, 0, kMemoWidth, kClientHeight - kPanelHeight);
    memo->setReadOnly(true);
    memo->setFocusPolicy(Qt::NoFocus);
    memo->setFrameShape(QFrame::NoFrame);

    buttonPanel = new QWidget(this);
    buttonPanel->setObjectName(u"buttonPanel"_s);
    buttonPanel->setGeometry(0, kClientHeight - kPanelHeight, kClientWidth, kPanelHeight);
    auto makeButton = [this](const char *name, const QString &caption) {
        auto *b = new QPushButton(caption, buttonPanel);
        b->setObjectName(QString::fromLatin1(name));
        // None of the buttons becomes the dialog's default, so Enter presses none of them.
        b->setAutoDefault(false);
        b->resize(kButtonWidth, kButtonHeight);
        return b;
    };
    updateButton = makeButton("updateButton", u"立即更新"_s);
    ignoreButton = makeButton("ignoreButton", u"不再提示"_s);
    laterButton = makeButton("laterButton", u"下次再说"_s);
    // fillNotice replaces this caption with "OK(n)" before the button is shown.
    okButton = makeButton("okButton", u"OK("_s);
    placeButton(updateButton, 1);
    placeButton(ignoreButton, 2);
    placeButton(laterButton, 3);
    // The OK button takes the middle slot, like ignoreButton; the two are never shown together.
    placeButton(okButton, 2);
    okButton->hide();
    connect(updateButton, &QPushButton::clicked, this, [this] { choose(NoticeChoice::Update); });
    connect(ignoreButton, &QPushButton::clicked, this, [this] { choose(NoticeChoice::Ignore); });
    connect(laterButton, &QPushButton::clicked, this, [this] { choose(NoticeChoice::Later); });
    connect(okButton, &QPushButton::clicked, this, [this] { choose(NoticeChoice::Ok); });

    // Configured here but not started; only fillOffer (when forced) and fillNotice start it.
    m_countdownTicker->setInterval(kCountdownStepMs);
    m_countdownTicker->setHandler([this] { countdownTick(); });
}

NoticeDialog::~NoticeDialog()
{
    // Stopped while the buttons that countdownTick relabels still exist.
    m_countdownTicker->stop();
}

bool NoticeDialog::countdownRunning() const
{
    return m_countdownTicker->isActive();
}

// With the panel 367 wide and buttons 80 wide, quarters 1, 2 and 3 give left edges 91.75 − 40 →
// 51, 183.5 − 40 → 143 and 275.25 − 40 → 235.
void NoticeDialog::placeButton(QPushButton *button, int quarter)
{
    // The button's centre at quarter/4 of the panel's width, the left edge's fraction cut off.
    const double left = buttonPanel->width() * quarter / 4.0 - button->width() / 2.0;
    button->move(int(std::trunc(left)), kButtonTop);
}

bool NoticeDialog::showModal(NoticeKind kind, const NoticeContent &content, NoticeHandler handler)
{
    // A countdown left from an earlier showing must not tick into the new content; m_countdown is
    // set again by the fill.
    m_countdownTicker->stop();
    m_handler = std::move(handler);
    m_content = content;
    m_kind = kind;
    const bool filled = kind == NoticeKind::Update ? fillOffer() : fillNotice();
    if (!filled) {
        m_countdownTicker->stop();
        return false;
    }
    // Blocks in a nested event loop until done() is called; true comes back whatever the answer
    // was.
    exec();
    // Also when the program's end left the loop without an answer.
    m_countdownTicker->stop();
    // Only hidden: the same dialog is filled again for the next showing.
    hide();
    return true;
}

bool NoticeDialog::fillOffer()
{
    setWindowTitle(u"发现新的版本"_s);
    memo->clear();
    // The first memo line frames the published version between dashes; the notes follow.
    memo->appendPlainText(u"---------------------------("_s + clippedMemoLine(m_content.id) +
                          u")--------------------------------"_s);
    addMemoLines(m_content.text, memo);
    // Undoes whatever an earlier notice or forced offer changed: the OK button and loudspeaker
    // hidden, the caption without a count, all three buttons back in their quarters.
    okButton->hide();
    noticePicture->hide();
    updateButton->setText(u"立即更新"_s);
    updateButton->show();
    ignoreButton->show();
    laterButton->show();
    updatePicture->show();
    placeButton(updateButton, 1);
    placeButton(ignoreButton, 2);
    placeButton(laterButton, 3);

    // Forced when this program's version is below the bound. A version text that is no number
    // leaves the offer unshown.
    const std::optional<qint32> own = versionToInt(getAppVersion());
    const std::optional<qint32> bound = versionToInt(m_content.forceUpdate);
    if (!own || !bound)
        return false;
    // Forced example: only the update button is left, centred at x 143, with the count at 20. The
    // first tick shows "立即更新(19)", and the twentieth tick reaches 0 and chooses Update.
    if (*own < *bound) {
        ignoreButton->hide();
        laterButton->hide();
        placeButton(updateButton, 2);
        m_countdown = kForcedCountdown;
        m_countdownTicker->start();
        setWindowTitle(u"          你的版本不再支持请立即升级到最新版!"_s);
    }
    return true;
}

bool NoticeDialog::fillNotice()
{
    bool ok = false;
    // "30" gives a 30-second countdown; text that toInt cannot read as a decimal number shows
    // nothing. "0" is accepted: the first tick takes it to −1 and closes the notice.
    const int seconds = trimControl(m_content.timeout).toInt(&ok, 10);
    if (!ok)
        return false;
    m_countdown = seconds;
    m_countdownTicker->start();
    setWindowTitle(u"通知信息"_s);
    memo->clear();
    addMemoLines(m_content.text, memo);
    okButton->setText(u"OK(%1)"_s.arg(m_countdown));
    okButton->show();
    noticePicture->show();
    updateButton->hide();
    ignoreButton->hide();
    laterButton->hide();
    updatePicture->hide();
    placeButton(okButton, 2);
    return true;
}

void NoticeDialog::countdownTick()
{
    // The count never drops below int's minimum, where the decrement would overflow.
    if (m_countdown > std::numeric_limits<int>::min())
        --m_countdown;
    if (m_kind == NoticeKind::Update) {
        if (m_countdown <= 0) {
            m_countdownTicker->stop();
            choose(NoticeChoice::Update);
            return;
        }
        // Only a forced offer ticks, since an optional one never starts the ticker.
        updateButton->setText(u"立即更新(%1)"_s.arg(m_countdown));
        return;
    }
    if (m_countdown <= 0) {
        // Time is up: the notice closes unanswered and is shown again at the next start.
        m_countdownTicker->stop();
        // done() bypasses the empty reject(); no handler runs, so nothing is remembered for this
        // notice.
        done(QDialog::Rejected);
        return;
    }
    okButton->setText(u"OK(%1)"_s.arg(m_countdown));
}

void NoticeDialog::choose(NoticeChoice choice)
{
    // Whatever closes the dialog ends its countdown: a hidden dialog never answers again.
    m_countdownTicker->stop();
    // Copies taken before the call, so the handler runs and receives what was shown even if it
    // changes m_handler or m_content while it runs.
    const NoticeHandler handler = m_handler;
    const NoticeContent content = m_content;
    if (handler)
        handler(choice, content);
    // Accepted after the handler has run; exec() then returns in showModal.
    done(QDialog::Accepted);
}

void NoticeDialog::reject() {}

void NoticeDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Centred on the main window, frames included.
    if (QWidget *owner = parentWidget()) {
        QRect frame = frameGeometry();
        frame.moveCenter(owner->window()->frameGeometry().center());
        move(frame.topLeft());
    }
}
