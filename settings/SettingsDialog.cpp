#include "settings/SettingsDialog.h"

#include "settings/SettingsFile.h"

#include <QButtonGroup>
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
#include <QSettings>
#include <QStyle>
#include <QToolButton>

namespace {

constexpr int kClientWidth = 515;
constexpr int kClientHeight = 332;

template <typename T> T *named(T *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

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

QToolButton *makeHelpButton(QWidget *parent, const char *name, const QRect &r)
{
    auto *b = named(new QToolButton(parent), name);
    b->setGeometry(r);
    b->setText(QStringLiteral("?")); // shown only until the main window hands over the picture
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setAutoRaise(true);
    b->setIconSize(QSize(16, 16));
    return b;
}

} // namespace

SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("设置"));
    setFixedSize(kClientWidth, kClientHeight);

    // Creation order is the order of the settings walk: keep the controls in this order.
    auto *outGroup = named(new QGroupBox(QStringLiteral("输出"), this), "GroupBox1");
    outGroup->setGeometry(8, 6, 499, 276);

    Outck1 = named(new QRadioButton(QStringLiteral("修改源文件"), outGroup), "Outck1");
    Outck1->setGeometry(14, 24, 104, 22);
    Outck2 = named(new QRadioButton(QStringLiteral("新建文件  路径:"), outGroup), "Outck2");
    Outck2->setGeometry(122, 24, 128, 22);
    OutPath = named(new QLineEdit(outGroup), "OutPath");
    OutPath->setGeometry(252, 24, 196, 22);
    OutPath->setReadOnly(true);
    setBackground(OutPath, QPalette::ToolTipBase, QPalette::ToolTipText);
    Button3 = makeButton(outGroup, "Button3", QStringLiteral("..."), QRect(454, 23, 32, 24));

    auto *scanGroup = named(new QGroupBox(QStringLiteral("扫描方式"), outGroup), "GroupBox2");
    scanGroup->setGeometry(8, 56, 483, 56);
    Scan1 = named(new QRadioButton(QStringLiteral("全部"), scanGroup), "Scan1");
    Scan1->setGeometry(14, 24, 70, 22);
    Scan2 = named(new QRadioButton(QStringLiteral("今天"), scanGroup), "Scan2");
    Scan2->setGeometry(90, 24, 70, 22);
    Scan3 = named(new QRadioButton(QStringLiteral("指定时间"), scanGroup), "Scan3");
    Scan3->setGeometry(166, 24, 90, 22);
    ScanTime = named(new QLineEdit(scanGroup), "ScanTime");
    ScanTime->setGeometry(262, 24, 206, 22);
    ScanTime->setReadOnly(true);
    setBackground(ScanTime, QPalette::Window, QPalette::WindowText);
    // The drop itself is handled by the main window's event filter.
    ScanTime->setAcceptDrops(true);

    auto *nameGroup =
        named(new QGroupBox(QStringLiteral("导出文件命名规则"), outGroup), "GroupBox3");
    nameGroup->setGeometry(8, 120, 483, 86);
    makeLabel(nameGroup, QStringLiteral("文件夹命名:"), QRect(14, 26, 150, 22));
    CityText = named(new QLineEdit(QStringLiteral("日期/街道"), nameGroup), "CityText");
    CityText->setGeometry(170, 26, 270, 22);
    RzToolButton2 = makeHelpButton(nameGroup, "RzToolButton2", QRect(446, 25, 24, 24));
    makeLabel(nameGroup, QStringLiteral("未知城市/区县/街道："), QRect(14, 54, 150, 22));
    MorenCity =
        named(new QLineEdit(QStringLiteral("遂宁市/船山区/灵泉街道"), nameGroup), "MorenCity");
    MorenCity->setGeometry(170, 54, 270, 22);
    RzToolButton1 = makeHelpButton(nameGroup, "RzToolButton1", QRect(446, 53, 24, 24));

    auto *videoGroup = named(new QGroupBox(QStringLiteral("视频"), outGroup), "GroupBox4");
    videoGroup->setGeometry(8, 214, 483, 54);
    makeLabel(videoGroup, QStringLiteral("截图文件存储路径:"), QRect(14, 24, 150, 22));
    CapImagePath = named(new QLineEdit(videoGroup), "CapImagePath");
    CapImagePath->setGeometry(170, 24, 270, 22);
    CapImagePath->setReadOnly(true);
    setBackground(CapImagePath, QPalette::ToolTipBase, QPalette::ToolTipText);
    Button1 = makeButton(videoGroup, "Button1", QStringLiteral("..."), QRect(446, 23, 30, 24));

    // Shares the naming group's parent, so a help button's position maps onto it directly.
    HelpGroup = named(new QGroupBox(outGroup), "HelpGroup");
    HelpGroup->setGeometry(22, 0, 455, 73);
    HelpGroup->setFlat(true);
    HelpGroup->setStyleSheet(QStringLiteral("QGroupBox#HelpGroup { border: 1px solid white;"
                                            " border-radius: 6px; margin: 0px; padding: 0px;"
                                            " background-color: palette(window); }"));
    HelpGroup->hide();
    HelpLabel = named(new QLabel(HelpGroup), "HelpLabel");
    HelpLabel->setGeometry(HelpGroup->rect());
    HelpLabel->setMargin(6);
    HelpLabel->setWordWrap(true);
    HelpLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    HelpLabel->installEventFilter(this);

    btnsure = makeButton(this, "btnsure", QStringLiteral("确定"), QRect(263, 292, 75, 28));
    btnsure->setDefault(true);
    btnyy = makeButton(this, "btnyy", QStringLiteral("应用"), QRect(344, 292, 75, 28));
    btnyy->setEnabled(false);
    btncancle = makeButton(this, "btncancle", QStringLiteral("取消"), QRect(425, 292, 75, 28));

    m_outGroup = new QButtonGroup(this);
    m_outGroup->addButton(Outck1);
    m_outGroup->addButton(Outck2);
    m_scanGroup = new QButtonGroup(this);
    m_scanGroup->addButton(Scan1);
    m_scanGroup->addButton(Scan2);
    m_scanGroup->addButton(Scan3);
    Scan1->setChecked(true);

    // toggled covers assignments made by code (the settings loader), clicked a user's click.
    for (QRadioButton *b : {Outck1, Outck2, Scan1, Scan2, Scan3}) {
        connect(b, &QAbstractButton::clicked, this, &SettingsDialog::enableApply);
        connect(b, &QAbstractButton::toggled, this, [this](bool on) {
            if (on)
                enableApply();
        });
    }
    for (QLineEdit *e : {CityText, MorenCity, OutPath, CapImagePath})
        connect(e, &QLineEdit::textChanged, this, &SettingsDialog::enableApply);

    connect(btnyy, &QPushButton::clicked, this, &SettingsDialog::applySettings);
    connect(btnsure, &QPushButton::clicked, this, &SettingsDialog::okClicked);
    connect(btncancle, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button3, &QPushButton::clicked, this, &SettingsDialog::browseOutPath);
    connect(Button1, &QPushButton::clicked, this, &SettingsDialog::browseCapImagePath);
    connect(RzToolButton2, &QToolButton::clicked, this,
            [this] { showHelp(RzToolButton2, cityTextHelp()); });
    connect(RzToolButton1, &QToolButton::clicked, this,
            [this] { showHelp(RzToolButton1, morenCityHelp()); });
}

