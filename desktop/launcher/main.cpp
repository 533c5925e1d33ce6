// The Launcher: starts and stops the editor's HTTP server and manager.
#include <windows.h>

#include "LauncherForm.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    TApplication app;
    app.Title = "Launcher";
    try {
        app.Initialize();
        app.CreateForm(Form1);
        app.Run();
    } catch (const std::exception& e) {
        app.ShowException(e);
    }
    return 0;
}
