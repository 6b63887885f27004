// The settings dialog on the offscreen platform: defaults, apply/OK/Cancel, pickers, help.
#include "settings/SettingsDialog.h"
#include "settings/SettingsFile.h"
#include "SettingsTestUtil.h"
#include "tests/support/TestUtil.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

namespace {

// Expected text of the folder rule help. It is compared whole against helpLabel after a click on
// folderRuleHelp, so any change to the dialog's wording must be repeated here.
const QString kFolderRuleHelp =
    u"四种文件夹名称分别为 日期 城市 区县  街道 二种连接符号 +(连接) /(分级)  "
    "你可以自由组合这几种名称,例如:\n\r 日期/城市+区县/区县/街道  日期/城市 城市/日期 日期/街道 "
    "日期+街道  .....等多种组合命名(不需要按顺序)"_s;
// Expected text of the default place help. Its example place is also the default of defaultPlace
// that FirstStartState checks.
const QString kDefaultPlaceHelp =
    u"当无法识别图片或视频拍摄地时默认该视频或图片的拍摄地(格式:市/区县/街道)为这个,例如:\n\r"
    "遂宁市/船山区/灵泉街道"_s;

// Each test gets a fresh temporary folder, a SettingsFile at Config.dyi inside it and a dialog
// bound to that file. No test can therefore see settings saved by another.
class SettingsDialogTest : public ::testing::Test
{
protected:
    // The settings object is made before the dialog and handed to it. Apply, OK and the dialog's
    // destruction then all write to the temporary file.
    void SetUp() override
    {
        ini = std::make_unique<SettingsFile>(path());
        dialog = std::make_unique<SettingsDialog>();
        dialog->setSettingsFile(ini.get());
    }
    void TearDown() override
    {
        // The dialog goes first while the settings object still exists, because destroying it
        // queues its values there. CancelKeepsTheEditWhichIsSavedWhenTheDialogEnds relies on this
        // order. The reverse order is checked in DialogOutlivingItsSettingsObjectStoresNothing.
        dialog.reset();
        ini.reset();
    }
    // The file appears on disk only after a save. Several tests prove that nothing was written by
    // checking that it does not exist.
    QString path() const { return dir.filePath(u"Config.dyi"_s); }
    // Shows the dialog and waits until it is exposed, so that simulated mouse clicks reach its
    // widgets. A failed ASSERT_TRUE here returns only from this helper, not from the calling test.
    void showForm()
    {
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }

