// Opens an owner-drawn test menu (drawn by CMenu) at the given screen point:
// an "&&x" item, a separator, a checked item, one with a shortcut and a
// disabled checked one. Prints "ready" before the menu opens and the
// chosen item's caption after it closes.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "CMenu.h"
#include "Controls.h"

int main(int argc, char** argv)
{
    const int x = argc > 2 ? std::atoi(argv[1]) : 100;
    const int y = argc > 2 ? std::atoi(argv[2]) : 100;
    TApplication app;
    TPopupMenu menu(nullptr);
    menu.OwnerDraw = true;
    const struct {
        const char* caption;
        bool checked, enabled;
        TShortCut shortcut;
    } specs[] = {
        {"&&x", false, true, 0},
        {"-", false, true, 0},
        {"Checked", true, true, 0},
        {"Save", false, true, static_cast<TShortCut>(scCtrl | 'S')},
        {"Gray", true, false, 0},
    };
    for (const auto& s : specs) {
        auto* item = new TMenuItem(nullptr);
        item->Caption = s.caption;
        item->Checked = s.checked;
        item->Enabled = s.enabled;
        item->ShortCut = s.shortcut;
        item->OnClick = [](TObject* sender) {
            std::printf("chosen %s\n", static_cast<TMenuItem*>(sender)->Caption.c_str());
            std::fflush(stdout);
        };
        menu.Items()->Add(item);
    }
    TFont font;
    font.Name = "Arial";
    font.Height = -12;
    font.Charset = 1;
    CMenu drawer(&menu, &font);
    std::printf("ready\n");
    std::fflush(stdout);
    menu.Popup(x, y);
    std::printf("closed\n");
    return 0;
}
