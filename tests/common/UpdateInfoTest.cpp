/*
 * Tests fetching and checking the update document. getUpdateInfo downloads it from a local
 * TestHttpServer under HttpLimits and yields nothing on any failure. parseUpdateInfo turns the
 * JSON text into version, notice and file entries, or rejects it. updateBaseUrlFrom picks the
 * update address from an IniFile. Documents are served as GBK bytes, whatever charset is declared,
 * and must decode to the same text.
 */
#include "common/UpdateInfo.h"
#include "common/IniFile.h"
#include "common/ServiceDefaults.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>
#include <mutex>
#include <QElapsedTimer>
#include <QStringEncoder>

using namespace Qt::Literals::StringLiterals;

namespace {

// Limits for fetches expected to end quickly; the hanging-server case passes a smaller pair of its
// own.
const HttpLimits kTestLimits{2000, 3000};

// Produces the bytes a publisher writing GBK would serve, so the fetch must decode them back.
QByteArray gbk(const QString &text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

// A document with every required part and one file entry whose name holds a folder slash.
const QString kComplete = uR"({
  "VERSION": {"TIME": "2016-05-18", "VERSION": "1.0.0.2", "FORCEUPDATE": "1.0.0.0",
              "TEXT": "修复#新功能"},
  "Notice": {"ID": "n7", "TIMEOUT": "10", "TEXT": "通知"},
  "File": {"sub/name.dll": {"TIME": "t", "MD5": "0123456789abcdef0123456789abcdef"}}
})"_s;

TestHttpResponse body(const QByteArray &bytes, int status = 200)
{
    TestHttpResponse r;
    r.status = status;
    r.body = bytes;
    return r;
}

} // namespace

TEST(UpdateInfoTest, CompleteGbkDocumentFromTheServer)
{
    TestHttpServer server([](const TestHttpRequest &) { return body(gbk(kComplete)); });
    const auto info = getUpdateInfo(server.url(u"/zorfile/Json.txt"_s), kTestLimits);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->version.time, u"2016-05-18"_s);
    EXPECT_EQ(info->version.version, u"1.0.0.2"_s);
    EXPECT_EQ(info->version.forceUpdate, u"1.0.0.0"_s);
    EXPECT_EQ(info->version.notes, u"修复#新功能"_s);
    EXPECT_EQ(info->notice.id, u"n7"_s);
    EXPECT_EQ(info->notice.timeout, u"10"_s);
    EXPECT_EQ(info->notice.text, u"通知"_s);
    ASSERT_EQ(info->files.size(), 1);
    EXPECT_EQ(info->files[0].path, u"sub/name.dll"_s); // the name unchanged, slash kept
    EXPECT_EQ(info->files[0].time, u"t"_s);
    EXPECT_EQ(info->files[0].md5, u"0123456789abcdef0123456789abcdef"_s);
    // text keeps the whole decoded document, equal to the source string.
    EXPECT_EQ(info->text, kComplete);
}

