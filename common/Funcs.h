#pragma once
// Helper routines shared by ZORFILE and Update.

#include <QString>
#include <QStringList>
#include <optional>

class QPlainTextEdit;

// Degrees, minutes and seconds of one coordinate, each a whole number as text ("-" when negative).
struct TGpsinf
{
    QString H;
    QString M;
    QString S;
};

// Message kinds of ShowMsg.
enum TMsgKind : int { kMsgWarning = 0, kMsgInfo = 1, kMsgError = 2, kMsgConfirm = 3 };

// Shows a message box; true only for a kMsgConfirm answered Yes. Other kinds give false,
// an unknown kind shows nothing. UI thread only.
bool ShowMsg(const QString &text, int kind);

// Splits at one separator; quoted runs ('...' or "...") keep separators and line breaks, CR/LF
// before a piece are skipped, empty pieces dropped, pieces not trimmed. At most `room` pieces.
QStringList SplitText(const QString &text, qsizetype room, QChar sep);

TGpsinf DecimalToGpsinf(double x);

// "%d.%d.%d.%d" of the running program's embedded version block; "0.0.0.0" when missing.
QString GetAppVersion();
// The same, read from any executable file (the platform layer behind GetAppVersion).
QString ReadFileVersion(const QString &executablePath);

// The dots removed, trimmed, parsed as a 32-bit decimal; nullopt on failure.
std::optional<qint32> VersionToInt(const QString &version);

// Time limits of HttpGetText, in milliseconds.
struct HttpLimits
{
    int connectMs = 5000; // establishing the connection
    int totalMs = 15000;  // the whole request, redirects included
};

// GET of a text resource; body decoded as GBK (gbk) or UTF-8; empty text on any failure.
// Blocks the calling thread, any thread, at most limits.totalMs.
QString HttpGetText(const QString &url, bool gbk, const HttpLimits &limits = {});

// The lines AddMemoLines appends: pieces at '#', CR, LF (quotes keep them), trimmed.
QStringList MemoLines(const QString &text);
void AddMemoLines(const QString &text, QPlainTextEdit *memo);

// Starts the sibling program (a Windows name such as "Update.exe" is mapped to this
// platform's file name) detached, then quits the application in order after 100 ms.
void StartProgramAndExit(const QString &fileName);
// The file name of a sibling program on this platform ("Update.exe" -> "Update" on Linux).
QString NativeProgramName(const QString &windowsName);
