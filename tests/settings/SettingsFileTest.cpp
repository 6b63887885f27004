// Settings persistence: the INI layout, round trips, the walk over a window's controls, the
// file kept as written (hand edits, comments, foreign sections, GBK), files that cannot be
// written.
#include "settings/SettingsFile.h"
#include "settings/SettingsDialog.h"
#include "SettingsTestUtil.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <unistd.h>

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
    std::unique_ptr<SettingsFile> open() { return std::make_unique<SettingsFile>(path()); }
    // Saves and says why not.
    static void save(SettingsFile &ini)
    {
        QString error;
        EXPECT_TRUE(ini.save(&error)) << error.toStdString();
    }
};

// The first save of a run without a file: every section in the order of the walk, each with
// its one key, Booleans as "1"/"0".
TEST_F(SettingsFileTest, FirstSaveWritesEverySectionInWalkOrder)
{
    SettingsDialog form;
    ExtraSettings info;
    info.setDefaults();
    {
        auto ini = open();
        saveFormControls(*ini, &form);
        info.saveTo(*ini);
        save(*ini);
    }
    EXPECT_EQ(readBytes(path()), u"[Outck1]\nOutck1=0\n"
                                 "[Outck2]\nOutck2=0\n"
                                 "[OutPath]\nOutPath=\n"
                                 "[CityText]\nCityText=日期/街道\n"
                                 "[MorenCity]\nMorenCity=遂宁市/船山区/灵泉街道\n"
                                 "[CapImagePath]\nCapImagePath=\n"
                                 "[Scan1]\nScan1=1\n"
                                 "[Scan2]\nScan2=0\n"
                                 "[Scan3]\nScan3=0\n"
                                 "[ScanTime]\nScanTime=\n"
                                 "[ExportGpx]\nExportGpx=0\n"
                                 "[FilePath]\nFilePath=请先选择路径\n"
                                 "[GeocoderKey]\nGeocoderKey=\n"_s.toUtf8());
}

TEST_F(SettingsFileTest, DialogControlsAreWalkedInTheOrderOfTheSettingsTable)
{
    SettingsDialog form;
    form.helpPanel->raise(); // raising reorders children; the help panel holds no setting
    EXPECT_EQ(names(storedControls(&form)),
              QStringList({"Outck1", "Outck2", "OutPath", "CityText", "MorenCity", "CapImagePath",
                           "Scan1", "Scan2", "Scan3", "ScanTime", "ExportGpx"}));
}

// Values are the raw rest of the line: what is saved is the text itself, and a hand-written
// line gives exactly the text after its "=".
TEST_F(SettingsFileTest, TrickyTextsAreWrittenAsTheyAreAndRoundTripExactly)
{
    const char *texts[] = {
        "日期,城市/街道",   // a comma is no list separator
        "/data/a;b ; c",    // ";" inside a value is no comment
        "D:\\导出\\2016\\", // backslashes stay
        "\"quoted\" text",  // quotes stay
        "key=value=x",      // only the first "=" separates
        "  leading and trailing  ",
        "#not a comment",
        "[section]",
        "@Variant(0)",
        "成都市 武侯区 玉林街道",
        "",
    };
    for (const char *raw : texts) {
        SCOPED_TRACE(raw);
        const QString text = QString::fromUtf8(raw);
        QWidget saved;
        add<QLineEdit>(&saved, "Edit")->setText(text);
        {
            auto ini = open();
            saveFormControls(*ini, &saved);
            save(*ini);
        }
        EXPECT_EQ(readBytes(path()), "[Edit]\nEdit=" + QByteArray(raw) + "\n");
        QWidget loaded;
        auto *edit = add<QLineEdit>(&loaded, "Edit");
        edit->setText(u"something else"_s);
        loadFormControls(*open(), &loaded);
        EXPECT_EQ(edit->text(), text);
        ASSERT_TRUE(QFile::remove(path()));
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
        save(*ini);
    }
    EXPECT_EQ(sectionOrder(path()), QStringList({"First", "Nested", "Spin", "Last"}));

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
            save(*ini);
        }
        // Still the first lines of the file, as they were written.
        EXPECT_TRUE(readBytes(path()).startsWith(c.file));
        auto ini = open();
        EXPECT_EQ(geocoderBaseUrl(*ini), QString::fromUtf8(c.geocoder));
        EXPECT_EQ(updateBaseUrl(*ini), QString::fromUtf8(c.update));
    }
}

