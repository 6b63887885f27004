#pragma once
// The notice dialog of the update check: an offer of the published version, optional or forced
// with a countdown, or the current notice with its own countdown. One exists for the program's
// whole life; it is only shown and hidden.

#include "update_client/Clock.h"

#include <functional>
#include <memory>
#include <QDialog>
#include <QPixmap>

class QLabel;
class QPlainTextEdit;
class QPushButton;

enum class NoticeKind
{
    Update = 0, // an offer of the published version
    Notice = 1  // the current notice
};

// The user's answer.
enum class NoticeChoice
{
    Update = 0, // "立即更新", also when the forced countdown runs out
    Ignore = 1, // "不再提示"
    Later = 2,  // "下次再说"
    Ok = 3      // the notice's OK
};

// What the dialog shows; which fields count depends on the kind.
struct NoticeContent
{
    QString id;          // offer: the published version; notice: the notice's identity
    QString text;        // offer: the release notes; notice: the notice text; lines at "#"
    QString forceUpdate; // offer: a running version below it must update
    QString timeout;     // notice: seconds it stays up, a decimal number
};

using NoticeHandler = std::function<void(NoticeChoice, const NoticeContent &)>;

class NoticeDialog : public QDialog
{
    Q_OBJECT
public:
    // The countdown runs on tickers of clock, which must outlive the dialog.
    explicit NoticeDialog(QWidget *parent = nullptr, Clock &clock = systemClock());
    ~NoticeDialog() override;

    // Fills the dialog for kind, shows it modally and returns when it has closed. A button
    // calls handler with its choice and the content, then closes the dialog; a notice whose
    // countdown runs out closes without calling it. When the content cannot be shown (the
    // forced test meets a version that is not a number, a notice time that is not a whole
    // number) nothing is shown and false comes back at once.
    bool showModal(NoticeKind kind, const NoticeContent &content, NoticeHandler handler);

    NoticeKind kind() const { return m_kind; }
    const NoticeContent &content() const { return m_content; }
    // Seconds left (the offer's starts at 20 when it is forced).
    int countdown() const { return m_countdown; }
    bool countdownRunning() const;

    // The pictures: a blue downward arrow (47 × 44) and a loudspeaker (44 × 47).
    static QPixmap updateArrowPicture();
    static QPixmap loudspeakerPicture();

    // Controls.
    QLabel *updatePicture = nullptr; // shown with an offer
    QLabel *noticePicture = nullptr; // shown with a notice
    QPlainTextEdit *memo = nullptr;
    QWidget *buttonPanel = nullptr;
    QPushButton *updateButton = nullptr; // "立即更新"
    QPushButton *ignoreButton = nullptr; // "不再提示"
    QPushButton *laterButton = nullptr;  // "下次再说"
    QPushButton *okButton = nullptr;     // "OK(n)"

protected:
    // The dialog is answered by its buttons or its countdown only: Esc and a close request
    // do nothing (a forced update cannot be waved away).
    void reject() override;
    void showEvent(QShowEvent *event) override;

private:
    bool fillOffer();
    bool fillNotice();
    void placeButton(QPushButton *button, int quarter);
    void choose(NoticeChoice choice);
    void countdownTick();

    std::unique_ptr<Ticker> m_countdownTicker;
    NoticeKind m_kind = NoticeKind::Update;
    NoticeContent m_content;
    NoticeHandler m_handler;
    int m_countdown = 0;
};
