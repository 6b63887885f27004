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