    // Declared before ini and dialog, so it is destroyed after them, since members are destroyed
    // in reverse order. The folder is removed with its files only once nothing can write into it.
    QTemporaryDir dir;
    std::unique_ptr<SettingsFile> ini;
    std::unique_ptr<SettingsDialog> dialog;
};

// Checks the dialog as constructed, never shown and with nothing loaded: size, window flags, every
// control's default, button layout, the hidden help panel, and the object names that become INI
// keys.
TEST_F(SettingsDialogTest, FirstStartState)
{
    SettingsDialog &f = *dialog;
    EXPECT_EQ(f.windowTitle(), u"设置"_s);
    EXPECT_EQ(f.size(), QSize(515, 332));
    EXPECT_TRUE(f.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(f.windowFlags().testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(f.windowFlags().testFlag(Qt::WindowCloseButtonHint));

    EXPECT_FALSE(f.outInPlace->isChecked());
    EXPECT_FALSE(f.outCopy->isChecked());
    EXPECT_TRUE(f.scanAll->isChecked());
    EXPECT_FALSE(f.scanToday->isChecked());
    EXPECT_FALSE(f.scanSince->isChecked());
    EXPECT_EQ(f.outPath->text(), QString());
    EXPECT_EQ(f.scanTime->text(), QString());
    EXPECT_EQ(f.folderRule->text(), u"日期/街道"_s);
    EXPECT_EQ(f.defaultPlace->text(), u"遂宁市/船山区/灵泉街道"_s);
    EXPECT_EQ(f.captureFolder->text(), QString());
    EXPECT_EQ(f.outInPlace->text(), u"修改源文件"_s);
    EXPECT_EQ(f.outCopy->text(), u"新建文件  路径:"_s);

    for (QLineEdit *e : {f.outPath, f.captureFolder}) {
        EXPECT_TRUE(e->isReadOnly());
        EXPECT_EQ(e->palette().color(QPalette::Base), f.palette().color(QPalette::ToolTipBase));
    }
    EXPECT_TRUE(f.scanTime->isReadOnly());
    EXPECT_TRUE(f.scanTime->acceptDrops());
    EXPECT_FALSE(f.folderRule->isReadOnly());
    EXPECT_FALSE(f.defaultPlace->isReadOnly());

    // Apply starts disabled because nothing has been edited yet, while OK and Cancel are usable at
    // once.
    EXPECT_FALSE(f.applyButton->isEnabled());
    EXPECT_TRUE(f.okButton->isEnabled());
    EXPECT_TRUE(f.cancelButton->isEnabled());
    // Left to right the buttons are OK, Apply, Cancel.
    EXPECT_LT(f.okButton->x(), f.applyButton->x());
    EXPECT_LT(f.applyButton->x(), f.cancelButton->x());
    EXPECT_TRUE(f.helpPanel->isHidden());
    EXPECT_EQ(f.helpPanel->size(), QSize(455, 73));
    // The label fills the panel exactly, with word wrap, so the panel's size is the text's size.
    EXPECT_EQ(f.helpLabel->geometry(), f.helpPanel->rect());
    EXPECT_TRUE(f.helpLabel->wordWrap());

    // The INI writer stores under the object name: these names are the settings file's keys.
    const QList<std::pair<QWidget *, const char *>> named = {
        {f.outInPlace, "Outck1"},      {f.outCopy, "Outck2"},
        {f.outPath, "OutPath"},        {f.scanAll, "Scan1"},
        {f.scanToday, "Scan2"},        {f.scanSince, "Scan3"},
        {f.scanTime, "ScanTime"},      {f.folderRule, "CityText"},
        {f.defaultPlace, "MorenCity"}, {f.captureFolder, "CapImagePath"}};
    for (const auto &[w, name] : named)
        EXPECT_EQ(w->objectName(), QLatin1String(name));
}

// The output group starts with no button checked, so its first click checks without unchecking
// anything. A click on the checked button does not toggle it off.
TEST_F(SettingsDialogTest, RadioGroupsExcludeEachOtherOnceChosen)
{
    showForm();
    SettingsDialog &f = *dialog;
    QTest::mouseClick(f.outInPlace, Qt::LeftButton);
    EXPECT_TRUE(f.outInPlace->isChecked());
    QTest::mouseClick(f.outCopy, Qt::LeftButton);
    EXPECT_TRUE(f.outCopy->isChecked());
    EXPECT_FALSE(f.outInPlace->isChecked());
    QTest::mouseClick(f.outCopy, Qt::LeftButton); // a click on the chosen one keeps it
    EXPECT_TRUE(f.outCopy->isChecked());
    EXPECT_TRUE(f.scanAll->isChecked()); // the other group is untouched
    QTest::mouseClick(f.scanSince, Qt::LeftButton);
    EXPECT_TRUE(f.scanSince->isChecked());
    EXPECT_FALSE(f.scanAll->isChecked());
    EXPECT_TRUE(f.outCopy->isChecked());
}

// A programmatic setText on the path edits enables apply, so apply follows those edits' text
// changes. The same change on scanTime must not enable it.
TEST_F(SettingsDialogTest, ApplyIsEnabledByEachTriggerButNotByScanTime)
{
    struct Trigger
    {
        const char *name;
        std::function<void(SettingsDialog &)> act;
        bool enables;
    };
    // Turns a pointer to a QRadioButton member into an action. One lambda thus serves all five
    // radio buttons, and f.*b picks that button from whichever dialog is passed in.
    const auto click = [](QRadioButton *SettingsDialog::*b) {
        return [b](SettingsDialog &f) { QTest::mouseClick(f.*b, Qt::LeftButton); };
    };
    const Trigger triggers[] = {
        {"Outck1", click(&SettingsDialog::outInPlace), true},
        {"Outck2", click(&SettingsDialog::outCopy), true},
        {"Scan1", click(&SettingsDialog::scanAll), true},
        {"Scan2", click(&SettingsDialog::scanToday), true},
        {"Scan3", click(&SettingsDialog::scanSince), true},
        {"CityText", [](SettingsDialog &f) { QTest::keyClicks(f.folderRule, "+x"); }, true},
        {"MorenCity", [](SettingsDialog &f) { QTest::keyClick(f.defaultPlace, Qt::Key_Backspace); },
         true},
        {"OutPath", [](SettingsDialog &f) { f.outPath->setText("/tmp/out"); }, true},
        {"CapImagePath", [](SettingsDialog &f) { f.captureFolder->setText("/tmp/cap"); }, true},
        {"ScanTime", [](SettingsDialog &f) { f.scanTime->setText("2024/05/01 10:00:00"); }, false},
    };
    // Each trigger gets a new dialog, so one trigger's edit cannot leave apply enabled for the
    // next. These dialogs have no settings file, and enabling apply does not need one.
    for (const Trigger &t : triggers) {
        SCOPED_TRACE(t.name);
        SettingsDialog f;
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        // Activating the window gives it keyboard focus, so the key clicks on folderRule and
        // defaultPlace are delivered.
        f.activateWindow();
        ASSERT_FALSE(f.applyButton->isEnabled());
        t.act(f);
        EXPECT_EQ(f.applyButton->isEnabled(), t.enables);
    }
}

TEST_F(SettingsDialogTest, ApplyWritesEverySettingAndDisablesItself)
{
    showForm();
    dialog->folderRule->setText(u"日期/城市+区县"_s);
    QTest::mouseClick(dialog->scanToday, Qt::LeftButton);
    ASSERT_TRUE(dialog->applyButton->isEnabled());
    QTest::mouseClick(dialog->applyButton, Qt::LeftButton);
    EXPECT_FALSE(dialog->applyButton->isEnabled());
    EXPECT_TRUE(dialog->isVisible());

    // Read from disk while the settings object is still open: apply has synced it.
    const QMap<QString, QStringList> file = iniSections(path());
    // Eleven sections: the ten controls named in FirstStartState plus exportGpx. FilePath and
    // GeocoderKey are not among them.
    EXPECT_EQ(file.size(), 11);
    EXPECT_EQ(file.value("CityText"), QStringList("CityText=日期/城市+区县"));
    EXPECT_EQ(file.value("Scan1"), QStringList("Scan1=0"));
    EXPECT_EQ(file.value("Scan2"), QStringList("Scan2=1"));
    EXPECT_EQ(file.value("ExportGpx"), QStringList("ExportGpx=0")); // off unless asked

    // The track beside exported videos: a click is an edit, and it is kept under its name.
    QTest::mouseClick(dialog->exportGpx, Qt::LeftButton);
    ASSERT_TRUE(dialog->applyButton->isEnabled());
    EXPECT_TRUE(dialog->values().exportGpx);
    QTest::mouseClick(dialog->applyButton, Qt::LeftButton);
    EXPECT_EQ(iniSections(path()).value("ExportGpx"), QStringList("ExportGpx=1"));
}

// First pass: with apply disabled, OK only closes the dialog, so no file is created. Second pass:
// an edit enables apply, so OK applies, disables apply and then closes.
TEST_F(SettingsDialogTest, OkAppliesOnlyWhenApplyIsEnabled)
{
    showForm();
    QTest::mouseClick(dialog->okButton, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(QFileInfo::exists(path()));

    showForm();
    dialog->folderRule->setText(u"城市/日期"_s);
    QTest::mouseClick(dialog->okButton, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->applyButton->isEnabled());
    EXPECT_EQ(iniSections(path()).value("CityText"), QStringList("CityText=城市/日期"));
}

// Cancel hides the dialog without reverting the edit or saving. Apply stays enabled, and the value
// reaches disk only once the dialog is destroyed and the settings object saved.
TEST_F(SettingsDialogTest, CancelKeepsTheEditWhichIsSavedWhenTheDialogEnds)
{
    showForm();
    dialog->folderRule->setText(u"街道"_s);
    QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->folderRule->text(), u"街道"_s);
    EXPECT_TRUE(dialog->applyButton->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(path()));

    dialog.reset(); // program end: the dialog queues itself in the still open settings
    ASSERT_TRUE(ini->save());
    EXPECT_EQ(iniSections(path()).value("CityText"), QStringList("CityText=街道"));
}

// Destroying the settings object first clears the dialog's pointer to it. The dialog's own
// destruction then has nowhere to queue the edit, and no file is written.
TEST_F(SettingsDialogTest, DialogOutlivingItsSettingsObjectStoresNothing)
{
    dialog->folderRule->setText(u"城市"_s);
    ini.reset();
    EXPECT_EQ(dialog->settingsFile(), nullptr);
    dialog.reset();
    EXPECT_FALSE(QFileInfo::exists(path()));
}

TEST_F(SettingsDialogTest, ApplyThatCannotWriteSaysSoAndStaysEnabled)
{
    // A regular file where the folder should be: the settings file cannot be written.
    writeTextFile(dir.filePath("blocked"), "x");
    // The parent path is a regular file, so no folder can be made there and every save to this
    // settings object fails.
    auto broken = std::make_unique<SettingsFile>(dir.filePath("blocked/Config.dyi"));
    dialog->setSettingsFile(broken.get());
    showForm();
    dialog->folderRule->setText(u"日期"_s);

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
    QTest::mouseClick(dialog->applyButton, Qt::LeftButton);
    EXPECT_EQ(title, u"错误"_s);
    EXPECT_TRUE(dialog->applyButton->isEnabled());

    // OK does not close over settings that were not saved.
    answerBox();
    QTest::mouseClick(dialog->okButton, Qt::LeftButton);
    EXPECT_EQ(title, u"错误"_s);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->folderRule->text(), u"日期"_s);
    // Detaches the failing settings object, so the fixture's dialog, destroyed in TearDown, has
    // nowhere to queue the unsaved edit.
    dialog->setSettingsFile(nullptr);
}

// One row per folder picker: the browse button and the edit it fills, given as member pointers,
// the expected picker title, and whether the picker opens at the edit's current folder.
struct PickerCase
{
    const char *name;
    QPushButton *SettingsDialog::*button;
    QLineEdit *SettingsDialog::*edit;
    const char *title;
    bool startsAtCurrent;
};

// Only the output path picker is expected to open at the folder already in its edit. The capture
// picker is expected to open somewhere else.
const PickerCase kPickers[] = {
    {"OutPath", &SettingsDialog::outPathBrowse, &SettingsDialog::outPath, "选择导出目录", true},
    {"CapImagePath", &SettingsDialog::captureFolderBrowse, &SettingsDialog::captureFolder,
     "选择截图文件存储目录", false},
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
        // setText above already enabled apply, so it is turned off again; only the picker's own
        // effect is then seen.
        f.applyButton->setEnabled(false);

        QString title, startDir;
        bool dirsOnly = false, newFolderVisible = true;
        // Inspects the modal file dialog: title, start folder, directory-only mode and a hidden
        // new-folder button. It then switches to another folder and presses the dialog's Open
        // button.
        answerModal([&](QWidget *w) {
            auto *fd = qobject_cast<QFileDialog *>(w);
            if (!fd)
                return;
            title = fd->windowTitle();
            startDir = fd->directory().absolutePath();
            dirsOnly = fd->fileMode() == QFileDialog::Directory &&
                       fd->testOption(QFileDialog::ShowDirsOnly);
            // newFolderVisible starts true, so if the button cannot be found the later
            // EXPECT_FALSE fails instead of passing silently.
            if (auto *nf = fd->findChild<QToolButton *>("newFolderButton"))
                newFolderVisible = nf->isVisibleTo(fd);
            fd->setDirectory(chosen.path());
            // The user's "Choose" button, as in the picker itself.
            if (auto *box = fd->findChild<QDialogButtonBox *>("buttonBox"))
                box->button(QDialogButtonBox::Open)->click();
        });
        QTest::mouseClick(f.*c.button, Qt::LeftButton);

        EXPECT_EQ(title, QString::fromUtf8(c.title));
        // Both sides are made absolute, so the check does not depend on how the start folder is
        // spelled.
        EXPECT_EQ(startDir == QDir(dir.path()).absolutePath(), c.startsAtCurrent);
        EXPECT_TRUE(dirsOnly);
        EXPECT_FALSE(newFolderVisible);
        // The chosen folder is stored in the edit with native separators.
        EXPECT_EQ((f.*c.edit)->text(), QDir::toNativeSeparators(chosen.path()));
        EXPECT_TRUE(f.applyButton->isEnabled());
    }
}

TEST_F(SettingsDialogTest, PickerCancelChangesNothing)
{
    for (const PickerCase &c : kPickers) {
        SCOPED_TRACE(c.name);
        SettingsDialog f;
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        (f.*c.edit)->setText(u"/no/such/folder"_s);
        // Apply is turned off after setText, so a still enabled apply could only come from the
        // cancelled picker.
        f.applyButton->setEnabled(false);

        bool answered = false;
        answerModal([&answered](QWidget *w) {
            if (auto *fd = qobject_cast<QFileDialog *>(w)) {
                answered = true;
                fd->reject();
            }
        });
        QTest::mouseClick(f.*c.button, Qt::LeftButton);
        EXPECT_TRUE(answered);
        EXPECT_EQ((f.*c.edit)->text(), u"/no/such/folder"_s);
        EXPECT_FALSE(f.applyButton->isEnabled());
    }
}

// Both help buttons share one panel and label. The panel is moved so that its bottom edge meets
// the top edge of the button that was clicked.
TEST_F(SettingsDialogTest, HelpButtonsShareOnePanelAboveTheButton)
{
    showForm();
    SettingsDialog &f = *dialog;
    const struct
    {
        QToolButton *button;
        const QString &text;
    } cases[] = {{f.folderRuleHelp, kFolderRuleHelp}, {f.defaultPlaceHelp, kDefaultPlaceHelp}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString());
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_TRUE(f.helpPanel->isVisible());
        EXPECT_EQ(f.helpLabel->text(), c.text);
        // Bottom edge on the button's top, in the coordinates of the naming group's parent.
        const QWidget *group = c.button->parentWidget();
        ASSERT_EQ(f.helpPanel->parentWidget(), group->parentWidget());
        // Example: a panel 73 high, a group at y 100 and the button at y 20 inside it give the
        // panel y 47. Its bottom then lies at 120, the button's top.
        EXPECT_EQ(f.helpPanel->y(), group->y() + c.button->y() - f.helpPanel->height());
        EXPECT_EQ(f.helpPanel->mapTo(&f, QPoint(0, f.helpPanel->height())).y(),
                  c.button->mapTo(&f, QPoint(0, 0)).y());
        // On top of its siblings, so the nested groups do not hide it.
        EXPECT_EQ(group->parentWidget()->children().last(), f.helpPanel);
    }
    // A click on the help text itself hides the panel again.
    QTest::mouseClick(f.helpLabel, Qt::LeftButton);
    EXPECT_FALSE(f.helpPanel->isVisible());
}

