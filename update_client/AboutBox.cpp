/*
 * Shows a fixed-size dialog with the application's version, a rights line, contact details, a
 * description and a button that checks for updates. The constructor places every widget at fixed
 * pixel positions inside a 451 by 331 client area. setUpdateServer fills the contact labels and
 * keeps the server, which checkForUpdate later uses to build the update document's address.
 * showEvent refreshes the version and the year from the injected clock on each showing and centres
 * the window. checkForUpdate blocks while it fetches the update information.
 */
#include "update_client/AboutBox.h"

#include "common/UpdateInfo.h"
#include "common/Version.h"
#include "common/widgets/MessageBox.h"
#include "update_client/UpdateLaunch.h"

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

using namespace Qt::Literals::StringLiterals;

namespace {

// All child geometries below are absolute pixels within this size, so changing it means moving
// them too.
constexpr int kClientWidth = 451;
constexpr int kClientHeight = 331;

// The publisher named in the rights line.
constexpr auto kPublisher = u"ZOR-FILE";

const QString kDescription =
    u"ZORFILE 帮助航拍爱好者整理飞行器拍下的照片(.JPG)和视频(.MOV/.MP4)。\n"
    "它读出每个文件的拍摄时间和GPS位置, 通过地图服务把位置变成城市、区县和街道, "
    "在可排序的列表里列出全部文件, 并按你写的规则把文件连同视频的飞行记录(.SRT)"
    "导出到以日期和地点命名的文件夹里。\n"
    "照片可以直接预览; 视频播放时画面上显示每一秒的飞行数据(时间、离起飞点的距离、地点), "
    "当前画面还可以存成带拍摄时间和位置的照片。\n"
    "地名查过一次就记在本机, 同一地点不再重复查询。"_s;

} // namespace

// The clock is held by reference, so it must outlive the dialog. Its time supplies the year in the
// rights line.
AboutBox::AboutBox(QWidget *parent, Clock &clock) : QDialog(parent), m_clock(clock)
{
    setObjectName(u"AboutBox"_s);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(u"关于ZORFILE"_s);
    setFixedSize(kClientWidth, kClientHeight);

    versionLabel = new QLabel(this);
    versionLabel->setObjectName(u"versionLabel"_s);
    versionLabel->setGeometry(8, 0, kClientWidth - 16, 21);
    rightsLabel = new QLabel(this);
    rightsLabel->setObjectName(u"rightsLabel"_s);
    rightsLabel->setGeometry(8, 21, kClientWidth - 16, 21);

    contactGroup = new QGroupBox(u"联系我们   "_s, this);
    contactGroup->setObjectName(u"contactGroup"_s);
    contactGroup->setGeometry(0, 48, kClientWidth, 81);
    QPalette blue = palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    // The labels are children of the group box, so their positions are relative to it.
    auto makeContactLabel = [&](const char *name, int top) {
        auto *label = new QLabel(contactGroup);
        label->setObjectName(QString::fromLatin1(name));
        label->setGeometry(16, top, kClientWidth - 32, 20);
        label->setPalette(blue);
        // The address and number are for copying.
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setTextFormat(Qt::PlainText);
        return label;
    };
    homePageLabel = makeContactLabel("homePageLabel", 24);
    contactLabel = makeContactLabel("contactLabel", 50);

    descriptionCaption = new QLabel(u"软件介绍:"_s, this);
    descriptionCaption->setObjectName(u"descriptionCaption"_s);
    descriptionCaption->setGeometry(8, 135, kClientWidth - 16, 17);
    description = new QPlainTextEdit(kDescription, this);
    description->setObjectName(u"description"_s);
    description->setGeometry(0, 154, kClientWidth, 119);
    description->setReadOnly(true);
    description->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto *bevel = new QFrame(this);
    bevel->setObjectName(u"bevel"_s);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(0, 279, kClientWidth, 2);

    checkButton = new QPushButton(u"检查升级"_s, this);
    checkButton->setObjectName(u"checkButton"_s);
    checkButton->setGeometry(264, 296, 75, 25);
    // With auto-default off on both buttons, pressing Enter neither starts a check nor closes the
    // box.
    checkButton->setAutoDefault(false);
    closeButton = new QPushButton(u"关闭"_s, this);
    closeButton->setObjectName(u"closeButton"_s);
    closeButton->setGeometry(368, 296, 75, 25);
    closeButton->setAutoDefault(false);
    connect(checkButton, &QPushButton::clicked, this, &AboutBox::checkForUpdate);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

    // Gives the contact labels the default server's text until a caller sets another server.
    setUpdateServer(UpdateServer{});
}

void AboutBox::setUpdateServer(const UpdateServer &server)
{
    m_server = server;
    homePageLabel->setText(u"主  页:   "_s + server.homePage);
    contactLabel->setText(u"微信/QQ:"_s + server.contactNumber);
}

void AboutBox::showEvent(QShowEvent *event)
{
    // Set on every showing, so the year follows the clock rather than the time the dialog was
    // built.
    versionLabel->setText(u"版本: "_s + getAppVersion());
    rightsLabel->setText(u"版权所有 © "_s + QString::fromUtf16(kPublisher) + u' ' +
                         QString::number(m_clock.now().date().year()));
    // Base handling first; then the frame, title bar included, is centred on the screen's area
    // left free by task bars. Without a screen, the position is left alone.
    QDialog::showEvent(event);
    if (const QScreen *screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void AboutBox::checkForUpdate()
{
    std::optional<UpdateInfo> info;
    {
        // The box waits for the server here, as the check is meant to be immediate.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // An empty base address falls back to the default server's.
        const QString base = m_server.baseUrl.isEmpty() ? UpdateServer{}.baseUrl : m_server.baseUrl;
        info = getUpdateInfo(base + QString::fromUtf16(kUpdateDocumentName), m_limits);
        QApplication::restoreOverrideCursor();
    }
    if (!info) {
        showMsg(u"无法获取版本信息,请检查你的网络是否通畅.."_s, kMsgError);
        return;
    }
    // Compared as strings for inequality: any version other than this build's is offered as new.
    if (info->version.version != getAppVersion()) {
        if (showMsg(u"发现新的版本:"_s + info->version.version + u" 是否立即更新"_s, kMsgConfirm))
            startUpdateAndExit();
        return;
    }
    showMsg(u"已是最新版本了"_s, kMsgInfo);
}
