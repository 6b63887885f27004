// The settings dialog on the offscreen platform: defaults, apply/OK/Cancel, pickers, help.
#include "settings/SettingsDialog.h"
#include "settings/SettingsFile.h"
#include "SettingsTestUtil.h"
#include "tests/support/TestUtil.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

const QString kCityHelp = QString::fromUtf8(
    "四种文件夹名称分别为 日期 城市 区县  街道 二种连接符号 +(连接) /(分级)  "
    "你可以自由组合这几种名称,例如:\n\r 日期/城市+区县/区县/街道  日期/城市 城市/日期 日期/街道 "
    "日期+街道  .....等多种组合命名(不需要按顺序)");
const QString kMorenHelp = QString::fromUtf8(
    "当无法识别图片或视频拍摄地时默认该视频或图片的拍摄地(格式:市/区县/街道)为这个,例如:\n\r"
    "遂宁市/船山区/灵泉街道");

class SettingsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ini.reset(OpenSettingsFile(path()));
        form = std::make_unique<SettingsDialog>();
        form->setSettingsFile(ini.get());
    }
    void TearDown() override
    {
        form.reset();
        ini.reset();
    }
    QString path() const { return dir.filePath(QStringLiteral("Config.dyi")); }
    void showForm()
    {
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> ini;
    std::unique_ptr<SettingsDialog> form;
};