// The whole help text is shown: the label is as high as its wrapped text needs, the panel
// 455 wide and at least 73 high, and nothing of it is outside the dialog.
TEST_F(SettingsDialogTest, HelpTextsAreNotCutOff)
{
    showForm();
    SettingsDialog &f = *dialog;
    // folderRuleHelp is clicked again after the other text. This shows the panel is re-sized for
    // each text, not left at the previous size.
    for (QToolButton *button : {f.folderRuleHelp, f.defaultPlaceHelp, f.folderRuleHelp}) {
        SCOPED_TRACE(button->objectName().toStdString());
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(f.helpPanel->isVisible());
        EXPECT_EQ(f.helpPanel->width(), 455);
        EXPECT_GE(f.helpPanel->height(), 73);
        EXPECT_EQ(f.helpLabel->geometry(), f.helpPanel->rect());
        // heightForWidth is the height the wrapped text needs at the label's width. If the label
        // is lower than that, lines are cut off.
        EXPECT_LE(f.helpLabel->heightForWidth(f.helpLabel->width()), f.helpLabel->height());
        const QRect onDialog(f.helpPanel->mapTo(&f, QPoint(0, 0)), f.helpPanel->size());
        EXPECT_TRUE(f.rect().contains(onDialog));
        // The bottom edge still lies on the button's top.
        EXPECT_EQ(onDialog.bottom() + 1, button->mapTo(&f, QPoint(0, 0)).y());
    }
}

