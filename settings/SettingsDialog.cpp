/*
 * Builds the settings dialog's fixed-geometry controls and keeps the Apply button in step with
 * edits: a user click, a radio button turned on by code or a changed path or rule field enables
 * it. applySettings passes every control to saveFormControls for the settings file given by
 * setSettingsFile and then saves that file. OK applies first and closes only when the write did
 * not fail. Help buttons open one shared panel above their group, and a file dropped on the
 * scan-time field fills it with that file's creation time.
 */
#include "settings/SettingsDialog.h"

#include "settings/SettingsFile.h"

#include "catalogue/Scan.h"
#include "common/widgets/UrlDrop.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

namespace {

// The fixed client size, and the help panel's width and minimum height, which showHelp keeps as a
// floor when the text needs more lines.
constexpr int kClientWidth = 515;
constexpr int kClientHeight = 332;
constexpr int kHelpPanelWidth = 455;
constexpr int kHelpPanelHeight = 73;

template <typename T> T *named(T *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// Takes the colours of other palette roles for the edit's base and text, so a read-only field
// looks like a tooltip or like the window background rather than an editable box.
void setBackground(QLineEdit *edit, QPalette::ColorRole base, QPalette::ColorRole text)
{
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Base, pal.color(base));
    pal.setColor(QPalette::Text, pal.color(text));
    edit->setPalette(pal);
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &text, const QRect &r)
{
    auto *b = named(new QPushButton(text, parent), name);
    b->setGeometry(r);
    // Enter in an edit must not open a picker.
    b->setAutoDefault(false);
    return b;
}

QLabel *makeLabel(QWidget *parent, const QString &text, const QRect &r)
{
    auto *l = new QLabel(text, parent);
    l->setGeometry(r);
    return l;
}

// A flat, icon-only help button; setHelpIcon later gives both help buttons the same icon.
QToolButton *makeHelpButton(QWidget *parent, const char *name, const QRect &r)
{
    auto *b = named(new QToolButton(parent), name);
    b->setGeometry(r);
    b->setText(u"?"_s); // shown only until the main window hands over the picture
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setAutoRaise(true);
    b->setIconSize(QSize(16, 16));
    return b;
}

} // namespace

