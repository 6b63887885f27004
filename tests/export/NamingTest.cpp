// Naming rules: file names from the row, folder paths from the rule and the default place.

#include "export/Naming.h"

#include <cctype>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kVideo = u"视频"_s;
const QString kPhoto = u"图片"_s;
const QString kShipped = u"遂宁市/船山区/灵泉街道"_s;
const QString kPlace = u"遂宁市 船山区 灵泉街道"_s;
const QString kTime = u"2016/05/01 13:45:02"_s;

// Builds a row's naming input through fillItemInfo and flags any failure where it happens. On
// failure it still returns a default NamingInput, so the calling check runs on and reports its own
// mismatch instead of stopping the test.
NamingInput infoOf(const QString &place, const QString &name = u"clip01.MOV"_s,
                   const QString &kind = kVideo, const QString &time = kTime)
{
    const std::optional<NamingInput> info = fillItemInfo(name, kind, place, time);
    EXPECT_TRUE(info.has_value()) << name.toStdString() << " " << time.toStdString();
    return info.value_or(NamingInput{});
}

// One table row. place is the row's place text, whose pieces are separated by blanks; rule is the
// user's folder rule; defaultPlace is the slash-separated fallback. folder is the expected result:
// each level ends in '/', and it is empty when no level survives.
struct FolderCase
{
    const char *what;
    QString place;
    QString rule;
    QString defaultPlace;
    QString folder;
};

// gtest calls this to print a failing parameter, so the case's label is shown rather than the
// struct's raw bytes.
void PrintTo(const FolderCase &c, std::ostream *os)
{
    *os << c.what;
}

