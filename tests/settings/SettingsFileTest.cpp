// Settings persistence: the INI layout, round trips, the walk over a window's controls.
#include "settings/SettingsFile.h"
#include "settings/SettingsDialog.h"
#include "SettingsTestUtil.h"

#include <gtest/gtest.h>
#include <memory>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// A subclass without its own meta object: only the exact class check can tell it apart.
class PlainDerivedEdit : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;
};

template <typename T> T *add(QWidget *parent, const char *name)
{
    auto *w = new T(parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

QStringList names(const QList<QWidget *> &widgets)
{
    QStringList out;
    for (const QWidget *w : widgets)
        out.append(w->objectName());
    return out;
}

class SettingsFileTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(u"Config.dyi"_s); }
    std::unique_ptr<QSettings> open()
    {
        return std::unique_ptr<QSettings>(openSettingsFile(path()));
    }
};

TEST_F(SettingsFileTest, FirstSaveWritesEveryDialogSectionWithNumericBooleans)
{
    SettingsDialog form;
    ExtraSettings info;
    info.setDefaults();
    {
        auto ini = open();
        saveFormControls(*ini, &form);
        info.saveTo(*ini);
    }
    const QMap<QString, QStringList> expected = {
        {"Outck1", {"Outck1=0"}},
        {"Outck2", {"Outck2=0"}},
        {"OutPath", {"OutPath="}},
        {"Scan1", {"Scan1=1"}},
        {"Scan2", {"Scan2=0"}},
        {"Scan3", {"Scan3=0"}},
        {"ScanTime", {"ScanTime="}},
        {"CityText", {"CityText=日期/街道"}},
        {"MorenCity", {"MorenCity=遂宁市/船山区/灵泉街道"}},
        {"CapImagePath", {"CapImagePath="}},
        {"FilePath", {"FilePath=请先选择路径"}},
        {"GeocoderKey", {"GeocoderKey="}},
    };
    EXPECT_EQ(iniSections(path()), expected);
}

TEST_F(SettingsFileTest, DialogControlsAreWalkedInTheOrderOfTheDialog)
{
    SettingsDialog form;
    form.helpPanel->raise(); // raising reorders children; the help panel holds no setting
    EXPECT_EQ(names(storedControls(&form)),
              QStringList({"Outck1", "Outck2", "OutPath", "Scan1", "Scan2", "Scan3", "ScanTime",
                           "CityText", "MorenCity", "CapImagePath"}));
}

TEST_F(SettingsFileTest, TrickyTextsRoundTripExactly)
{
    const QStringList texts = {
        u"  leading and trailing  "_s,
        u"a;b ; c"_s,
        u"#not a comment"_s,
        u"key=value=x"_s,
        u"C:\\照片\\2024\\"_s,
        u"日期/城市+区县"_s,
        u"\"quoted\""_s,
        u"a,b, c"_s,
        u"@Variant(0)"_s,
        u"[section]"_s,
        QString(),
    };
    for (const QString &text : texts) {
        QWidget saved;
        add<QLineEdit>(&saved, "Edit")->setText(text);
        {
            auto ini = open();
            saveFormControls(*ini, &saved);
        }
        QWidget loaded;
        auto *edit = add<QLineEdit>(&loaded, "Edit");
        edit->setText(u"something else"_s);
        auto ini = open();
        loadFormControls(*ini, &loaded);
        EXPECT_EQ(edit->text(), text);
    }
}

