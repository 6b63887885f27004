/*
 * Shared helpers for message boxes, text splitting, coordinates, version parsing, fetching text
 * over HTTP and handing over to a sibling program. SplitText and MemoLines share the quote-aware
 * splitPieces. HttpGetText drives one libcurl transfer whose write callback, collectBody, caps the
 * body, then decodes it as GBK or UTF-8. DecimalToGpsinf and VersionToInt are pure conversions.
 * StartProgramAndExit builds the path through NativeProgramName, launches the program and then
 * schedules the application's quit.
 */
#include "common/Funcs.h"

#include "common/AppPaths.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <curl/curl.h>
#include <limits>
#include <mutex>

namespace {

// Trim as the old runtime did: every character up to and including the blank, nothing else,
// so a full-width space at the edge of a Chinese text survives.
QString trimControl(const QString &s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    // Every code unit at or below U+0020 counts as blank, so tabs, CR, LF and the other control
    // characters are stripped as well.
    while (begin < end && s.at(begin).unicode() <= u' ')
        ++begin;
    while (end > begin && s.at(end - 1).unicode() <= u' ')
        --end;
    return s.mid(begin, end - begin);
}

// The tokenizer behind SplitText and MemoLines.
QStringList splitPieces(const QString &text, qsizetype room, QChar sep)
{
    QStringList pieces;
    const qsizetype n = text.size();
    qsizetype i = 0;
    // room caps how many pieces are produced; any text after the last collected piece is ignored.
    while (i < n && pieces.size() < room) {
        // Line breaks left over after the previous piece are skipped here, so a line break never
        // starts a piece.
        while (i < n && (text.at(i) == u'\r' || text.at(i) == u'\n'))
            ++i;
        const qsizetype start = i;
        QChar quote;
        while (i < n) {
            const QChar ch = text.at(i);
            // Inside a quote only the same quote character ends it; the other quote kind, sep and
            // line breaks are plain text. An unclosed quote runs to the end of the text.
            if (!quote.isNull()) {
                if (ch == quote)
                    quote = QChar();
            } else if (ch == u'\'' || ch == u'"') {
                quote = ch;
            } else if (ch == sep || ch == u'\r' || ch == u'\n') {
                break;
            }
            ++i;
        }
        // Two separators in a row leave i equal to start, so the empty piece is dropped. Example:
        // "a,,b" split at ',' gives "a" and "b".
        if (i > start)
            pieces.append(text.mid(start, i - start));
        // Only sep is consumed here; a CR or LF stays for the skip at the top of the next round.
        if (i < n && text.at(i) == sep)
            ++i;
    }
    return pieces;
}

QString truncText(double v)
{
    const double t = std::trunc(v);
    // A coordinate is far inside this range; NaN and infinities give 0 instead of undefined casts.
    if (!std::isfinite(t) || std::fabs(t) > 9.0e15)
        return QStringLiteral("0");
    return QString::number(static_cast<qint64>(t));
}

// Protects against a server that streams without end within the time limit.
constexpr qsizetype kMaxBodyBytes = 32 * 1024 * 1024;

size_t collectBody(char *data, size_t size, size_t count, void *userData)
{
    auto *body = static_cast<QByteArray *>(userData);
    const size_t bytes = size * count;
    if (body->size() + qsizetype(bytes) > kMaxBodyBytes)
        return 0; // makes curl fail the transfer
    body->append(data, qsizetype(bytes));
    return bytes;
}

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlEasyDeleter
{
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct CurlSlistDeleter
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

} // namespace

bool ShowMsg(const QString &text, int kind)
{
    QMessageBox::Icon icon;
    QString title;
    // Each known kind picks an icon and a fixed title; an unknown kind returns before any box is
    // built.
    switch (kind) {
    case kMsgWarning:
        icon = QMessageBox::Warning;
        title = QStringLiteral("警告");
        break;
    case kMsgInfo:
        icon = QMessageBox::Information;
        title = QStringLiteral("信息");
        break;
    case kMsgError:
        icon = QMessageBox::Critical;
        title = QStringLiteral("错误");
        break;
    case kMsgConfirm:
        icon = QMessageBox::Question;
        title = QStringLiteral("Confirm");
        break;
    default:
        return false;
    }
    const bool confirm = kind == kMsgConfirm;
    // No owner window: Qt centres a parentless dialog on the screen.
    QMessageBox box(icon, title, text,
                    confirm ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    // Messages carry file names and server text; never let them be read as markup.
    box.setTextFormat(Qt::PlainText);
    if (confirm)
        box.setDefaultButton(QMessageBox::Yes);
    // exec blocks in a nested event loop until the user closes the box.
    const int answer = box.exec();
    // A confirm box closed by any means other than Yes counts as No.
    return confirm && answer == QMessageBox::Yes;
}

QStringList SplitText(const QString &text, qsizetype room, QChar sep)
{
    if (room <= 0)
        return {};
    return splitPieces(text, room, sep);
}

TGpsinf DecimalToGpsinf(double x)
{
    // Example: x = 12.5 gives degrees 12, m = 30.0, minutes 30 and seconds 0. With x = -1.25,
    // whole is -1 and m is -15, so degrees and minutes each carry their own minus sign, while
    // seconds are 0.
    TGpsinf g;
    const double whole = std::trunc(x);
    g.H = truncText(whole);
    const double m = (x - whole) * 60.0;
    const double mWhole = std::trunc(m);
    g.M = truncText(mWhole);
    g.S = truncText((m - mWhole) * 60.0);
    return g;
}

std::optional<qint32> VersionToInt(const QString &version)
{
    QString s = version;
    s.remove(u'.');
    s = trimControl(s);
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s.at(i) == u'+' || s.at(i) == u'-')) {
        negative = s.at(i) == u'-';
        ++i;
    }
    // An empty string or a lone sign gives nullopt.
    if (i >= s.size())
        return std::nullopt;
    qint64 value = 0;
    // The limit is one higher for a negative number, so "-2147483648" parses while "2147483648" is
    // rejected. Checking after each digit keeps value well inside qint64.
    const qint64 limit = negative ? qint64(std::numeric_limits<qint32>::max()) + 1
                                  : qint64(std::numeric_limits<qint32>::max());
    for (; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        // Any non-digit, including an inner blank or a second sign, rejects the whole string.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<qint32>(negative ? -value : value);
}

QString HttpGetText(const QString &url, bool gbk, const HttpLimits &limits)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != u"http" && scheme != u"https"))
        return {};
    const QByteArray encodedUrl = parsed.toEncoded();

    initCurlOnce();
    std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
    if (!curl)
        return {};
    std::unique_ptr<curl_slist, CurlSlistDeleter> headers(
        curl_slist_append(nullptr, "Accept: text/html, */*"));
    if (!headers)
        return {};

    QByteArray body;
    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, encodedUrl.constData());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(c, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 15L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/5.0");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Worker threads call this: no SIGALRM-based resolver timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Negative limits are clamped to 0, which curl takes as its own default for connecting and as
    // no limit for the whole transfer.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(0, limits.connectMs)));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(qMax(0, limits.totalMs)));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);

    // A transport failure, an HTTP error status, a refused body chunk or a timeout all end here
    // with empty text.
    if (curl_easy_perform(c) != CURLE_OK)
        return {};
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A redirect without a target, or any other non-success answer, is a failure too.
    if (status < 200 || status > 299)
        return {};
    // An empty body gives empty text, just as a failure does, so callers cannot tell the two
    // apart.
    if (body.isEmpty())
        return {};

    if (gbk) {
        // The GBK codec may be absent from the Qt build; the result is then empty.
        QStringDecoder decoder("GBK");
        if (!decoder.isValid())
            return {};
        return decoder.decode(body);
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(body);
}

QStringList MemoLines(const QString &text)
{
    // No cap on the number of pieces: the largest qsizetype stands for unlimited.
    QStringList lines = splitPieces(text, std::numeric_limits<qsizetype>::max(), u'#');
    for (QString &line : lines)
        line = trimControl(line);
    return lines;
}

void AddMemoLines(const QString &text, QPlainTextEdit *memo)
{
    // A null memo makes this do nothing.
    if (!memo)
        return;
    for (const QString &line : MemoLines(text))
        memo->appendPlainText(line);
}

QString NativeProgramName(const QString &windowsName)
{
#ifdef Q_OS_WIN
    return windowsName;
#else
    // The match ignores case, so "UPDATE.EXE" becomes "UPDATE".
    if (windowsName.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        return windowsName.chopped(4);
    return windowsName;
#endif
}

void StartProgramAndExit(const QString &fileName)
{
    const QString path = AppPaths::programDir() + u'/' + NativeProgramName(fileName);
    // The outcome is not checked: the running program ends either way.
    QProcess::startDetached(path, {});
    // The quit is queued on qApp's event loop, so the start call returns and pending events can
    // run before the loop ends.
    QTimer::singleShot(100, qApp, &QCoreApplication::quit);
}