// CustomizeWindowHint with only WindowTitleHint asks for a title bar without the window's own
// minimise, maximise and close buttons.
SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(u"SettingsDialog"_s);
    setWindowTitle(u"设置"_s);
    setFixedSize(kClientWidth, kClientHeight);

    // Creation order is the order of the settings walk and so of the sections in a new settings
    // file: output mode, naming rule, capture folder, then scan mode. Keep the controls in this
    // order; the tab order below follows the dialog from top to bottom instead.
    auto *outGroup = named(new QGroupBox(u"输出"_s, this), "outputGroup");
    // Nearly the whole client area; the naming, video and scan groups and the help panel are its
    // children, placed in its coordinates.
    outGroup->setGeometry(8, 6, 499, 276);

    // Neither output button is checked at construction, unlike the scan group; the settings loader
    // decides which one is on.
    outInPlace = named(new QRadioButton(u"修改源文件"_s, outGroup), "Outck1");
    outInPlace->setGeometry(14, 24, 104, 22);
    outCopy = named(new QRadioButton(u"新建文件  路径:"_s, outGroup), "Outck2");
    outCopy->setGeometry(122, 24, 128, 22);
    // Read-only: only the browse button changes the export path, and the textChanged that follows
    // enables Apply.
    outPath = named(new QLineEdit(outGroup), "OutPath");
    outPath->setGeometry(252, 24, 196, 22);
    outPath->setReadOnly(true);
    setBackground(outPath, QPalette::ToolTipBase, QPalette::ToolTipText);
    outPathBrowse = makeButton(outGroup, "outPathBrowse", u"..."_s, QRect(454, 23, 32, 24));

    // At y 120 in the output group, so on screen it comes after the scan group even though it is
    // made first.
    auto *nameGroup = named(new QGroupBox(u"导出文件命名规则"_s, outGroup), "namingGroup");
    nameGroup->setGeometry(8, 120, 483, 86);
    makeLabel(nameGroup, u"文件夹命名:"_s, QRect(14, 26, 150, 22));
    // Starts with the default rule, so a dialog with no settings loaded shows it.
    folderRule =
        named(new QLineEdit(QString::fromUtf16(kDefaultFolderRule), nameGroup), "CityText");
    folderRule->setGeometry(170, 26, 270, 22);
    folderRuleHelp = makeHelpButton(nameGroup, "folderRuleHelp", QRect(446, 25, 24, 24));
    makeLabel(nameGroup, u"未知城市/区县/街道："_s, QRect(14, 54, 150, 22));
    defaultPlace =
        named(new QLineEdit(QString::fromUtf16(kDefaultPlaceRule), nameGroup), "MorenCity");
    defaultPlace->setGeometry(170, 54, 270, 22);
    defaultPlaceHelp = makeHelpButton(nameGroup, "defaultPlaceHelp", QRect(446, 53, 24, 24));

    auto *videoGroup = named(new QGroupBox(u"视频"_s, outGroup), "videoGroup");
    videoGroup->setGeometry(8, 214, 483, 54);
    makeLabel(videoGroup, u"截图文件存储路径:"_s, QRect(14, 24, 150, 22));
    captureFolder = named(new QLineEdit(videoGroup), "CapImagePath");
    captureFolder->setGeometry(170, 24, 270, 22);
    captureFolder->setReadOnly(true);
    setBackground(captureFolder, QPalette::ToolTipBase, QPalette::ToolTipText);
    captureFolderBrowse =
        makeButton(videoGroup, "captureFolderBrowse", u"..."_s, QRect(446, 23, 30, 24));

    auto *scanGroup = named(new QGroupBox(u"扫描方式"_s, outGroup), "scanGroup");
    scanGroup->setGeometry(8, 56, 483, 56);
    scanAll = named(new QRadioButton(u"全部"_s, scanGroup), "Scan1");
    scanAll->setGeometry(14, 24, 70, 22);
    scanToday = named(new QRadioButton(u"今天"_s, scanGroup), "Scan2");
    scanToday->setGeometry(90, 24, 70, 22);
    scanSince = named(new QRadioButton(u"指定时间"_s, scanGroup), "Scan3");
    scanSince->setGeometry(166, 24, 90, 22);
    // Read-only, in window colours; its text comes from files dropped on it.
    scanTime = named(new QLineEdit(scanGroup), "ScanTime");
    scanTime->setGeometry(262, 24, 206, 22);
    scanTime->setReadOnly(true);
    setBackground(scanTime, QPalette::Window, QPalette::WindowText);
    // Files dropped here give their creation time (see eventFilter).
    scanTime->setAcceptDrops(true);
    // The filter sees the drag and drop events before the edit does, so handleUrlDrop can take
    // them.
    scanTime->installEventFilter(this);

    // Shares the naming group's parent, so a help button's position maps onto it directly.
    helpPanel = named(new QGroupBox(outGroup), "helpPanel");
    // Only x and width last; showHelp sets y and height each time a help button is clicked.
    helpPanel->setGeometry(22, 0, kHelpPanelWidth, kHelpPanelHeight);
    helpPanel->setFlat(true);
    // The selector limits the rule to this group box; palette(window) paints it opaque over the
    // controls it is raised above.
    helpPanel->setStyleSheet(u"QGroupBox#helpPanel { border: 1px solid white;"
                             " border-radius: 6px; margin: 0px; padding: 0px;"
                             " background-color: palette(window); }"_s);
    // Hidden until a help button is clicked; a left click on its label hides it again through
    // eventFilter.
    helpPanel->hide();
    helpLabel = named(new QLabel(helpPanel), "helpLabel");
    helpLabel->setGeometry(helpPanel->rect());
    helpLabel->setMargin(6);
    helpLabel->setWordWrap(true);
    helpLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    helpLabel->installEventFilter(this);

    // Off unless the user asks: the export then writes only what it always wrote.
    exportGpx = named(new QCheckBox(u"导出视频时写出GPX航迹"_s, this), "ExportGpx");
    exportGpx->setGeometry(16, 295, 240, 22);

    // With every other button's auto-default off, Enter in the dialog goes to OK.
    okButton = makeButton(this, "okButton", u"确定"_s, QRect(263, 292, 75, 28));
    okButton->setDefault(true);
    applyButton = makeButton(this, "applyButton", u"应用"_s, QRect(344, 292, 75, 28));
    // Off until something changes; showSettings turns it off again at each opening.
    applyButton->setEnabled(false);
    cancelButton = makeButton(this, "cancelButton", u"取消"_s, QRect(425, 292, 75, 28));

    const QList<QWidget *> tabOrder = {
        outInPlace,   outCopy,          outPath,       outPathBrowse,       scanAll,
        scanToday,    scanSince,        scanTime,      folderRule,          folderRuleHelp,
        defaultPlace, defaultPlaceHelp, captureFolder, captureFolderBrowse, exportGpx,
        okButton,     applyButton,      cancelButton};
    // setTabOrder(a, b) puts b right after a, so chaining each neighbouring pair orders all 18
    // widgets with 17 calls.
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    m_outGroup = new QButtonGroup(this);
    m_outGroup->addButton(outInPlace);
    m_outGroup->addButton(outCopy);
    m_scanGroup = new QButtonGroup(this);
    m_scanGroup->addButton(scanAll);
    m_scanGroup->addButton(scanToday);
    m_scanGroup->addButton(scanSince);
    // All stays the scan mode until the settings say otherwise; values() also falls back to All
    // when neither Today nor Since is checked.
    scanAll->setChecked(true);

    // toggled covers assignments made by code (the settings loader), clicked a user's click.
    for (QRadioButton *b : {outInPlace, outCopy, scanAll, scanToday, scanSince}) {
        connect(b, &QAbstractButton::clicked, this, &SettingsDialog::enableApply);
        // In an exclusive group a switch emits toggled for the button going off as well as the one
        // going on; only the one going on counts.
        connect(b, &QAbstractButton::toggled, this, [this](bool on) {
            if (on)
                enableApply();
        });
    }
    for (QLineEdit *e : {folderRule, defaultPlace, outPath, captureFolder})
        connect(e, &QLineEdit::textChanged, this, &SettingsDialog::enableApply);
    connect(exportGpx, &QCheckBox::toggled, this, &SettingsDialog::enableApply);

    connect(applyButton, &QPushButton::clicked, this, &SettingsDialog::applySettings);
    connect(okButton, &QPushButton::clicked, this, &SettingsDialog::okClicked);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(outPathBrowse, &QPushButton::clicked, this, &SettingsDialog::browseOutPath);
    connect(captureFolderBrowse, &QPushButton::clicked, this, &SettingsDialog::browseCaptureFolder);
    // Each help button passes itself, so showHelp can place the panel above the group it belongs
    // to.
    connect(folderRuleHelp, &QToolButton::clicked, this,
            [this] { showHelp(folderRuleHelp, folderRuleHelpText()); });
    connect(defaultPlaceHelp, &QToolButton::clicked, this,
            [this] { showHelp(defaultPlaceHelp, defaultPlaceHelpText()); });
}