// Loading a value that differs from a control's default counts as an edit and enables apply.
// showSettings turns apply off again, so the opened dialog starts with nothing to apply.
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
        SettingsFile stored(path());
        loadFormControls(stored, &f);
        EXPECT_TRUE(f.applyButton->isEnabled());

        bool applyEnabledWhileOpen = true;
        bool answered = false;
        // showSettings runs the dialog modally. The handler reacts only to this dialog: it records
        // apply's state while open, then cancels, so showSettings returns Rejected.
        answerModal([&](QWidget *w) {
            if (w != &f)
                return;
            answered = true;
            applyEnabledWhileOpen = f.applyButton->isEnabled();
            f.cancelButton->click();
        });
        EXPECT_EQ(f.showSettings(), QDialog::Rejected);
        EXPECT_TRUE(answered);
        EXPECT_FALSE(applyEnabledWhileOpen);
    }
}

// Saving the defaults and loading them back changes no control, so no edit is seen and apply stays
// disabled.
TEST_F(SettingsDialogTest, LoadingUnchangedValuesLeavesApplyDisabled)
{
    {
        SettingsFile out(path());
        saveFormControls(out, dialog.get());
        ASSERT_TRUE(out.save());
    }
    SettingsFile stored(path());
    loadFormControls(stored, dialog.get());
    EXPECT_FALSE(dialog->applyButton->isEnabled());
}

} // namespace