// A file written by hand or by an installer: its comments, blank lines, foreign sections and
// the order of its sections stay; the program's values change in place, and its sections that
// are missing follow at the end in the order of the walk. Line ends stay as they were.
TEST_F(SettingsFileTest, HandWrittenFileKeepsItsOrderCommentsAndForeignSections)
{
    writeTextFile(path(), "; written by the installer\r\n"
                          "[UpdateBaseUrl]\r\n"
                          "UpdateBaseUrl=https://example.invalid/zorfile/\r\n"
                          "\r\n"
                          "[Vendor]\r\n"
                          "# not ours\r\n"
                          "Colour = blue\r\n"
                          "[scan2]\r\n"
                          "scan2=1\r\n"
                          "; the rule of the office\r\n"
                          "[CityText]\r\n"
                          "CityText=城市/日期\r\n"
                          "Note=kept\r\n");
    SettingsDialog form;
    auto ini = open();
    loadFormControls(*ini, &form);
    EXPECT_TRUE(form.scanToday->isChecked()); // names are found without regard to case
    EXPECT_EQ(form.folderRule->text(), u"城市/日期"_s);
    form.folderRule->setText(u"日期+城市"_s);
    saveFormControls(*ini, &form);
    ExtraSettings info;
    info.setDefaults();
    info.saveTo(*ini);
    save(*ini);
    EXPECT_EQ(readBytes(path()), u"; written by the installer\r\n"
                                 "[UpdateBaseUrl]\r\n"
                                 "UpdateBaseUrl=https://example.invalid/zorfile/\r\n"
                                 "\r\n"
                                 "[Vendor]\r\n"
                                 "# not ours\r\n"
                                 "Colour = blue\r\n"
                                 "[scan2]\r\n"
                                 "scan2=1\r\n"
                                 "; the rule of the office\r\n"
                                 "[CityText]\r\n"
                                 "CityText=日期+城市\r\n"
                                 "Note=kept\r\n"
                                 "[Outck1]\r\nOutck1=0\r\n"
                                 "[Outck2]\r\nOutck2=0\r\n"
                                 "[OutPath]\r\nOutPath=\r\n"
                                 "[MorenCity]\r\nMorenCity=遂宁市/船山区/灵泉街道\r\n"
                                 "[CapImagePath]\r\nCapImagePath=\r\n"
                                 "[Scan1]\r\nScan1=0\r\n"
                                 "[Scan3]\r\nScan3=0\r\n"
                                 "[ScanTime]\r\nScanTime=\r\n"
                                 "[ExportGpx]\r\nExportGpx=0\r\n"
                                 "[FilePath]\r\nFilePath=请先选择路径\r\n"
                                 "[GeocoderKey]\r\nGeocoderKey=\r\n"_s.toUtf8());
}

// Saving merges into the file as it is at that moment: what was edited by hand while the
// program ran is kept, except for the program's own settings. The geocoding key comes with the
// installation: the program writes it only where the file still holds what was read (or none).
TEST_F(SettingsFileTest, EditsByHandWhileTheProgramRunsSurviveSaving)
{
    struct Case
    {
        const char *name;
        const char *atStart;      // the file when the program read it
        const char *duringRun;    // the file as edited by hand before the save
        const char *programKey;   // GeocoderKey as the program holds it at the end
        const char *expectedKey;  // the key line afterwards
        const char *expectedRest; // lines that must be in the file afterwards
    };
    const Case cases[] = {
        {"key edited by hand", "[GeocoderKey]\nGeocoderKey=OLD\n",
         "[GeocoderKey]\nGeocoderKey=NEW-BY-HAND\n", "OLD", "GeocoderKey=NEW-BY-HAND", ""},
        {"key added by hand", "", "[GeocoderKey]\nGeocoderKey=ADDED\n", "", "GeocoderKey=ADDED",
         ""},
        {"key unchanged on disk, changed by the program", "[GeocoderKey]\nGeocoderKey=OLD\n",
         "[GeocoderKey]\nGeocoderKey=OLD\n", "MINE", "GeocoderKey=MINE", ""},
        {"key removed by hand is written again", "[GeocoderKey]\nGeocoderKey=OLD\n", "", "OLD",
         "GeocoderKey=OLD", ""},
        {"addresses and a foreign section added by hand",
         "[GeocoderUrl]\nGeocoderUrl=http://127.0.0.1:1/a\n",
         "[GeocoderUrl]\nGeocoderUrl=http://127.0.0.1:2/b\n[UpdateBaseUrl]\n"
         "UpdateBaseUrl=http://127.0.0.1:3/c/\n; a note\n[Other]\nx=1\n",
         "", "GeocoderKey=",
         "GeocoderUrl=http://127.0.0.1:2/b\nUpdateBaseUrl=http://127.0.0.1:3/c/\n; a note\nx=1"},
        {"program's own setting: the program's value wins", "[CityText]\nCityText=A\n",
         "[CityText]\nCityText=B\n", "", "GeocoderKey=", "CityText=日期/街道"},
        {"file removed while running", "[CityText]\nCityText=A\n", nullptr, "K", "GeocoderKey=K",
         "CityText=日期/街道"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeTextFile(path(), c.atStart);
        auto ini = open();
        SettingsDialog form;
        loadFormControls(*ini, &form);
        form.folderRule->setText(u"日期/街道"_s);
        ExtraSettings info;
        info.loadFrom(*ini);
        if (c.duringRun)
            writeTextFile(path(), c.duringRun);
        else
            QFile::remove(path());
        info.geocoderKey = QString::fromUtf8(c.programKey);
        saveFormControls(*ini, &form);
        info.saveTo(*ini);
        save(*ini);
        const QString file = QString::fromUtf8(readBytes(path()));
        const QStringList lines = file.split(u'\n');
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.expectedKey))) << file.toStdString();
        EXPECT_EQ(lines.filter(u"GeocoderKey="_s).size(), 1) << file.toStdString();
        for (const QString &line :
             QString::fromUtf8(c.expectedRest).split(u'\n', Qt::SkipEmptyParts))
            EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << file.toStdString();
        const QStringList sections = sectionOrder(path());
        EXPECT_EQ(sections.size(), QSet<QString>(sections.begin(), sections.end()).size());
    }
}