SettingsDialog::~SettingsDialog()
{
    // No settings file may have been set, so the pointer is tested first.
    if (m_ini)
        saveFormControls(*m_ini, this);
}

void SettingsDialog::setSettingsFile(SettingsFile *ini)
{
    m_ini = ini;
}

SettingsFile *SettingsDialog::settingsFile() const
{
    return m_ini.data();
}

void SettingsDialog::setHelpIcon(const QIcon &icon)
{
    defaultPlaceHelp->setIcon(icon);
    folderRuleHelp->setIcon(icon);
}

// Apply starts off at each opening, so values loaded before the dialog is shown do not count as
// changes. The dialog is centred on the available area of its screen, then run modally, and exec's
// result is returned.
int SettingsDialog::showSettings()
{
    applyButton->setEnabled(false);
    if (QScreen *s = screen())
        setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), s->availableGeometry()));
    return exec();
}

QString SettingsDialog::unsavedSettingsText(const QString &path, const QString &reason)
{
    // On Windows the path shows with backslashes; an empty reason adds no second line.
    QString text = u"设置文件无法写入: "_s + QDir::toNativeSeparators(path);
    if (!reason.isEmpty())
        text += u'\n' + reason;
    return text;
}

QString SettingsDialog::folderRuleHelpText()
{
    return u"四种文件夹名称分别为 日期 城市 区县  街道 二种连接符号 +(连接) /(分级)  "
           "你可以自由组合这几种名称,例如:\n\r 日期/城市+区县/区县/街道  日期/城市 "
           "城市/日期 日期/街道 日期+街道  .....等多种组合命名(不需要按顺序)"_s;
}

QString SettingsDialog::defaultPlaceHelpText()
{
    return u"当无法识别图片或视频拍摄地时默认该视频或图片的拍摄地(格式:市/区县/"
           "街道)为这个,例如:\n\r遂宁市/船山区/灵泉街道"_s;
}

// Returns the chosen folder with native separators, or an empty string on cancel; both browse
// slots leave their field unchanged when it is empty.
QString SettingsDialog::chooseFolder(const QString &title, const QString &start)
{
    QFileDialog dlg(this, title);
    dlg.setFileMode(QFileDialog::Directory);
    // Read-only also takes "New Folder", rename and delete out of the list's context menu.
    dlg.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog |
                   QFileDialog::ReadOnly);
    if (!start.isEmpty() && QFileInfo(start).isDir())
        dlg.setDirectory(start);
    // findChild returns null when no such child exists, and then nothing is hidden.
    if (auto *newFolder = dlg.findChild<QToolButton *>(u"newFolderButton"_s))
        newFolder->hide();
    if (dlg.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dlg.selectedFiles();
    return chosen.isEmpty() ? QString() : QDir::toNativeSeparators(chosen.first());
}

