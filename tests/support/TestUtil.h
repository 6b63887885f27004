#pragma once
// Small helpers shared by the tests.

#include <functional>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

// Processes events until pred holds or timeoutMs passes; returns whether it holds.
inline bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 5000)
{
    return QTest::qWaitFor(pred, timeoutMs);
}

// Once QProcess has started a child, ThreadSanitizer reports races at hand-overs between threads
// that it follows everywhere else: Qt's way of starting a child is outside what it can follow.
// Tests that make their files with a child program (make-card) or run one are left to the other
// test builds there.
#if defined(__SANITIZE_THREAD__)
#define ZOR_SKIP_WITH_A_CHILD_UNDER_TSAN()                                                         \
    GTEST_SKIP() << "starting a child program confuses ThreadSanitizer"
#else
#define ZOR_SKIP_WITH_A_CHILD_UNDER_TSAN() (void)0
#endif