// gtest test names may hold only letters, digits and '_', so every other byte becomes '_'. The
// index prefix keeps names unique: case 3, "empty rule", becomes "3_empty_rule".
std::string caseName(const ::testing::TestParamInfo<FolderCase> &info)
{
    std::string name = std::to_string(info.index) + "_";
    for (const char *p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

class FolderPath : public ::testing::TestWithParam<FolderCase>
{
};

// Every case uses kTime, so a date token always gives "2016-05-01", and only the place, rule and
// default vary.
TEST_P(FolderPath, FromRuleAndPlace)
{
    const FolderCase &c = GetParam();
    EXPECT_EQ(buildFolderPath(infoOf(c.place), c.rule, c.defaultPlace), c.folder) << c.what;
}

// Each of these characters takes 3 bytes in UTF-8, so the "name cut to 255 bytes" case expects
// left(85): 85 × 3 = 255.
const QString kLongCity = QString(100, QChar(0x5E02)); // 100 × "市", 300 UTF-8 bytes

// Levels of the rule are split on '/', and tokens within a level are joined by '+'. An unknown
// place falls back to the default's pieces. The two "22 … 21 read" cases show that reading stops
// after 21 levels and after 21 tokens.
INSTANTIATE_TEST_SUITE_P(
    Table, FolderPath,
    ::testing::Values(
        // Worked examples.
        FolderCase{"date/street", kPlace, u"日期/街道"_s, kShipped, u"2016-05-01/灵泉街道/"_s},
        FolderCase{"date+city/district", kPlace, u"日期+城市/区县"_s, kShipped,
                   u"2016-05-01遂宁市/船山区/"_s},
        FolderCase{"city/date", kPlace, u"城市/日期"_s, kShipped, u"遂宁市/2016-05-01/"_s},
        FolderCase{"empty rule", kPlace, u""_s, kShipped, u""_s},
        FolderCase{"unknown place, default without street", u"未知"_s, u"城市/区县/街道/日期"_s,
                   u"成都市/锦江区"_s, u"成都市/锦江区/2016-05-01/"_s},
        // Rule parsing.
        FolderCase{"empty level dropped", kPlace, u"日期//街道"_s, kShipped,
                   u"2016-05-01/灵泉街道/"_s},
        FolderCase{"empty tokens dropped", kPlace, u"+日期+"_s, kShipped, u"2016-05-01/"_s},
        FolderCase{"blanks around the rule", kPlace, u"  日期/街道 "_s, kShipped,
                   u"2016-05-01/灵泉街道/"_s},
        FolderCase{"blank inside makes no token", kPlace, u"日期/ 街道"_s, kShipped,
                   u"2016-05-01/"_s},
        FolderCase{"unknown token", kPlace, u"日期+abc"_s, kShipped, u"2016-05-01/"_s},
        FolderCase{"22 levels, 21 read", kPlace, (u"区县/"_s).repeated(22), kShipped,
                   (u"船山区/"_s).repeated(21)},
        FolderCase{"22 tokens, 21 read", kPlace, (u"区县+"_s).repeated(22), kShipped,
                   (u"船山区"_s).repeated(21) + u'/'},
        // Place pieces.
        FolderCase{"separator signs removed from a piece", u"遂宁/市 船山\\区 灵泉街道"_s,
                   u"城市/区县"_s, kShipped, u"遂宁市/船山区/"_s},
        FolderCase{"fourth piece unused", u"A B C D"_s, u"城市+区县+街道"_s, kShipped, u"ABC/"_s},
        FolderCase{"empty city: pieces move forward", u" 船山区 灵泉街道"_s, u"城市/区县/街道"_s,
                   u"X/Y/Z"_s, u"船山区/灵泉街道/Z/"_s},
        FolderCase{"default with a gap", u"未知"_s, u"城市/区县/街道"_s, u"遂宁市//灵泉街道"_s,
                   u"遂宁市/灵泉街道/"_s},
        FolderCase{"default pieces beyond three ignored", u"未知"_s, u"街道"_s, u"a/b/c/d"_s,
                   u"c/"_s},
        FolderCase{"default holding 未知 contributes nothing", u"未知"_s, u"城市/区县"_s,
                   u"未知/x"_s, u"x/"_s},
        FolderCase{"edited to 默认", u"默认"_s, u"城市"_s, kShipped, u"默认/"_s},
        // Unsafe names: never a level that leaves the root or that a file system refuses.
        // Trailing dots and blanks go as the platform drops them: "..." leaves no level.
        FolderCase{"pending place ...", u"..."_s, u"城市/区县"_s, kShipped, u"船山区/"_s},
        FolderCase{"place ..", u".."_s, u"城市"_s, kShipped, u""_s},
        FolderCase{"place .", u"."_s, u"城市"_s, kShipped, u""_s},
        FolderCase{"place a/../b", u"a/../b"_s, u"城市"_s, kShipped, u"a..b/"_s},
        FolderCase{"default piece ..", u"未知"_s, u"城市/区县"_s, u"../.."_s, u""_s},
        FolderCase{"backslash in the default", u"未知"_s, u"城市"_s, u"a\\..\\b"_s, u"a_.._b/"_s},
        FolderCase{"control characters", u"a\u0001b\tc\u007F"_s, u"城市"_s, kShipped, u"a_b_c_/"_s},
        FolderCase{"characters Windows refuses", u"a<b>c:d\"e|f?g*"_s, u"城市"_s, kShipped,
                   u"a_b_c_d_e_f_g_/"_s},
        FolderCase{"trailing blank from the default", u"未知"_s, u"城市"_s, u"ab /x"_s, u"ab/"_s},
        // Blanks around the default's "/": the trailing ones go, the leading ones stay (the
        // pieces are not trimmed, and a folder name may begin with a blank).
        FolderCase{"blanks around the default's slashes", u"未知"_s, u"城市/区县/街道"_s,
                   u"遂宁市 / 船山区 / 灵泉街道"_s, u"遂宁市/ 船山区/ 灵泉街道/"_s},
        FolderCase{"trailing dots and blanks of a place", u"遂宁市. 船山区.. 灵泉街道. ."_s,
                   u"城市/区县+街道"_s, kShipped, u"遂宁市/船山区..灵泉街道/"_s},
        FolderCase{"middle dots stay", u"St.Louis 1.5 x"_s, u"城市+区县"_s, kShipped,
                   u"St.Louis1.5/"_s},
        // Only blanks and control characters are trimmed: an ideographic space is text.
        FolderCase{"ideographic spaces at the edges stay", u"\u3000遂宁市 船山区\u3000"_s,
                   u"城市/区县"_s, kShipped, u"\u3000遂宁市/船山区\u3000/"_s},
        FolderCase{"ideographic space after a rule's token", kPlace, u"日期/街道\u3000"_s, kShipped,
                   u"2016-05-01/"_s},
        FolderCase{"ideographic spaces around the default", u"未知"_s, u"城市"_s,
                   u"\u3000成都市/x"_s, u"\u3000成都市/"_s},
        // Reordering marks would show another name than the real one.
        FolderCase{"right-to-left override", u"\u202E成都市 锦江区 x"_s, u"城市/区县"_s, kShipped,
                   u"成都市/锦江区/"_s},
        FolderCase{"every embedding and isolate control",
                   u"a\u202Ab\u202Bc\u202Cd\u202De\u202Ef\u2066g\u2067h\u2068i\u2069j"_s, u"城市"_s,
                   kShipped, u"abcdefghij/"_s},
        FolderCase{"bidirectional control in the default", u"未知"_s, u"城市"_s,
                   u"\u2067遂宁市\u2069/x"_s, u"遂宁市/"_s},
        FolderCase{"only a control: no level", u"\u202E 船山区 x"_s, u"城市/区县"_s, kShipped,
                   u"船山区/"_s},
        FolderCase{"device name", u"con"_s, u"城市"_s, kShipped, u"con_/"_s},
        FolderCase{"device name with a dot", u"LPT1.x"_s, u"城市"_s, kShipped, u"LPT1_.x/"_s},
        FolderCase{"not a device name", u"CONSOLE"_s, u"城市"_s, kShipped, u"CONSOLE/"_s},
        FolderCase{"concatenation ending in a dot", u"."_s, u"日期+城市"_s, kShipped,
                   u"2016-05-01/"_s},
        FolderCase{"device name before a trailing dot", u"NUL."_s, u"城市"_s, kShipped, u"NUL_/"_s},
        FolderCase{"name cut to 255 bytes", kLongCity, u"城市"_s, kShipped,
                   kLongCity.left(85) + u'/'}),
    caseName);

// The date goes from slashes to dashes. The file name is a kind prefix ("V" for video, "I" for
// photo) followed by the capture time's digits and the source's extension. The city, district and
// street are the blank-separated pieces of the place.
TEST(FillItemInfoTest, WorkedExampleAndPhoto)
{
    const NamingInput v = infoOf(kPlace);
    EXPECT_EQ(v.date, u"2016-05-01"_s);
    EXPECT_EQ(v.fileName, u"V-20160501134502.MOV"_s);
    EXPECT_EQ(v.city, u"遂宁市"_s);
    EXPECT_EQ(v.district, u"船山区"_s);
    EXPECT_EQ(v.street, u"灵泉街道"_s);

    // The source name's surrounding blanks are dropped. An unknown place fills all three pieces
    // with the same unknown value.
    const NamingInput p = infoOf(u"未知"_s, u" P0001.JPG "_s, kPhoto, u"2016/05/01 09:05:07"_s);
    EXPECT_EQ(p.fileName, u"I-20160501090507.JPG"_s);
    EXPECT_EQ(p.city, u"未知"_s);
    EXPECT_EQ(p.district, u"未知"_s);
    EXPECT_EQ(p.street, u"未知"_s);
}

// Only the text after the last dot counts as the extension, and its case is kept. A ':' in it
// becomes '_', just as in folder names.
TEST(FillItemInfoTest, NameCases)
{
    EXPECT_EQ(infoOf(kPlace, u"clip.01.mov"_s).fileName, u"V-20160501134502.mov"_s);
    EXPECT_EQ(infoOf(kPlace, u"noext"_s).fileName, u"V-20160501134502"_s);
    // A name ending in a dot loses the dot, as on Windows.
    EXPECT_EQ(infoOf(kPlace, u"odd."_s).fileName, u"V-20160501134502"_s);
    EXPECT_EQ(infoOf(kPlace, u"a.M:V"_s).fileName, u"V-20160501134502.M_V"_s);
}

// The pending place "..." lands whole in city, and the other pieces are set to the unknown value.
// tokenValue then takes the district from the default's second piece but keeps "..." for the city.
// A token with a trailing blank matches nothing and yields "".
TEST(FillItemInfoTest, PendingAndEditedPlaces)
{
    const NamingInput pending = infoOf(u"..."_s);
    EXPECT_EQ(pending.city, u"..."_s);
    EXPECT_EQ(pending.district, u"未知"_s);
    EXPECT_EQ(tokenValue(u"区县"_s, pending, kShipped), u"船山区"_s);
    EXPECT_EQ(tokenValue(u"城市"_s, pending, kShipped), u"..."_s);
    EXPECT_EQ(tokenValue(u"日期 "_s, pending, kShipped), u""_s);
}

// Each time here breaks the "yyyy/MM/dd HH:mm:ss" shape or names an impossible date or hour. Each
// must be refused, with a reason that carries the time field's label.
TEST(FillItemInfoTest, UnreadableInputs)
{
    const QString bad[] = {u""_s,
                           u"2016-05-01 13:45:02"_s,
                           u"2016/02/30 10:00:00"_s,
                           u"2016/05/01 25:00:00"_s,
                           u"2016/05/0113:45:02"_s,
                           u"..."_s};
    for (const QString &time : bad) {
        QString why;
        EXPECT_FALSE(fillItemInfo(u"a.MOV"_s, kVideo, kPlace, time, &why)) << time.toStdString();
        EXPECT_TRUE(why.contains(u"拍摄时间"_s)) << why.toStdString();
    }
    QString why;
    // A kind other than video or photo is refused too, and the reason names that kind.
    EXPECT_FALSE(fillItemInfo(u"a.MOV"_s, u"音频"_s, kPlace, kTime, &why));
    EXPECT_TRUE(why.contains(u"音频"_s));
}

// A clip's track files are named as the export names the clip, so they sort beside it.
TEST(VideoCompanionNameTest, NamedLikeTheExportedVideo)
{
    // The companion name is the clip's exported base name plus the given suffix. With ".MOV" it
    // matches fillItemInfo's name exactly, so a track file sorts next to its clip.
    EXPECT_EQ(videoCompanionName(kTime, u".gpx"_s), u"V-20160501134502.gpx"_s);
    EXPECT_EQ(videoCompanionName(kTime, u".kml"_s), u"V-20160501134502.kml"_s);
    const std::optional<NamingInput> video = fillItemInfo(u"clip07.MOV"_s, kVideo, kPlace, kTime);
    ASSERT_TRUE(video);
    EXPECT_EQ(videoCompanionName(kTime, u".MOV"_s), video->fileName);

    // An unreadable time gives an empty name and fills why, in the same way fillItemInfo does.
    QString why;
    EXPECT_EQ(videoCompanionName(u"2016/02/30 10:00:00"_s, u".gpx"_s, &why), QString());
    EXPECT_TRUE(why.contains(u"拍摄时间"_s)) << why.toStdString();
}

TEST(SafePathNameTest, NeverDotsOrSeparators)
{
    // A lone high surrogate inside the text, which cannot be encoded in UTF-8.
    QString loneSurrogate = u"xy"_s;
    loneSurrogate.insert(1, QChar(0xD800));
    // For every input the result keeps the same invariants. It is never "." or "..". It has no
    // separator or NUL, and no trailing dot or blank. It survives a UTF-8 round trip, so no lone
    // surrogate remains.
    for (const QString &name : {u"."_s, u".."_s, u"..."_s, u" "_s, u". ."_s, u"a/b"_s, u"a\\b"_s,
                                QString(QChar(0)), loneSurrogate, u"a.\u202E."_s}) {
        const QString safe = safePathName(name);
        EXPECT_NE(safe, u"."_s);
        EXPECT_NE(safe, u".."_s);
        EXPECT_FALSE(safe.contains(u'/') || safe.contains(u'\\') || safe.contains(QChar(0)));
        EXPECT_FALSE(safe.endsWith(u'.') || safe.endsWith(u' '));
        EXPECT_EQ(QString::fromUtf8(safe.toUtf8()), safe) << safe.toStdString();
    }
    // Names made only of dots and blanks lose everything to trailing trimming and end empty.
    for (const QString &dots : {u"."_s, u".."_s, u"..."_s, u" "_s, u". ."_s})
        EXPECT_EQ(safePathName(dots), u""_s) << dots.toStdString();
    // The override mark is removed first. This exposes a second trailing dot, which is trimmed as
    // well, leaving "a".
    EXPECT_EQ(safePathName(u"a.\u202E."_s), u"a"_s);
    EXPECT_EQ(safePathName(u""_s), u""_s);
    // Only trailing dots are trimmed, so a leading dot stays.
    EXPECT_EQ(safePathName(u".hidden"_s), u".hidden"_s);
    // A pair stays whole when the cut falls on it: 127 × "é" is 254 bytes, the pair needs 4.
    const QString pair = QString(127, QChar(0xE9)) + u"\U0001F600"_s;
    // The 255-byte limit cuts in whole code points. The 127 "é" take 254 bytes, and the emoji's 4
    // bytes would overrun the limit, so the whole pair is dropped and never split.
    EXPECT_EQ(safePathName(pair), QString(127, QChar(0xE9)));
}

} // namespace