TEST_F(SettingsFileTest, HandWrittenRadioStatesLoadAsAssignments)
{
    struct Case
    {
        const char *file;
        bool scan1, scan2, scan3, out1, out2;
    };
    const Case cases[] = {
        // The later control in creation order wins.
        {"[Scan1]\nScan1=0\n[Scan2]\nScan2=1\n[Scan3]\nScan3=1\n", false, false, true, false,
         false},
        {"[Scan2]\nScan2=1\n", false, true, false, false, false},
        {"[Scan3]\nScan3=2\n[Outck2]\nOutck2=-1\n", false, false, true, false, true},
        {"[Scan2]\nScan2=yes\n[Scan3]\nScan3=true\n", true, false, false, false, false},
        {"[Scan2]\nScan2=\n[Outck1]\nOutck1=1.0\n", true, false, false, false, false},
        {"[Outck1]\nOutck1=1\n[Outck2]\nOutck2=1\n", true, false, false, false, true},
        // A stored "0" turns off even the checked button of an exclusive group.
        {"[Scan1]\nScan1=0\n[Scan2]\nScan2=0\n[Scan3]\nScan3=0\n", false, false, false, false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        writeTextFile(path(), c.file);
        SettingsDialog form;
        auto ini = open();
        loadFormControls(*ini, &form);
        EXPECT_EQ(form.scanAll->isChecked(), c.scan1);
        EXPECT_EQ(form.scanToday->isChecked(), c.scan2);
        EXPECT_EQ(form.scanSince->isChecked(), c.scan3);
        EXPECT_EQ(form.outInPlace->isChecked(), c.out1);
        EXPECT_EQ(form.outCopy->isChecked(), c.out2);
    }
}

TEST_F(SettingsFileTest, LoadingAssignsLikeAnEditAndKeepsValuesItCannotRead)
{
    struct Case
    {
        const char *file;
        bool checked;
        int value;
        int clicks; // click handler runs of the check box
    };
    const Case cases[] = {
        {"[Box]\nBox=0\n[Spin]\nSpin=12\n", false, 12, 1},
        {"[Box]\nBox=1\n[Spin]\nSpin=-3\n", true, -3, 0}, // unchanged: no click
        {"[Box]\nBox=abc\n[Spin]\nSpin=x\n", true, 5, 0},
        {"[Box]\nBox=\n[Spin]\nSpin=1.5\n", true, 5, 0},
        {"[Spin]\nSpin=99999999999\n", true, 5, 0}, // beyond 32 bits
        {"[Other]\nOther=1\n", true, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        writeTextFile(path(), c.file);
        QWidget form;
        auto *box = add<QCheckBox>(&form, "Box");
        box->setChecked(true);
        auto *spin = add<QSpinBox>(&form, "Spin");
        spin->setRange(-100, 100);
        spin->setValue(5);
        QSignalSpy clicks(box, &QCheckBox::clicked);
        auto ini = open();
        loadFormControls(*ini, &form);
        EXPECT_EQ(box->isChecked(), c.checked);
        EXPECT_EQ(spin->value(), c.value);
        EXPECT_EQ(clicks.count(), c.clicks);
    }
}

TEST_F(SettingsFileTest, OnlyExactClassesOwnedByTheWindowAreStored)
{
    QWidget form;
    add<QLineEdit>(&form, "First");
    auto *derived = add<PlainDerivedEdit>(&form, "Derived");
    derived->setText(u"kept"_s);
    new QLineEdit(&form); // no name, nothing to store it under
    auto *box = add<QGroupBox>(&form, "Box");
    add<QRadioButton>(box, "Nested");
    add<QSpinBox>(&form, "Spin"); // its inner edit is part of it
    auto *other = add<QDialog>(&form, "OtherWindow");
    add<QLineEdit>(other, "OtherEdit"); // another window keeps its own settings
    add<QCheckBox>(&form, "Last");

    EXPECT_EQ(names(storedControls(&form)), QStringList({"First", "Nested", "Spin", "Last"}));
    {
        auto ini = open();
        saveFormControls(*ini, &form);
    }
    EXPECT_EQ(iniSections(path()).keys(), QStringList({"First", "Last", "Nested", "Spin"}));

    writeTextFile(path(), "[Derived]\nDerived=changed\n");
    auto ini = open();
    loadFormControls(*ini, &form);
    EXPECT_EQ(derived->text(), u"kept"_s);
}

TEST_F(SettingsFileTest, SetInfoReadStartsFromDefaults)
{
    writeTextFile(path(), "[FilePath]\nFilePath=/media/card/DCIM\n[Other]\nOther=x\n");
    ExtraSettings info;
    info.filePath = u"old"_s;
    info.geocoderKey = u"OLDKEY"_s;
    auto ini = open();
    info.loadFrom(*ini);
    EXPECT_EQ(info.filePath, u"/media/card/DCIM"_s);
    EXPECT_EQ(info.geocoderKey, QString());

    writeTextFile(path(), "[GeocoderKey]\nGeocoderKey=QMTRA-8VWXN-HDK3P-ZY7GU-MB4LE-9CTQS\n");
    auto ini2 = open();
    info.loadFrom(*ini2);
    EXPECT_EQ(info.filePath, u"请先选择路径"_s);
    EXPECT_EQ(info.geocoderKey, u"QMTRA-8VWXN-HDK3P-ZY7GU-MB4LE-9CTQS"_s);
}

TEST_F(SettingsFileTest, InstallationAddressesAreReadAndSurviveSaving)
{
    struct Case
    {
        const char *file;
        const char *geocoder;
        const char *update;
    };
    const Case cases[] = {
        {"", kDefaultGeocoderUrl, kDefaultUpdateBaseUrl},
        {"[GeocoderUrl]\nGeocoderUrl=http://127.0.0.1:8080/\n[UpdateBaseUrl]\n"
         "UpdateBaseUrl=http://127.0.0.1:8081/zor\n",
         "http://127.0.0.1:8080", "http://127.0.0.1:8081/zor/"},
        {"[GeocoderUrl]\nGeocoderUrl=http://127.0.0.1:9/geo\n[UpdateBaseUrl]\n"
         "UpdateBaseUrl=http://127.0.0.1:9/u/\n",
         "http://127.0.0.1:9/geo", "http://127.0.0.1:9/u/"},
        {"[GeocoderUrl]\nGeocoderUrl=\n[UpdateBaseUrl]\nUpdateBaseUrl=\n", kDefaultGeocoderUrl,
         kDefaultUpdateBaseUrl},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        writeTextFile(path(), c.file);
        {
            SettingsDialog form;
            auto ini = open();
            saveFormControls(*ini, &form);
            ExtraSettings().saveTo(*ini);
        }
        auto ini = open();
        EXPECT_EQ(geocoderBaseUrl(*ini), QString::fromUtf8(c.geocoder));
        EXPECT_EQ(updateBaseUrl(*ini), QString::fromUtf8(c.update));
    }
}

} // namespace
