#pragma once
// The about box: the program's version, the rights line, how to reach the publisher, a short
// description, and a button that checks for another published version at once. One exists for
// the program's whole life; it is only shown modally.

#include "common/Http.h"
#include "update_client/Clock.h"
#include "update_client/UpdateServer.h"

#include <QDialog>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class AboutBox : public QDialog
{
    Q_OBJECT
public:
    // clock gives the year of the rights line; it must outlive the box.
    explicit AboutBox(QWidget *parent = nullptr, Clock &clock = systemClock());

    // The update folder for the check and the publisher's address and number for the labels.
    void setUpdateServer(const UpdateServer &server);
    void setHttpLimits(const HttpLimits &limits) { m_limits = limits; }

    // "检查升级": fetches the update document on the UI thread and says what it found; another
    // published version (a lower one too) is offered with a yes/no question, "yes" starts
    // Update and ends the program. Remembered decisions, the forced bound and the notice are
    // not consulted.
    void checkForUpdate();

    // Controls, from the top.
    QLabel *versionLabel = nullptr;
    QLabel *rightsLabel = nullptr;
    QGroupBox *contactGroup = nullptr;
    QLabel *homePageLabel = nullptr;
    QLabel *contactLabel = nullptr;
    QLabel *descriptionCaption = nullptr;
    QPlainTextEdit *description = nullptr;
    QPushButton *checkButton = nullptr; // "检查升级"
    QPushButton *closeButton = nullptr; // "关闭"

protected:
    // Fills the version and rights lines, then centres the box on the screen.
    void showEvent(QShowEvent *event) override;

private:
    Clock &m_clock;
    UpdateServer m_server;
    HttpLimits m_limits;
};
