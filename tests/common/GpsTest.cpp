/*
 * Table-driven check that decimal degrees become degree, minute and second texts, with truncated
 * parts, signs on the non-zero parts, and zeros for NaN.
 */
#include "common/Gps.h"

#include <cmath>
#include <gtest/gtest.h>

TEST(DecimalToDmsTest, Table)
{
    struct Case
    {
        double x;
        const char *h, *m, *s;
    };
    const Case cases[] = {
        {113.9516, "113", "57", "5"},  {104.0632, "104", "3", "47"},
        {22.5433, "22", "32", "35"},   {-0.5, "0", "-30", "0"},
        {-22.5, "-22", "-30", "0"},    {-113.9516, "-113", "-57", "-5"},
        {0.0, "0", "0", "0"},          {180.0, "180", "0", "0"},
        {std::nan(""), "0", "0", "0"}, // no undefined conversion on a broken value
    };
    // SCOPED_TRACE names the input value in any failure.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        const DmsText g = decimalToDms(c.x);
        EXPECT_EQ(g.degrees, QString::fromLatin1(c.h));
        EXPECT_EQ(g.minutes, QString::fromLatin1(c.m));
        EXPECT_EQ(g.seconds, QString::fromLatin1(c.s));
    }
}