// The windows read the settings through values(): each field follows its control.
TEST_F(SettingsDialogTest, ValuesFollowTheControls)
{
    SettingsDialog &f = *dialog;
    // values() reads the controls at the moment of the call. Each later call gives a new snapshot.
    AppSettings v = f.values();
    EXPECT_FALSE(v.outInPlace);
    EXPECT_FALSE(v.outCopy);
    // The three scan radio buttons are reduced to the single scanMode value.
    EXPECT_EQ(v.scanMode, ScanFilter::All);
    EXPECT_EQ(v.folderRule, u"日期/街道"_s);
    EXPECT_EQ(v.defaultPlace, u"遂宁市/船山区/灵泉街道"_s);

    f.outCopy->setChecked(true);
    f.outPath->setText(u"/media/out"_s);
    f.scanSince->setChecked(true);
    f.scanTime->setText(u"2016/05/01 00:00:00"_s);
    f.folderRule->setText(u"城市/日期"_s);
    f.defaultPlace->setText(u"成都市/锦江区/春熙路"_s);
    f.captureFolder->setText(u"/media/frames"_s);
    v = f.values();
    EXPECT_FALSE(v.outInPlace);
    EXPECT_TRUE(v.outCopy);
    EXPECT_EQ(v.outPath, u"/media/out"_s);
    EXPECT_EQ(v.scanMode, ScanFilter::Since);
    EXPECT_EQ(v.scanTime, u"2016/05/01 00:00:00"_s);
    EXPECT_EQ(v.folderRule, u"城市/日期"_s);
    EXPECT_EQ(v.defaultPlace, u"成都市/锦江区/春熙路"_s);
    EXPECT_EQ(v.captureFolder, u"/media/frames"_s);

    // Checking one radio button unchecks its partner in the same group, so outCopy reads false
    // again.
    f.outInPlace->setChecked(true);
    f.scanToday->setChecked(true);
    v = f.values();
    EXPECT_TRUE(v.outInPlace);
    EXPECT_FALSE(v.outCopy);
    EXPECT_EQ(v.scanMode, ScanFilter::Today);
}

