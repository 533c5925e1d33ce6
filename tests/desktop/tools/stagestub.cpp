// Stand-in for the programs the Installer carries but that are not built
// here (the HTTP server, the manager, the uninstaller, the Launcher until it
// exists): it records its start by appending its path and command line to
// the file named by TVQ_STUB_LOG, then ends.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const char* log = std::getenv("TVQ_STUB_LOG");
    if (log == nullptr || *log == '\0')
        return 0;
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (std::FILE* f = std::fopen(log, "ab")) {
        std::fprintf(f, "%s|%s\n", self, GetCommandLineA());
        std::fclose(f);
    }
    return 0;
}
