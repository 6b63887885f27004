// Naming rules: file names from the row, folder paths from the rule and the default place.

#include "export/Naming.h"

#include <cctype>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

const QString kVideo = u"视频"_qs;
const QString kPhoto = u"图片"_qs;
const QString kShipped = u"遂宁市/船山区/灵泉街道"_qs;
const QString kPlace = u"遂宁市 船山区 灵泉街道"_qs;
const QString kTime = u"2016/05/01 13:45:02"_qs;

NamingInput infoOf(const QString &place, const QString &name = u"clip01.MOV"_qs,
                const QString &kind = kVideo, const QString &time = kTime)
{
    const std::optional<NamingInput> info = FillItemInfo(name, kind, place, time);
    EXPECT_TRUE(info.has_value()) << name.toStdString() << " " << time.toStdString();
    return info.value_or(NamingInput{});
}

struct FolderCase
{
    const char *what;
    QString place;
    QString rule;
    QString moren;
    QString folder;
};

void PrintTo(const FolderCase &c, std::ostream *os)
{
    *os << c.what;
}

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

TEST_P(FolderPath, FromRuleAndPlace)
{
    const FolderCase &c = GetParam();
    EXPECT_EQ(BuildFolderPath(infoOf(c.place), c.rule, c.moren), c.folder) << c.what;
}

const QString kLongCity = QString(100, QChar(0x5E02)); // 100 × "市", 300 UTF-8 bytes

INSTANTIATE_TEST_SUITE_P(
    Table, FolderPath,
    ::testing::Values(
        // Worked examples.
        FolderCase{"date/street", kPlace, u"日期/街道"_qs, kShipped, u"2016-05-01/灵泉街道/"_qs},
        FolderCase{"date+city/district", kPlace, u"日期+城市/区县"_qs, kShipped,
                   u"2016-05-01遂宁市/船山区/"_qs},
        FolderCase{"city/date", kPlace, u"城市/日期"_qs, kShipped, u"遂宁市/2016-05-01/"_qs},
        FolderCase{"empty rule", kPlace, u""_qs, kShipped, u""_qs},
        FolderCase{"unknown place, default without street", u"未知"_qs, u"城市/区县/街道/日期"_qs,
                   u"成都市/锦江区"_qs, u"成都市/锦江区/2016-05-01/"_qs},
        // Rule parsing.
        FolderCase{"empty level dropped", kPlace, u"日期//街道"_qs, kShipped,
                   u"2016-05-01/灵泉街道/"_qs},
        FolderCase{"empty tokens dropped", kPlace, u"+日期+"_qs, kShipped, u"2016-05-01/"_qs},
        FolderCase{"blanks around the rule", kPlace, u"  日期/街道 "_qs, kShipped,
                   u"2016-05-01/灵泉街道/"_qs},
        FolderCase{"blank inside makes no token", kPlace, u"日期/ 街道"_qs, kShipped,
                   u"2016-05-01/"_qs},
        FolderCase{"unknown token", kPlace, u"日期+abc"_qs, kShipped, u"2016-05-01/"_qs},
        FolderCase{"22 levels, 21 read", kPlace, (u"区县/"_qs).repeated(22), kShipped,
                   (u"船山区/"_qs).repeated(21)},
        FolderCase{"22 tokens, 21 read", kPlace, (u"区县+"_qs).repeated(22), kShipped,
                   (u"船山区"_qs).repeated(21) + u'/'},
        // Place pieces.
        FolderCase{"separator signs removed from a piece", u"遂宁/市 船山\\区 灵泉街道"_qs,
                   u"城市/区县"_qs, kShipped, u"遂宁市/船山区/"_qs},
        FolderCase{"fourth piece unused", u"A B C D"_qs, u"城市+区县+街道"_qs, kShipped,
                   u"ABC/"_qs},
        FolderCase{"empty city: pieces move forward", u" 船山区 灵泉街道"_qs, u"城市/区县/街道"_qs,
                   u"X/Y/Z"_qs, u"船山区/灵泉街道/Z/"_qs},
        FolderCase{"default with a gap", u"未知"_qs, u"城市/区县/街道"_qs, u"遂宁市//灵泉街道"_qs,
                   u"遂宁市/灵泉街道/"_qs},
        FolderCase{"default pieces beyond three ignored", u"未知"_qs, u"街道"_qs, u"a/b/c/d"_qs,
                   u"c/"_qs},
        FolderCase{"default holding 未知 contributes nothing", u"未知"_qs, u"城市/区县"_qs,
                   u"未知/x"_qs, u"x/"_qs},
        FolderCase{"edited to 默认", u"默认"_qs, u"城市"_qs, kShipped, u"默认/"_qs},
        // Unsafe names: never a level that leaves the root or that a file system refuses.
        FolderCase{"pending place ... (Windows drops trailing dots)", u"..."_qs, u"城市/区县"_qs,
                   kShipped, u"___/船山区/"_qs},
        FolderCase{"place ..", u".."_qs, u"城市"_qs, kShipped, u"__/"_qs},
        FolderCase{"place .", u"."_qs, u"城市"_qs, kShipped, u"_/"_qs},
        FolderCase{"place a/../b", u"a/../b"_qs, u"城市"_qs, kShipped, u"a..b/"_qs},
        FolderCase{"default piece ..", u"未知"_qs, u"城市/区县"_qs, u"../.."_qs, u"__/__/"_qs},
        FolderCase{"backslash in the default", u"未知"_qs, u"城市"_qs, u"a\\..\\b"_qs,
                   u"a_.._b/"_qs},
        FolderCase{"control characters", u"a\u0001b\tc\u007F"_qs, u"城市"_qs, kShipped,
                   u"a_b_c_/"_qs},
        FolderCase{"characters Windows refuses", u"a<b>c:d\"e|f?g*"_qs, u"城市"_qs, kShipped,
                   u"a_b_c_d_e_f_g_/"_qs},
        FolderCase{"trailing blank from the default", u"未知"_qs, u"城市"_qs, u"ab /x"_qs,
                   u"ab_/"_qs},
        FolderCase{"device name", u"con"_qs, u"城市"_qs, kShipped, u"con_/"_qs},
        FolderCase{"device name with a dot", u"LPT1.x"_qs, u"城市"_qs, kShipped, u"LPT1_.x/"_qs},
        FolderCase{"not a device name", u"CONSOLE"_qs, u"城市"_qs, kShipped, u"CONSOLE/"_qs},
        FolderCase{"concatenation ending in a dot", u"."_qs, u"日期+城市"_qs, kShipped,
                   u"2016-05-01_/"_qs},
        FolderCase{"name cut to 255 bytes", kLongCity, u"城市"_qs, kShipped,
                   kLongCity.left(85) + u'/'}),
    caseName);