// Older installations wrote the file in code page 936: it is read as such and saved as UTF-8,
// comments included, with every value unchanged.
TEST_F(SettingsFileTest, GbkFileIsReadAsGbkAndSavedAsUtf8)
{
    const QString text = u"; 旧版的设置\r\n[CityText]\r\nCityText=日期/城市+区县\r\n"
                         "[MorenCity]\r\nMorenCity=成都市/武侯区/玉林街道\r\n"
                         "[OutPath]\r\nOutPath=D:\\导出\\照片\r\n"_s;
    QStringEncoder gbk("GBK");
    ASSERT_TRUE(gbk.isValid());
    const QByteArray bytes = gbk.encode(text);
    ASSERT_NE(bytes, text.toUtf8());
    writeTextFile(path(), bytes);

    auto ini = open();
    SettingsDialog form;
    loadFormControls(*ini, &form);
    EXPECT_EQ(form.folderRule->text(), u"日期/城市+区县"_s);
    EXPECT_EQ(form.defaultPlace->text(), u"成都市/武侯区/玉林街道"_s);
    EXPECT_EQ(form.outPath->text(), u"D:\\导出\\照片"_s);

    saveFormControls(*ini, &form);
    save(*ini);
    const QByteArray saved = readBytes(path());
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8.decode(saved);
    EXPECT_FALSE(utf8.hasError());
    EXPECT_TRUE(decoded.startsWith(text)) << decoded.toStdString();
    EXPECT_EQ(IniFile::fromBytes(saved).sourceEncoding(), IniFile::Encoding::Utf8);

    // And read back as the same settings.
    SettingsDialog again;
    loadFormControls(*open(), &again);
    EXPECT_EQ(again.folderRule->text(), u"日期/城市+区县"_s);
    EXPECT_EQ(again.outPath->text(), u"D:\\导出\\照片"_s);
}