TEST_F(SettingsDialogTest, FirstStartState)
{
    SettingsDialog &f = *form;
    EXPECT_EQ(f.windowTitle(), QStringLiteral("设置"));
    EXPECT_EQ(f.size(), QSize(515, 332));
    EXPECT_TRUE(f.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(f.windowFlags().testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(f.windowFlags().testFlag(Qt::WindowCloseButtonHint));

    EXPECT_FALSE(f.Outck1->isChecked());
    EXPECT_FALSE(f.Outck2->isChecked());
    EXPECT_TRUE(f.Scan1->isChecked());
    EXPECT_FALSE(f.Scan2->isChecked());
    EXPECT_FALSE(f.Scan3->isChecked());
    EXPECT_EQ(f.OutPath->text(), QString());
    EXPECT_EQ(f.ScanTime->text(), QString());
    EXPECT_EQ(f.CityText->text(), QStringLiteral("日期/街道"));
    EXPECT_EQ(f.MorenCity->text(), QStringLiteral("遂宁市/船山区/灵泉街道"));
    EXPECT_EQ(f.CapImagePath->text(), QString());
    EXPECT_EQ(f.Outck1->text(), QStringLiteral("修改源文件"));
    EXPECT_EQ(f.Outck2->text(), QStringLiteral("新建文件  路径:"));

    for (QLineEdit *e : {f.OutPath, f.CapImagePath}) {
        EXPECT_TRUE(e->isReadOnly());
        EXPECT_EQ(e->palette().color(QPalette::Base), f.palette().color(QPalette::ToolTipBase));
    }
    EXPECT_TRUE(f.ScanTime->isReadOnly());
    EXPECT_TRUE(f.ScanTime->acceptDrops());
    EXPECT_FALSE(f.CityText->isReadOnly());
    EXPECT_FALSE(f.MorenCity->isReadOnly());

    EXPECT_FALSE(f.btnyy->isEnabled());
    EXPECT_TRUE(f.btnsure->isEnabled());
    EXPECT_TRUE(f.btncancle->isEnabled());
    EXPECT_LT(f.btnsure->x(), f.btnyy->x());
    EXPECT_LT(f.btnyy->x(), f.btncancle->x());
    EXPECT_TRUE(f.HelpGroup->isHidden());
    EXPECT_EQ(f.HelpGroup->size(), QSize(455, 73));
    EXPECT_EQ(f.HelpLabel->geometry(), f.HelpGroup->rect());
    EXPECT_TRUE(f.HelpLabel->wordWrap());

    // The INI writer stores under the object name.
    const QList<std::pair<QWidget *, const char *>> named = {{f.Outck1, "Outck1"},
                                                             {f.Outck2, "Outck2"},
                                                             {f.OutPath, "OutPath"},
                                                             {f.Button3, "Button3"},
                                                             {f.Scan1, "Scan1"},
                                                             {f.Scan2, "Scan2"},
                                                             {f.Scan3, "Scan3"},
                                                             {f.ScanTime, "ScanTime"},
                                                             {f.CityText, "CityText"},
                                                             {f.MorenCity, "MorenCity"},
                                                             {f.CapImagePath, "CapImagePath"},
                                                             {f.Button1, "Button1"},
                                                             {f.RzToolButton1, "RzToolButton1"},
                                                             {f.RzToolButton2, "RzToolButton2"},
                                                             {f.btnsure, "btnsure"},
                                                             {f.btnyy, "btnyy"},
                                                             {f.btncancle, "btncancle"},
                                                             {f.HelpGroup, "HelpGroup"},
                                                             {f.HelpLabel, "HelpLabel"}};
    for (const auto &[w, name] : named)
        EXPECT_EQ(w->objectName(), QLatin1String(name));
}

TEST_F(SettingsDialogTest, RadioGroupsExcludeEachOtherOnceChosen)
{
    showForm();
    SettingsDialog &f = *form;
    QTest::mouseClick(f.Outck1, Qt::LeftButton);
    EXPECT_TRUE(f.Outck1->isChecked());
    QTest::mouseClick(f.Outck2, Qt::LeftButton);
    EXPECT_TRUE(f.Outck2->isChecked());
    EXPECT_FALSE(f.Outck1->isChecked());
    QTest::mouseClick(f.Outck2, Qt::LeftButton); // a click on the chosen one keeps it
    EXPECT_TRUE(f.Outck2->isChecked());
    EXPECT_TRUE(f.Scan1->isChecked()); // the other group is untouched
    QTest::mouseClick(f.Scan3, Qt::LeftButton);
    EXPECT_TRUE(f.Scan3->isChecked());
    EXPECT_FALSE(f.Scan1->isChecked());
    EXPECT_TRUE(f.Outck2->isChecked());
}

TEST_F(SettingsDialogTest, ApplyIsEnabledByEachTriggerButNotByScanTime)
{
    struct Trigger
    {
        const char *name;
        std::function<void(SettingsDialog &)> act;
        bool enables;
    };
    const auto click = [](QRadioButton *SettingsDialog::*b) {
        return [b](SettingsDialog &f) { QTest::mouseClick(f.*b, Qt::LeftButton); };
    };
    const Trigger triggers[] = {
        {"Outck1", click(&SettingsDialog::Outck1), true},
        {"Outck2", click(&SettingsDialog::Outck2), true},
        {"Scan1", click(&SettingsDialog::Scan1), true},
        {"Scan2", click(&SettingsDialog::Scan2), true},
        {"Scan3", click(&SettingsDialog::Scan3), true},
        {"CityText", [](SettingsDialog &f) { QTest::keyClicks(f.CityText, "+x"); }, true},
        {"MorenCity", [](SettingsDialog &f) { QTest::keyClick(f.MorenCity, Qt::Key_Backspace); }, true},
        {"OutPath", [](SettingsDialog &f) { f.OutPath->setText("/tmp/out"); }, true},
        {"CapImagePath", [](SettingsDialog &f) { f.CapImagePath->setText("/tmp/cap"); }, true},
        {"ScanTime", [](SettingsDialog &f) { f.ScanTime->setText("2024/05/01 10:00:00"); }, false},
    };
    for (const Trigger &t : triggers) {
        SCOPED_TRACE(t.name);
        SettingsDialog f;
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        f.activateWindow();
        ASSERT_FALSE(f.btnyy->isEnabled());
        t.act(f);
        EXPECT_EQ(f.btnyy->isEnabled(), t.enables);
    }
}

TEST_F(SettingsDialogTest, ApplyWritesTheTenSettingsAndDisablesItself)
{
    showForm();
    form->CityText->setText(QStringLiteral("日期/城市+区县"));
    QTest::mouseClick(form->Scan2, Qt::LeftButton);
    ASSERT_TRUE(form->btnyy->isEnabled());
    QTest::mouseClick(form->btnyy, Qt::LeftButton);
    EXPECT_FALSE(form->btnyy->isEnabled());
    EXPECT_TRUE(form->isVisible());

    // Read from disk while the settings object is still open: apply has synced it.
    const QMap<QString, QStringList> file = iniSections(path());
    EXPECT_EQ(file.size(), 10);
    EXPECT_EQ(file.value("CityText"), QStringList("CityText=日期/城市+区县"));
    EXPECT_EQ(file.value("Scan1"), QStringList("Scan1=0"));
    EXPECT_EQ(file.value("Scan2"), QStringList("Scan2=1"));
}

TEST_F(SettingsDialogTest, OkAppliesOnlyWhenApplyIsEnabled)
{
    showForm();
    QTest::mouseClick(form->btnsure, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(QFileInfo::exists(path()));

    showForm();
    form->CityText->setText(QStringLiteral("城市/日期"));
    QTest::mouseClick(form->btnsure, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->btnyy->isEnabled());
    EXPECT_EQ(iniSections(path()).value("CityText"), QStringList("CityText=城市/日期"));
}

TEST_F(SettingsDialogTest, CancelKeepsTheEditWhichIsSavedWhenTheDialogEnds)
{
    showForm();
    form->CityText->setText(QStringLiteral("街道"));
    QTest::mouseClick(form->btncancle, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->CityText->text(), QStringLiteral("街道"));
    EXPECT_TRUE(form->btnyy->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(path()));

    form.reset(); // program end: the dialog stores itself into the still open settings
    ini->sync();
    EXPECT_EQ(iniSections(path()).value("CityText"), QStringList("CityText=街道"));
}

TEST_F(SettingsDialogTest, DialogOutlivingItsSettingsObjectStoresNothing)
{
    form->CityText->setText(QStringLiteral("城市"));
    ini.reset();
    EXPECT_EQ(form->settingsFile(), nullptr);
    form.reset();
    EXPECT_FALSE(QFileInfo::exists(path()));
}

TEST_F(SettingsDialogTest, ApplyThatCannotWriteSaysSoAndStaysEnabled)
{
    // A regular file where the folder should be: the settings file cannot be written.
    writeTextFile(dir.filePath("blocked"), "x");
    std::unique_ptr<QSettings> broken(OpenSettingsFile(dir.filePath("blocked/Config.dyi")));
    form->setSettingsFile(broken.get());
    showForm();
    form->CityText->setText(QStringLiteral("日期"));

    QString title;
    // Takes the next message box's title and closes it.
    auto answerBox = [&title] {
        title.clear();
        answerModal([&title](QWidget *w) {
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                title = box->windowTitle();
                box->accept();
            }
        });
    };
    answerBox();
    QTest::mouseClick(form->btnyy, Qt::LeftButton);
    EXPECT_EQ(title, QStringLiteral("错误"));
    EXPECT_TRUE(form->btnyy->isEnabled());

    // OK does not close over settings that were not saved.
    answerBox();
    QTest::mouseClick(form->btnsure, Qt::LeftButton);
    EXPECT_EQ(title, QStringLiteral("错误"));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->CityText->text(), QStringLiteral("日期"));
    form->setSettingsFile(nullptr);
}

struct PickerCase
{
    const char *name;
    QPushButton *SettingsDialog::*button;
    QLineEdit *SettingsDialog::*edit;
    const char *title;
    bool startsAtCurrent;
};

const PickerCase kPickers[] = {
    {"OutPath", &SettingsDialog::Button3, &SettingsDialog::OutPath, "选择导出目录", true},
    {"CapImagePath", &SettingsDialog::Button1, &SettingsDialog::CapImagePath, "选择截图文件存储目录", false},
};

TEST_F(SettingsDialogTest, PickerOkSetsTheFolderAndEnablesApply)
{
    QTemporaryDir chosen;
    for (const PickerCase &c : kPickers) {
        SCOPED_TRACE(c.name);
        SettingsDialog f;
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        (f.*c.edit)->setText(dir.path()); // an existing folder
        f.btnyy->setEnabled(false);

        QString title, startDir;
        bool dirsOnly = false, newFolderVisible = true;
        answerModal([&](QWidget *w) {
            auto *fd = qobject_cast<QFileDialog *>(w);
            if (!fd)
                return;
            title = fd->windowTitle();
            startDir = fd->directory().absolutePath();
            dirsOnly = fd->fileMode() == QFileDialog::Directory &&
                       fd->testOption(QFileDialog::ShowDirsOnly);
            if (auto *nf = fd->findChild<QToolButton *>("newFolderButton"))
                newFolderVisible = nf->isVisibleTo(fd);
            fd->setDirectory(chosen.path());
            // The user's "Choose" button, as in the picker itself.
            if (auto *box = fd->findChild<QDialogButtonBox *>("buttonBox"))
                box->button(QDialogButtonBox::Open)->click();
        });
        QTest::mouseClick(f.*c.button, Qt::LeftButton);

        EXPECT_EQ(title, QString::fromUtf8(c.title));
        EXPECT_EQ(startDir == QDir(dir.path()).absolutePath(), c.startsAtCurrent);
        EXPECT_TRUE(dirsOnly);
        EXPECT_FALSE(newFolderVisible);
        EXPECT_EQ((f.*c.edit)->text(), QDir::toNativeSeparators(chosen.path()));
        EXPECT_TRUE(f.btnyy->isEnabled());
    }
}

TEST_F(SettingsDialogTest, PickerCancelChangesNothing)
{
    for (const PickerCase &c : kPickers) {
        SCOPED_TRACE(c.name);
        SettingsDialog f;
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        (f.*c.edit)->setText(QStringLiteral("/no/such/folder"));
        f.btnyy->setEnabled(false);

        bool answered = false;
        answerModal([&answered](QWidget *w) {
            if (auto *fd = qobject_cast<QFileDialog *>(w)) {
                answered = true;
                fd->reject();
            }
        });
        QTest::mouseClick(f.*c.button, Qt::LeftButton);
        EXPECT_TRUE(answered);
        EXPECT_EQ((f.*c.edit)->text(), QStringLiteral("/no/such/folder"));
        EXPECT_FALSE(f.btnyy->isEnabled());
    }
}

TEST_F(SettingsDialogTest, HelpButtonsShareOnePanelAboveTheButton)
{
    showForm();
    SettingsDialog &f = *form;
    const struct
    {
        QToolButton *button;
        const QString &text;
    } cases[] = {{f.RzToolButton2, kCityHelp}, {f.RzToolButton1, kMorenHelp}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString());
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_TRUE(f.HelpGroup->isVisible());
        EXPECT_EQ(f.HelpLabel->text(), c.text);
        // Bottom edge on the button's top, in the coordinates of the naming group's parent.
        const QWidget *group = c.button->parentWidget();
        ASSERT_EQ(f.HelpGroup->parentWidget(), group->parentWidget());
        EXPECT_EQ(f.HelpGroup->y(), group->y() + c.button->y() - 73);
        EXPECT_EQ(f.HelpGroup->mapTo(&f, QPoint(0, f.HelpGroup->height())).y(),
                  c.button->mapTo(&f, QPoint(0, 0)).y());
        // On top of its siblings, so the nested groups do not hide it.
        EXPECT_EQ(group->parentWidget()->children().last(), f.HelpGroup);
    }
    QTest::mouseClick(f.HelpLabel, Qt::LeftButton);
    EXPECT_FALSE(f.HelpGroup->isVisible());
}