TEST(UpdateInfoTest, UnusableDocuments)
{
    // Each case breaks one rule: not JSON, not an object, an empty File map, a missing or mistyped
    // part, a missing MD5 or a null leaf. Any one of these is enough for parseUpdateInfo to give
    // nothing.
    const struct
    {
        const char *what;
        QString text;
    } cases[] = {
        {"no JSON", u"<html>busy</html>"_s},
        {"not an object", u"[1, 2]"_s},
        {"File empty",
         u"{\"VERSION\":{\"TIME\":\"\",\"VERSION\":\"1\",\"FORCEUPDATE\":\"1\",\"TEXT\":\"\"},"
         "\"Notice\":{\"ID\":\"\",\"TIMEOUT\":\"\",\"TEXT\":\"\"},\"File\":{}}"_s},
        {"Notice missing",
         u"{\"VERSION\":{\"TIME\":\"\",\"VERSION\":\"1\",\"FORCEUPDATE\":\"1\",\"TEXT\":\"\"},"
         "\"File\":{\"a\":{\"TIME\":\"\",\"MD5\":\"\"}}}"_s},
        {"VERSION not an object",
         u"{\"VERSION\":\"1\",\"Notice\":{\"ID\":\"\",\"TIMEOUT\":\"\","
         "\"TEXT\":\"\"},\"File\":{\"a\":{\"TIME\":\"\",\"MD5\":\"\"}}}"_s},
        {"a file not an object",
         u"{\"VERSION\":{\"TIME\":\"\",\"VERSION\":\"1\",\"FORCEUPDATE\":\"1\","
         "\"TEXT\":\"\"},\"Notice\":{\"ID\":\"\",\"TIMEOUT\":\"\",\"TEXT\":\"\"},"
         "\"File\":{\"a\":\"x\"}}"_s},
        {"MD5 missing",
         u"{\"VERSION\":{\"TIME\":\"\",\"VERSION\":\"1\",\"FORCEUPDATE\":\"1\",\"TEXT\":\"\"},"
         "\"Notice\":{\"ID\":\"\",\"TIMEOUT\":\"\",\"TEXT\":\"\"},\"File\":{\"a\":{\"TIME\":\"\"}}}"_s},
        {"null leaf",
         u"{\"VERSION\":{\"TIME\":null,\"VERSION\":\"1\",\"FORCEUPDATE\":\"1\",\"TEXT\":\"\"},"
         "\"Notice\":{\"ID\":\"\",\"TIMEOUT\":\"\",\"TEXT\":\"\"},\"File\":{\"a\":{\"TIME\":\"\",\"MD5\":\"\"}}}"_s},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(parseUpdateInfo(c.text).has_value()) << c.what;
}

TEST(UpdateInfoTest, NumbersAreReadInTheirTextualForm)
{
    // Numbers and booleans are accepted as leaves and turned into their text, and the unknown
    // Extra key is ignored.
    const auto info =
        parseUpdateInfo(u"{\"VERSION\":{\"TIME\":20160518,\"VERSION\":\"1.0.0.2\",\"FORCEUPDATE\":"
                        u"\"1.0.0.0\",\"TEXT\":100000000},"
                        "\"Notice\":{\"ID\":7,\"TIMEOUT\":10,\"TEXT\":true},"
                        "\"File\":{\"a\":{\"TIME\":0.5,\"MD5\":20160518123456789}},"
                        " \"Extra\": [1]}"_s);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->version.time, u"20160518"_s);
    EXPECT_EQ(info->notice.id, u"7"_s);
    EXPECT_EQ(info->notice.timeout, u"10"_s);
    EXPECT_EQ(info->notice.text, u"true"_s);
    EXPECT_EQ(info->files[0].time, u"0.5"_s);
    // Whole numbers keep every digit and no exponent.
    EXPECT_EQ(info->version.notes, u"100000000"_s);
    // 20160518123456789 is above 2^53 and odd, so no double can hold it exactly; the text must
    // come through without rounding.
    EXPECT_EQ(info->files[0].md5, u"20160518123456789"_s);
}

TEST(UpdateInfoTest, PlainAsciiUtf8StillParses)
{
    // ASCII bytes read the same whether taken as GBK or UTF-8.
    const QString ascii =
        u"{\"VERSION\":{\"TIME\":\"t\",\"VERSION\":\"1.0.0.2\",\"FORCEUPDATE\":\"1.0.0.0\","
        "\"TEXT\":\"notes\"},\"Notice\":{\"ID\":\"\",\"TIMEOUT\":\"\",\"TEXT\":\"\"},"
        "\"File\":{\"ZORFILE\":{\"TIME\":\"\",\"MD5\":\"m\"}}}"_s;
    TestHttpServer server([&](const TestHttpRequest &) { return body(ascii.toUtf8()); });
    const auto info = getUpdateInfo(server.url(u"/Json.txt"_s), kTestLimits);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->version.notes, u"notes"_s);
}

TEST(UpdateInfoTest, FailedFetchesGiveNothing)
{
    // One server answers by path: a 404, an empty 200 body, or, for any other path, no answer at
    // all.
    TestHttpServer server([](const TestHttpRequest &r) {
        if (r.target.endsWith("/404"))
            return body("not here", 404);
        if (r.target.endsWith("/empty"))
            return body("");
        TestHttpResponse hang;
        hang.hang = true;
        return hang;
    });
    EXPECT_FALSE(getUpdateInfo(server.url(u"/404"_s), kTestLimits).has_value());
    EXPECT_FALSE(getUpdateInfo(server.url(u"/empty"_s), kTestLimits).has_value());
    // A server that never answers is given up within the limit (the bound is far above it:
    // without a limit the call would not return at all).
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(getUpdateInfo(server.url(u"/hang"_s), HttpLimits{500, 800}).has_value());
    EXPECT_LT(waited.elapsed(), 10000);
    // Nothing is expected to listen on port 1 of the loopback address, so the connection fails
    // outright.
    EXPECT_FALSE(getUpdateInfo(u"http://127.0.0.1:1/Json.txt"_s, kTestLimits).has_value());
}

