#pragma once
// The text of a flight record (.SRT) whose fourth line is chosen, for the tests.

#include <QString>

using namespace Qt::Literals::StringLiterals;

// Five lines, each ended by eol: the index, the time span, the home point, line4, a reading.
inline QString srtText(const QString &line4, const QString &eol = u"\r\n"_s)
{
    return u"1"_s + eol + u"00:00:00,000 --> 00:00:01,000"_s + eol +
           u"HOME(113.9500,22.5300) 2016.05.01 10:20:30"_s + eol + line4 + eol + u"ISO:100"_s + eol;
}