// A file that cannot be written fails the save, keeps the queued settings for another try and
// leaves whatever is there in place.
TEST_F(SettingsFileTest, UnwritableFilesFailAndKeepTheSettingsQueued)
{
    struct Case
    {
        const char *name;
        std::function<QString()> block; // makes the obstacle, gives the settings path
        std::function<void()> clear;    // takes it away again
        bool needsNonRoot;
    };
    const QString folderPath = path();
    const QString underFile = dir.filePath(u"plain/Config.dyi"_s);
    const QString readOnly = dir.filePath(u"ro/Config.dyi"_s);
    const QString unreadable = dir.filePath(u"nr/Config.dyi"_s);
    const Case cases[] = {
        {"a folder of that name",
         [&] {
             QDir().mkpath(folderPath);
             return folderPath;
         },
         [&] { QDir().rmdir(folderPath); }, false},
        {"a file where its folder should be",
         [&] {
             writeTextFile(dir.filePath(u"plain"_s), "x");
             return underFile;
         },
         [&] {
             QFile::remove(dir.filePath(u"plain"_s));
             QDir().mkpath(dir.filePath(u"plain"_s));
         },
         false},
        {"a read-only file",
         [&] {
             QDir().mkpath(dir.filePath(u"ro"_s));
             writeTextFile(readOnly, "; kept\n");
             QFile::setPermissions(readOnly, QFileDevice::ReadOwner);
             return readOnly;
         },
         [&] { QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner); },
         true},
        {"a file that cannot be read is never replaced",
         [&] {
             QDir().mkpath(dir.filePath(u"nr"_s));
             writeTextFile(unreadable, "; kept\n");
             QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
             return unreadable;
         },
         [&] {
             QFile::setPermissions(unreadable, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && ::geteuid() == 0)
            continue; // the superuser writes and reads any file
        const QString file = c.block();
        const QByteArray before = readBytes(file);
        SettingsFile ini(file);
        ini.setValue(u"CityText"_s, u"日期"_s);
        QString error;
        EXPECT_FALSE(ini.save(&error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(ini.hasQueuedValues());
        EXPECT_EQ(readBytes(file), before);
        c.clear();
        error.clear();
        EXPECT_TRUE(ini.save(&error)) << error.toStdString();
        EXPECT_FALSE(ini.hasQueuedValues());
        EXPECT_TRUE(QString::fromUtf8(readBytes(file)).contains(u"CityText=日期"_s));
    }
}

// Nothing to change: the file is not written again (a read-only file then is no failure, and
// its time stays).
TEST_F(SettingsFileTest, AFileThatWouldNotChangeIsLeftAlone)
{
    writeTextFile(path(), "[CityText]\nCityText=日期\n");
    const QDateTime old = QDateTime::currentDateTime().addDays(-3);
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    SettingsFile ini(path());
    ini.setValue(u"CityText"_s, u"日期"_s);
    QString error;
    EXPECT_TRUE(ini.save(&error)) << error.toStdString();
    EXPECT_EQ(QFileInfo(path()).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    ini.setValue(u"CityText"_s, u"城市"_s);
    EXPECT_TRUE(ini.save(&error)) << error.toStdString();
    EXPECT_EQ(readBytes(path()), "[CityText]\nCityText=城市\n");
}

} // namespace

// The installation's file (the administrator's, "/etc/zorfile/Config.dyi") lies under the
// user's: its values count where the user's file has none, the user's win, and a save never
// copies them into the user's file, so that the administrator's later changes reach everyone.
TEST_F(SettingsFileTest, TheInstallationsFileLiesUnderTheUsersAndIsNeverCopiedIntoIt)
{
    const QString system = dir.filePath(u"etc/Config.dyi"_s);
    QDir().mkpath(dir.filePath(u"etc"_s));
    const QByteArray systemText =
        "[GeocoderKey]\nGeocoderKey=SITE-KEY\n[GeocoderUrl]\n"
        "GeocoderUrl=http://127.0.0.1:7/geo\n[CityText]\nCityText=城市/日期\n";
    writeTextFile(system, systemText);
    writeTextFile(path(), "[MorenCity]\nMorenCity=成都市/锦江区\n");
    {
        auto ini = open();
        ini->setInstallationFile(system);
        ExtraSettings extra;
        extra.loadFrom(*ini);
        EXPECT_EQ(extra.geocoderKey, u"SITE-KEY"_s);
        EXPECT_EQ(geocoderBaseUrl(*ini), u"http://127.0.0.1:7/geo"_s);
        SettingsDialog form;
        loadFormControls(*ini, &form);
        EXPECT_EQ(form.folderRule->text(), u"城市/日期"_s);
        EXPECT_EQ(form.defaultPlace->text(), u"成都市/锦江区"_s) << "the user's own";
        saveFormControls(*ini, &form);
        extra.saveTo(*ini);
        save(*ini);
    }
    const QByteArray user = readBytes(path());
    EXPECT_FALSE(user.contains("SITE-KEY")) << user.toStdString();
    EXPECT_FALSE(user.contains("城市/日期")) << user.toStdString();
    EXPECT_FALSE(user.contains("GeocoderUrl")) << user.toStdString();
    EXPECT_TRUE(user.contains("[OutPath]")) << "the user's own settings are written";
    EXPECT_EQ(readBytes(system), systemText);

    // A value the user chose is the user's, and wins from then on.
    {
        auto ini = open();
        ini->setInstallationFile(system);
        SettingsDialog form;
        loadFormControls(*ini, &form);
        form.folderRule->setText(u"日期+街道"_s);
        saveFormControls(*ini, &form);
        save(*ini);
    }
    auto ini = open();
    ini->setInstallationFile(system);
    EXPECT_EQ(ini->value(u"CityText"_s), u"日期+街道"_s);
    EXPECT_EQ(ini->value(u"GeocoderKey"_s), u"SITE-KEY"_s);
}