// The same documents as the publisher serves them: GBK bytes from the server, whatever charset
// it declares.
TEST(UpdateInfoTest, ServedGbkDocumentsUsableOrNot)
{
    const QString version = u"\"VERSION\":{\"TIME\":\"2016-05-18\",\"VERSION\":\"1.0.0.2\","
                            "\"FORCEUPDATE\":\"1.0.0.0\",\"TEXT\":\"修复\"}"_s;
    const QString notice = u"\"Notice\":{\"ID\":\"n7\",\"TIMEOUT\":\"10\",\"TEXT\":\"通知\"}"_s;
    const QString file = u"\"File\":{\"sub/name.dll\":{\"TIME\":\"t\",\"MD5\":\"m\"}}"_s;
    const struct
    {
        const char *what;
        QByteArray body;
        bool usable;
        QString timeout; // when usable
    } cases[] = {
        {"complete", gbk(u"{"_s + version + u","_s + notice + u","_s + file + u"}"_s), true,
         u"10"_s},
        {"File empty", gbk(u"{"_s + version + u","_s + notice + u",\"File\":{}}"_s), false, {}},
        {"Notice missing", gbk(u"{"_s + version + u","_s + file + u"}"_s), false, {}},
        {"numbers as numbers",
         gbk(u"{"_s + version + u",\"Notice\":{\"ID\":3,\"TIMEOUT\":10,\"TEXT\":\"通知\"},"_s +
             file + u"}"_s),
         true, u"10"_s},
        {"garbage", QByteArray("\x89PNG\r\n\x1a\n\x00\x00\xff\xfe{{", 14), false, {}},
        {"an error page", QByteArray("<html><body>502 Bad Gateway</body></html>"), false, {}},
    };
    // The handler may run apart from the loop that swaps served, so both sides take the lock.
    std::mutex mutex;
    QByteArray served;
    TestHttpServer server([&](const TestHttpRequest &) {
        std::lock_guard lock(mutex);
        TestHttpResponse r = body(served);
        // The header declares UTF-8 while the bytes are GBK, so decoding has to go by the bytes,
        // not the header.
        r.contentType = "application/json; charset=utf-8";
        return r;
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(mutex);
            served = c.body;
        }
        // Every case is fetched from the same path; only the served bytes change.
        const auto info = getUpdateInfo(server.url(u"/zorfile/Json.txt"_s), kTestLimits);
        ASSERT_EQ(info.has_value(), c.usable);
        if (!c.usable)
            continue;
        EXPECT_EQ(info->version.notes, u"修复"_s);
        EXPECT_EQ(info->notice.text, u"通知"_s);
        // The numbers-as-numbers case must still yield the timeout as the text "10".
        EXPECT_EQ(info->notice.timeout, c.timeout);
        ASSERT_EQ(info->files.size(), 1);
        EXPECT_EQ(info->files[0].path, u"sub/name.dll"_s);
    }
}

TEST(UpdateInfoTest, UpdateBaseUrlSetting)
{
    // An empty document falls back to the built-in default, which uses https.
    EXPECT_EQ(updateBaseUrlFrom(IniFile()), QString::fromLatin1(kDefaultUpdateBaseUrl));
    EXPECT_TRUE(QString::fromLatin1(kDefaultUpdateBaseUrl).startsWith(u"https://"_s));
    EXPECT_EQ(updateBaseUrlFrom(
                  IniFile::fromBytes("[UpdateBaseUrl]\nUpdateBaseUrl=http://127.0.0.1:8/u\n")),
              u"http://127.0.0.1:8/u/"_s);
    // An empty value counts as unset and gives the default.
    EXPECT_EQ(updateBaseUrlFrom(IniFile::fromBytes("[UpdateBaseUrl]\nUpdateBaseUrl=\n")),
              QString::fromLatin1(kDefaultUpdateBaseUrl));
}
