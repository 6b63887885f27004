// Test helper: the sibling that startProgramAndExit starts. Writes its working folder to the
// file named by ZOR_START_MARKER, atomically, so the test sees all of it or nothing.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main()
{
    const char *marker = std::getenv("ZOR_START_MARKER");
    if (!marker)
        return 1;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return 1;
    const std::string tmp = std::string(marker) + ".tmp";
    std::FILE *f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return 1;
    std::fputs(cwd, f);
    std::fclose(f);
    return std::rename(tmp.c_str(), marker) == 0 ? 0 : 1;
}
