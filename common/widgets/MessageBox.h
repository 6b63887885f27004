#pragma once
// The program's message boxes.

#include <QString>

// Message kinds of showMsg.
enum MsgKind : int
{
    kMsgWarning = 0,
    kMsgInfo = 1,
    kMsgError = 2,
    kMsgConfirm = 3
};

// Shows a message box; true only for a kMsgConfirm answered Yes. Other kinds give false,
// an unknown kind shows nothing. UI thread only.
bool showMsg(const QString &text, int kind);