TEST(FillItemInfo, WorkedExampleAndPhoto)
{
    const NamingInput v = infoOf(kPlace);
    EXPECT_EQ(v.date, u"2016-05-01"_qs);
    EXPECT_EQ(v.filename, u"V-20160501134502.MOV"_qs);
    EXPECT_EQ(v.city, u"遂宁市"_qs);
    EXPECT_EQ(v.district, u"船山区"_qs);
    EXPECT_EQ(v.street, u"灵泉街道"_qs);

    const NamingInput p = infoOf(u"未知"_qs, u" P0001.JPG "_qs, kPhoto, u"2016/05/01 09:05:07"_qs);
    EXPECT_EQ(p.filename, u"I-20160501090507.JPG"_qs);
    EXPECT_EQ(p.city, u"未知"_qs);
    EXPECT_EQ(p.district, u"未知"_qs);
    EXPECT_EQ(p.street, u"未知"_qs);
}

TEST(FillItemInfo, NameCases)
{
    EXPECT_EQ(infoOf(kPlace, u"clip.01.mov"_qs).filename, u"V-20160501134502.mov"_qs);
    EXPECT_EQ(infoOf(kPlace, u"noext"_qs).filename, u"V-20160501134502"_qs);
    // A name ending in a dot would lose the dot on Windows.
    EXPECT_EQ(infoOf(kPlace, u"odd."_qs).filename, u"V-20160501134502_"_qs);
    EXPECT_EQ(infoOf(kPlace, u"a.M:V"_qs).filename, u"V-20160501134502.M_V"_qs);
}

TEST(FillItemInfo, PendingAndEditedPlaces)
{
    const NamingInput pending = infoOf(u"..."_qs);
    EXPECT_EQ(pending.city, u"..."_qs);
    EXPECT_EQ(pending.district, u"未知"_qs);
    EXPECT_EQ(TokenValue(u"区县"_qs, pending, kShipped), u"船山区"_qs);
    EXPECT_EQ(TokenValue(u"城市"_qs, pending, kShipped), u"..."_qs);
    EXPECT_EQ(TokenValue(u"日期 "_qs, pending, kShipped), u""_qs);
}

TEST(FillItemInfo, UnreadableInputs)
{
    const QString bad[] = {u""_qs,
                           u"2016-05-01 13:45:02"_qs,
                           u"2016/02/30 10:00:00"_qs,
                           u"2016/05/01 25:00:00"_qs,
                           u"2016/05/0113:45:02"_qs,
                           u"..."_qs};
    for (const QString &time : bad) {
        QString why;
        EXPECT_FALSE(FillItemInfo(u"a.MOV"_qs, kVideo, kPlace, time, &why)) << time.toStdString();
        EXPECT_TRUE(why.contains(u"拍摄时间"_qs)) << why.toStdString();
    }
    QString why;
    EXPECT_FALSE(FillItemInfo(u"a.MOV"_qs, u"音频"_qs, kPlace, kTime, &why));
    EXPECT_TRUE(why.contains(u"音频"_qs));
}

TEST(SafePathName, NeverDotsOrSeparators)
{
    QString loneSurrogate = u"xy"_qs;
    loneSurrogate.insert(1, QChar(0xD800));
    for (const QString &name : {u"."_qs, u".."_qs, u"..."_qs, u" "_qs, u". ."_qs, u"a/b"_qs,
                                u"a\\b"_qs, QString(QChar(0)), loneSurrogate}) {
        const QString safe = SafePathName(name);
        EXPECT_EQ(safe.size(), name.size());
        EXPECT_NE(safe, u"."_qs);
        EXPECT_NE(safe, u".."_qs);
        EXPECT_FALSE(safe.contains(u'/') || safe.contains(u'\\') || safe.contains(QChar(0)));
        EXPECT_FALSE(safe.endsWith(u'.') || safe.endsWith(u' '));
        EXPECT_EQ(QString::fromUtf8(safe.toUtf8()), safe) << safe.toStdString();
    }
    EXPECT_EQ(SafePathName(u""_qs), u""_qs);
    EXPECT_EQ(SafePathName(u".hidden"_qs), u".hidden"_qs);
    // A pair stays whole when the cut falls on it: 127 × "é" is 254 bytes, the pair needs 4.
    const QString pair = QString(127, QChar(0xE9)) + u"\U0001F600"_qs;
    EXPECT_EQ(SafePathName(pair), QString(127, QChar(0xE9)));
}

} // namespace
