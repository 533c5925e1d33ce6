// The Installer program: the wizard form in the application's message loop.
#include "MainForm.h"

int main()
{
    TApplication app;
    app.Title = "TVQ Editor Installer";
    try {
        app.Initialize();
        app.CreateForm(MainForm);
        app.Run();
    } catch (const std::exception& e) {
        app.ShowException(e);
    }
    return 0;
}
