// zorfile track: the flight tracks of clips, once the program writes them.

#include "cli/Cli.h"
#include "cli/CliSupport.h"
#include "cli/Commands_p.h"

using namespace Qt::Literals::StringLiterals;

namespace cli {

int runTrack(const QStringList &)
{
    Output out(false);
    out.error(u"zorfile track: 本版本还不能写出航迹文件(GPX/KML)."_s);
    return kExitUsage;
}

} // namespace cli