SettingsDialog::~SettingsDialog()
{
    if (m_ini)
        SaveFormControls(*m_ini, this);
}

void SettingsDialog::setSettingsFile(QSettings *ini)
{
    m_ini = ini;
}

QSettings *SettingsDialog::settingsFile() const
{
    return m_ini.data();
}

void SettingsDialog::setHelpIcon(const QIcon &icon)
{
    RzToolButton1->setIcon(icon);
    RzToolButton2->setIcon(icon);
}

int SettingsDialog::showSettings()
{
    btnyy->setEnabled(false);
    if (QScreen *s = screen())
        setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), s->availableGeometry()));
    return exec();
}

QString SettingsDialog::cityTextHelp()
{
    return QStringLiteral("四种文件夹名称分别为 日期 城市 区县  街道 二种连接符号 +(连接) /(分级)  "
                          "你可以自由组合这几种名称,例如:\n\r 日期/城市+区县/区县/街道  日期/城市 "
                          "城市/日期 日期/街道 日期+街道  .....等多种组合命名(不需要按顺序)");
}

QString SettingsDialog::morenCityHelp()
{
    return QStringLiteral("当无法识别图片或视频拍摄地时默认该视频或图片的拍摄地(格式:市/区县/"
                          "街道)为这个,例如:\n\r遂宁市/船山区/灵泉街道");
}

QString SettingsDialog::chooseFolder(const QString &title, const QString &start)
{
    QFileDialog dlg(this, title);
    dlg.setFileMode(QFileDialog::Directory);
    // Read-only also takes "New Folder", rename and delete out of the list's context menu.
    dlg.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog |
                   QFileDialog::ReadOnly);
    if (!start.isEmpty() && QFileInfo(start).isDir())
        dlg.setDirectory(start);
    if (auto *newFolder = dlg.findChild<QToolButton *>(QStringLiteral("newFolderButton")))
        newFolder->hide();
    if (dlg.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dlg.selectedFiles();
    return chosen.isEmpty() ? QString() : QDir::toNativeSeparators(chosen.first());
}

bool SettingsDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == HelpLabel && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        HelpGroup->hide();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void SettingsDialog::enableApply()
{
    btnyy->setEnabled(true);
}

void SettingsDialog::applySettings()
{
    btnyy->setEnabled(false);
    if (!m_ini)
        return;
    SaveFormControls(*m_ini, this);
    m_ini->sync();
    if (m_ini->status() != QSettings::NoError) {
        // Not written: say so and leave "应用" for another try.
        btnyy->setEnabled(true);
        QMessageBox::critical(this, QStringLiteral("错误"),
                              QStringLiteral("设置文件无法写入: ") +
                                  QDir::toNativeSeparators(m_ini->fileName()));
    }
}

void SettingsDialog::okClicked()
{
    if (btnyy->isEnabled()) {
        applySettings();
        // Not written: the dialog stays, with the user's values, for another try or cancel.
        if (btnyy->isEnabled())
            return;
    }
    accept();
}

void SettingsDialog::browseOutPath()
{
    const QString dir = chooseFolder(QStringLiteral("选择导出目录"), OutPath->text());
    if (!dir.isEmpty())
        OutPath->setText(dir);
}

void SettingsDialog::browseCapImagePath()
{
    const QString dir = chooseFolder(QStringLiteral("选择截图文件存储目录"), QString());
    if (!dir.isEmpty())
        CapImagePath->setText(dir);
}

void SettingsDialog::showHelp(QToolButton *button, const QString &text)
{
    const QWidget *group = button->parentWidget();
    HelpGroup->move(HelpGroup->x(), group->y() + button->y() - HelpGroup->height());
    HelpLabel->setText(text);
    HelpGroup->show();
    HelpGroup->raise();
}