// The command line reads the settings without the dialog: it must see what the dialog would
// show after loading the same file.
TEST_F(SettingsDialogTest, StoredSettingsReadAsTheDialogLoadsThem)
{
    // The files cover an empty file, both or neither output button on, two scan buttons on, a
    // non-numeric Boolean and an empty CityText. The stored reader must resolve each of them
    // exactly as loading into the dialog does.
    const char *files[] = {
        "",
        "[Outck2]\nOutck2=1\n[OutPath]\nOutPath=/media/export\n",
        "[Outck1]\nOutck1=1\n[Outck2]\nOutck2=1\n",
        "[Outck1]\nOutck1=0\n[Outck2]\nOutck2=0\n",
        "[Scan2]\nScan2=1\n[Scan3]\nScan3=1\n[ScanTime]\nScanTime=2016/05/01\n",
        "[Scan1]\nScan1=0\n",
        "[Scan1]\nScan1=0\n[Scan2]\nScan2=yes\n",
        "[CityText]\nCityText=城市+区县/日期\n[MorenCity]\nMorenCity=成都市/武侯区/玉林街道\n",
        "[CityText]\nCityText=\n[CapImagePath]\nCapImagePath=/home/u/截图\n",
    };
    for (const char *file : files) {
        SCOPED_TRACE(file);
        writeTextFile(path(), file);
        SettingsDialog f;
        SettingsFile stored(path());
        loadFormControls(stored, &f);
        const AppSettings shown = f.values();
        // Reads through a second SettingsFile on the same path, with no dialog involved, as the
        // command line does.
        const AppSettings read = storedAppSettings(SettingsFile(path()));
        EXPECT_EQ(read.outInPlace, shown.outInPlace);
        EXPECT_EQ(read.outCopy, shown.outCopy);
        EXPECT_EQ(read.outPath, shown.outPath);
        EXPECT_EQ(read.scanMode, shown.scanMode);
        EXPECT_EQ(read.scanTime, shown.scanTime);
        EXPECT_EQ(read.folderRule, shown.folderRule);
        EXPECT_EQ(read.defaultPlace, shown.defaultPlace);
        EXPECT_EQ(read.captureFolder, shown.captureFolder);
    }
}
