/*
 * Starts "Update.exe" through a starter kept in a function-local static; an empty starter falls
 * back to startProgramAndExit.
 */
#include "update_client/UpdateLaunch.h"

#include "common/ProgramStart.h"

using namespace Qt::Literals::StringLiterals;

namespace {

ProgramStarter &starter()
{
    static ProgramStarter s;
    return s;
}

} // namespace

void startUpdateAndExit()
{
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
