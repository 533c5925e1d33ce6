// The Installer with test seams, for the wine tests:
//   installerseam [hklm-refused] [slow] [dest=HEX]
// hklm-refused: creating a key under HKEY_LOCAL_MACHINE fails as without
// administrator rights; slow: every unpacked entry takes 150 ms more;
// dest=HEX: the destination text, given in the "FEFF" hex form, as the edit
// hands typed text over (in the ANSI code page).
#include <cstring>

#include "InstallerSupport.h"
#include "InstallerThread.h"
#include "MainForm.h"
#include "QUnicode.h"

namespace {

LONG RefuseLocalMachine(HKEY root, const char* path, HKEY* key)
{
    if (root == HKEY_LOCAL_MACHINE)
        return ERROR_ACCESS_DENIED;
    return RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key, nullptr);
}

void SlowEntry()
{
    Sleep(150);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* dest = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "hklm-refused") == 0)
            RegistryCreateKey = &RefuseLocalMachine;
        if (std::strcmp(argv[i], "slow") == 0)
            InstallerEntryHook = &SlowEntry;
        if (std::strncmp(argv[i], "dest=", 5) == 0)
            dest = argv[i] + 5;
    }
    TApplication app;
    app.Title = "TVQ Editor Installer";
    try {
        app.CreateForm(MainForm);
        if (dest != nullptr)
            MainForm->DestPathED->SetText(QUnicode(dest).ToAnsiString());
        app.Run();
    } catch (const std::exception& e) {
        app.ShowException(e);
    }
    return 0;
}
