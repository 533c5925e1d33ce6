// Demo forms of the desktop components for the screen tests. Modes:
//   trackbar POS TEXTPOS   a QTrackBar (0..100) at POS with the text " mm"
//                          inserted at TEXTPOS
// Prints "name x y w h" (screen rectangle of each control), then "ready".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Controls.h"
#include "QTrackBar.h"

namespace {

void Report(const char* name, TWinControl* control)
{
    RECT r;
    GetWindowRect(control->Handle(), &r);
    std::printf("%s %ld %ld %ld %ld\n", name, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    TApplication app;
    app.Title = "Components";
    TForm* form;
    app.CreateForm(form);
    form->BorderStyle = bsSingle;
    form->BorderIcons = biSystemMenu;
    form->Color = clWhite;
    form->SetBounds(40, 40, 0, 0);
    form->SetClientSize(400, 300);
    const char* name = nullptr;
    TWinControl* control = nullptr;
    if (std::strcmp(argv[1], "trackbar") == 0 && argc >= 4) {
        auto* bar = new QTrackBar(form);
        bar->SetParent(form);
        bar->SetBounds(20, 20, 240, 70);
        bar->Max = 100;
        bar->SetPosition(std::atoi(argv[2]));
        TFont font;
        font.Name = "Arial";
        font.Height = -13;
        font.Color = clBlack;
        bar->SetFont(font);
        bar->SetFTopTxt(4);
        bar->SetFQText(" mm");
        bar->SetFQTextPos(std::atoi(argv[3]));
        name = "trackbar";
        control = bar;
    } else {
        return 2;
    }
    form->Show();
    app.ProcessMessages();
    Report(name, control);
    std::printf("ready\n");
    std::fflush(stdout);
    app.Run();
    return 0;
}