TEST_F(SettingsDialogTest, LoadedValuesEnableApplyUntilTheDialogIsOpened)
{
    const char *files[] = {
        "[OutPath]\nOutPath=/media/export\n",
        "[Scan2]\nScan2=1\n",
        "[Outck1]\nOutck1=1\n",
        "[MorenCity]\nMorenCity=成都市/武侯区/玉林街道\n",
    };
    for (const char *file : files) {
        SCOPED_TRACE(file);
        writeTextFile(path(), file);
        SettingsDialog f;
        std::unique_ptr<QSettings> stored(OpenSettingsFile(path()));
        LoadFormControls(*stored, &f);
        EXPECT_TRUE(f.btnyy->isEnabled());

        bool applyEnabledWhileOpen = true;
        bool answered = false;
        answerModal([&](QWidget *w) {
            if (w != &f)
                return;
            answered = true;
            applyEnabledWhileOpen = f.btnyy->isEnabled();
            f.btncancle->click();
        });
        EXPECT_EQ(f.showSettings(), QDialog::Rejected);
        EXPECT_TRUE(answered);
        EXPECT_FALSE(applyEnabledWhileOpen);
    }
}

TEST_F(SettingsDialogTest, LoadingUnchangedValuesLeavesApplyDisabled)
{
    {
        std::unique_ptr<QSettings> out(OpenSettingsFile(path()));
        SaveFormControls(*out, form.get());
    }
    std::unique_ptr<QSettings> stored(OpenSettingsFile(path()));
    LoadFormControls(*stored, form.get());
    EXPECT_FALSE(form->btnyy->isEnabled());
}

} // namespace