bool SettingsDialog::eventFilter(QObject *watched, QEvent *event)
{
    // A left-button release on the help label hides the panel and is consumed. On scanTime, an
    // event handleUrlDrop reports as handled is consumed, and its callback passes the dropped URLs
    // to dropOnScanTime; every other event goes on to QDialog.
    if (watched == helpLabel && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        helpPanel->hide();
        return true;
    }
    if (watched == scanTime &&
        handleUrlDrop(event, [this](const QList<QUrl> &urls) { dropOnScanTime(urls); }))
        return true;
    return QDialog::eventFilter(watched, event);
}

void SettingsDialog::dropOnScanTime(const QList<QUrl> &urls)
{
    // Only the first kept file counts; its creation time is written in kShootingTimeFormat. When
    // no file is kept, the field stays as it was.
    const QStringList kept = droppedMediaFiles(urls);
    if (!kept.isEmpty())
        scanTime->setText(
            fileCreationTime(kept.constFirst()).toString(QString::fromUtf16(kShootingTimeFormat)));
}

// Reads the controls as they stand, saved or not. Since is tested before Today, so it wins if both
// were ever on; the two output flags are copied as they are and may both be false.
AppSettings SettingsDialog::values() const
{
    AppSettings v;
    v.outInPlace = outInPlace->isChecked();
    v.outCopy = outCopy->isChecked();
    v.outPath = outPath->text();
    v.exportGpx = exportGpx->isChecked();
    if (scanSince->isChecked())
        v.scanMode = ScanFilter::Since;
    else if (scanToday->isChecked())
        v.scanMode = ScanFilter::Today;
    v.scanTime = scanTime->text();
    v.folderRule = folderRule->text();
    v.defaultPlace = defaultPlace->text();
    v.captureFolder = captureFolder->text();
    return v;
}

void SettingsDialog::enableApply()
{
    applyButton->setEnabled(true);
}

void SettingsDialog::applySettings()
{
    // Turned off before writing, so it stays off unless the save fails. With no settings file
    // nothing is written and Apply stays off.
    applyButton->setEnabled(false);
    if (!m_ini)
        return;
    saveFormControls(*m_ini, this);
    QString error;
    if (!m_ini->save(&error)) {
        // Not written: say so and leave "应用" for another try.
        applyButton->setEnabled(true);
        QMessageBox box(QMessageBox::Critical, u"错误"_s,
                        unsavedSettingsText(m_ini->fileName(), error), QMessageBox::Ok, this);
        // Plain text keeps a path or error that contains < or & from being read as rich text.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
}

void SettingsDialog::okClicked()
{
    // When nothing has changed since the dialog opened or was last applied, OK just accepts.
    // Otherwise it applies first, and Apply being on again afterwards means the save failed. With
    // no settings file Apply ends off, so OK still closes.
    if (applyButton->isEnabled()) {
        applySettings();
        // Not written: the dialog stays, with the user's values, for another try or cancel.
        if (applyButton->isEnabled())
            return;
    }
    accept();
}

void SettingsDialog::browseOutPath()
{
    const QString dir = chooseFolder(u"选择导出目录"_s, outPath->text());
    if (!dir.isEmpty())
        outPath->setText(dir);
}

void SettingsDialog::browseCaptureFolder()
{
    // An empty start, so the picker opens at its own default folder.
    const QString dir = chooseFolder(u"选择截图文件存储目录"_s, QString());
    if (!dir.isEmpty())
        captureFolder->setText(dir);
}

void SettingsDialog::showHelp(QToolButton *button, const QString &text)
{
    // Puts the panel's bottom edge at the clicked button's top edge. The button's y is in its
    // group and the group's y is in the output group, which is also the panel's parent. Example:
    // folderRuleHelp at y 25 in the naming group at y 120 with a 73-pixel panel gives a top of 120
    // + 25 - 73 = 72.
    const QWidget *group = button->parentWidget();
    helpLabel->setText(text);
    // 455 x 73 holds either text in most fonts; where the text needs more height, the panel
    // grows upwards instead of cutting off its last line.
    const int height = std::max(kHelpPanelHeight, helpLabel->heightForWidth(kHelpPanelWidth));
    helpPanel->setGeometry(helpPanel->x(), group->y() + button->y() - height, kHelpPanelWidth,
                           height);
    // The label is resized with the panel, so its word wrap matches the height just measured.
    helpLabel->setGeometry(helpPanel->rect());
    helpPanel->show();
    // Raised above its sibling group boxes, so none of them covers it.
    helpPanel->raise();
}
