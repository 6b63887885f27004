/*
 * Checks httpGetText against a local TestHttpServer whose handler maps each request to a canned
 * response, and which records the requests it receives. The tests cover UTF-8 and code page 936
 * decoding, the method and headers sent, redirect following, and an empty QString for every
 * failure. They also cover concurrent calls on several threads and an HttpLimits cancel flag that
 * ends a pending request.
 */
#include "common/Http.h"
#include "tests/support/TestHttpServer.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QTcpServer>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Only the body is set; every other response field keeps its default.
TestHttpResponse ok(const QByteArray &body)
{
    TestHttpResponse r;
    r.body = body;
    return r;
}

// Short limits so the failure cases end quickly; the values are not asserted.
const HttpLimits kTestLimits{2000, 3000};

} // namespace

TEST(HttpGetTextTest, Utf8Body)
{
    TestHttpServer server([](const TestHttpRequest &) { return ok("版本 1.0.0.1\r\n更新"); });
    EXPECT_EQ(httpGetText(server.url("/Json.txt"), false, kTestLimits), u"版本 1.0.0.1\r\n更新"_s);
}

// The flag alone picks the decoding. Read as UTF-8, the same bytes give non-empty text that
// differs from the expected words.
TEST(HttpGetTextTest, GbkBodyDecodedOnlyWithTheFlag)
{
    // "版本更新" in code page 936; the declared charset is not consulted.
    TestHttpServer server(
        [](const TestHttpRequest &) { return ok("\xB0\xE6\xB1\xBE\xB8\xFC\xD0\xC2"); });
    EXPECT_EQ(httpGetText(server.url("/Json.txt"), true, kTestLimits), u"版本更新"_s);
    const QString asUtf8 = httpGetText(server.url("/Json.txt"), false, kTestLimits);
    EXPECT_FALSE(asUtf8.isEmpty());
    EXPECT_NE(asUtf8, u"版本更新"_s);
}

// Exactly one request is made. The path and query reach the server unchanged, along with the fixed
// User-Agent and Accept values.
TEST(HttpGetTextTest, SendsOneGetWithItsHeaders)
{
    TestHttpServer server([](const TestHttpRequest &) { return ok("x"); });
    ASSERT_EQ(httpGetText(server.url("/ws/geocoder/v1/?location=22.5,113.9"), false, kTestLimits),
              "x");
    const QList<TestHttpRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/ws/geocoder/v1/?location=22.5,113.9");
    EXPECT_EQ(requests[0].header("User-Agent"), "Mozilla/5.0");
    EXPECT_EQ(requests[0].header("Accept"), "text/html, */*");
}

// A relative Location is resolved against the first URL, and the second request goes to "/new".
TEST(HttpGetTextTest, FollowsRedirects)
{
    TestHttpServer server([](const TestHttpRequest &req) {
        if (req.target == "/old") {
            TestHttpResponse r;
            r.status = 302;
            r.headers = {{"Location", "/new"}};
            return r;
        }
        return ok("moved here");
    });
    EXPECT_EQ(httpGetText(server.url("/old"), false, kTestLimits), "moved here");
    const QList<TestHttpRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].target, "/new");
}

// Each failure must give an empty QString with either decoding flag. A hanging server ends only
// through the short test limits.
TEST(HttpGetTextTest, FailuresGiveEmptyText)
{
    struct Case
    {
        const char *name;
        TestHttpResponse response;
    };
    auto status = [](int code) {
        TestHttpResponse r;
        r.status = code;
        r.body = "error page";
        return r;
    };
    // This server never answers, while the next one closes the connection without responding.
    TestHttpResponse hang;
    hang.hang = true;
    TestHttpResponse drop;
    drop.dropConnection = true;
    TestHttpResponse toFile;
    toFile.status = 302;
    toFile.headers = {{"Location", "file:///etc/hostname"}};
    const Case cases[] = {
        {"404", status(404)},
        {"500", status(500)},
        {"403", status(403)},
        // A redirect status without a target is no answer either.
        {"300 without Location", status(300)},
        {"empty body", ok("")},
        {"hanging server", hang},
        {"dropped connection", drop},
        // Redirects may not leave HTTP: no local file is read on a server's word.
        {"redirect to file", toFile},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server([&c](const TestHttpRequest &) { return c.response; });
        // The same server is queried twice, once per decoding flag.
        EXPECT_EQ(httpGetText(server.url("/x"), false, kTestLimits), QString());
        EXPECT_EQ(httpGetText(server.url("/x"), true, kTestLimits), QString());
    }
}

// Listening on port 0 gets a free port. Closing the probe at the end of its scope leaves nothing
// listening there, so the connection is refused. Empty text, a non-URL and non-HTTP schemes also
// give empty text.
TEST(HttpGetTextTest, RefusedOrInvalidAddressGivesEmptyText)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    EXPECT_EQ(httpGetText(u"http://127.0.0.1:%1/"_s.arg(closedPort), false, kTestLimits),
              QString());
    for (const char *url : {"", "not a url", "file:///etc/hostname", "ftp://127.0.0.1/x"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(httpGetText(QString::fromLatin1(url), false, kTestLimits), QString());
    }
}

// Four calls run at once with the default limits. Each body echoes its own target, so answers
// crossed between threads would fail the comparison.
TEST(HttpGetTextTest, WorksOnSeveralThreadsAtOnce)
{
    TestHttpServer server([](const TestHttpRequest &req) { return ok("body of " + req.target); });
    constexpr int kThreads = 4;
    std::vector<QString> results(kThreads);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k)
        threads.emplace_back(
            [&, k] { results[size_t(k)] = httpGetText(server.url(u"/t%1"_s.arg(k)), false); });
    for (std::thread &t : threads)
        t.join();
    for (int k = 0; k < kThreads; ++k)
        EXPECT_EQ(results[size_t(k)], u"body of /t%1"_s.arg(k));
}

// A program that is ending cancels the request it is waiting for instead of sitting out the
// time limit with a server that never answers.
TEST(HttpGetTextTest, CancelEndsARequestToASilentServer)
{
    TestHttpResponse hang;
    hang.hang = true;
    // The handler hands out the hanging response, so the request never gets an answer.
    TestHttpServer server([&hang](const TestHttpRequest &) { return hang; });
    std::atomic<bool> cancel{false};
    // The limits are set far beyond the test's 30000 bound, so only the cancel flag can end the
    // wait in time.
    const HttpLimits limits{60000, 60000, &cancel};

    QString result = u"not yet"_s;
    QElapsedTimer took;
    took.start();
    std::thread request([&] { result = httpGetText(server.url("/x"), false, limits); });
    // This polls every 5 ms until the server has seen the request, giving up after 20000 on the
    // timer.
    while (server.requestCount() == 0 && took.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.requestCount(), 1);
    cancel = true;
    request.join();
    EXPECT_EQ(result, QString());
    // The elapsed time proves the cancel ended the wait, not the limits.
    EXPECT_LT(took.elapsed(), 30000) << "the request sat out its time limit";

    // Cancelled before it starts: nothing is sent.
    EXPECT_EQ(httpGetText(server.url("/y"), false, limits), QString());
    // The count is still 1, so the cancelled call never reached the server.
    EXPECT_EQ(server.requestCount(), 1);

    // A flag that stays false changes nothing.
    cancel = false;
    server.setHandler([](const TestHttpRequest &) { return ok("fine"); });
    // Once the flag is reset and the handler replaced, the same limits give a normal answer.
    EXPECT_EQ(httpGetText(server.url("/z"), false, limits), u"fine"_s);
}
