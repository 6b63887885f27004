#include "update_client/UpdateLaunch.h"

#include "common/AppPaths.h"
#include "common/ProgramStart.h"
#include "common/widgets/MessageBox.h"

using namespace Qt::Literals::StringLiterals;

namespace {

ProgramStarter &starter()
{
    static ProgramStarter s;
    return s;
}

} // namespace

QString packageManagerText(const QString &version)
{
    const QString found = version.isEmpty() ? QString() : u"发现新的版本:"_s + version + u"#"_s;
    return found + u"本机的ZOR-FILE由软件包管理器安装,请通过软件包管理器更新(例如: apt upgrade)."_s;
}

void startUpdateAndExit()
{
    // Update would replace files that belong to the package manager, or fail to.
    if (AppPaths::isInstalledCopy()) {
        showMsg(packageManagerText(QString()), kMsgInfo);
        return;
    }
    const QString name = u"Update.exe"_s;
    if (starter())
        starter()(name);
    else
        startProgramAndExit(name);
}

void setProgramStarter(ProgramStarter s)
{
    starter() = std::move(s);
}
