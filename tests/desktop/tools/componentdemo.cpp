// Demo forms of the desktop components for the screen tests. Modes:
//   trackbar POS TEXTPOS   a QTrackBar (0..100) at POS with the text " mm"
//                          inserted at TEXTPOS
//   listview               a QUListView loaded from its form ("loaded") and
//                          one made in code and never loaded ("plain"), each
//                          with a hex and an ANSI column; the loaded one has
//                          check boxes, an item with overlay 0, a checked
//                          and a selected item (reports "itemN" label rects
//                          and "boundsN" of the loaded view, "head" the
//                          header's first item)
//   richedit OPTION...     a QURichEdit (Arial -24, box detection on) that
//                          prints "finished HEXTEXT left top right bottom"
//                          per reported edit; options: enter (QEnterEvent),
//                          sep (QCharSeparation), red (red text), max=N
//                          (TxtMaxHeight), text=HEX (USetText at start);
//                          reports "client" (its client area), "other" (a
//                          button to move the focus to) and
//                          "roundtrip HEX" (UGetText after the start text)
// Prints "name x y w h" (screen rectangle of each control), then "ready".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <commctrl.h>

#include "Controls.h"
#include "QTrackBar.h"
#include "QUListView.h"
#include "QURichEdit.h"

namespace {

void Report(const char* name, TWinControl* control)
{
    RECT r;
    GetWindowRect(control->Handle(), &r);
    std::printf("%s %ld %ld %ld %ld\n", name, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void ReportRect(const std::string& name, HWND window, RECT r)
{
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
    std::printf("%s %ld %ld %ld %ld\n", name.c_str(), r.left, r.top, r.right - r.left, r.bottom - r.top);
}

QUListView* MakeListView(TForm* form, TComponent* owner, int top)
{
    auto* lv = new QUListView(owner);
    lv->SetParent(form);
    lv->SetBounds(20, top, 300, 120);
    lv->Font().Name = "Arial";
    lv->Font().Height = -12;
    lv->Font().Color = clBlack;
    TFont tab;
    tab.Name = "Arial";
    tab.Height = -12;
    tab.Color = clBlack;
    lv->SetTabFont(tab);
    lv->AddColumn("FEFF0418043C044F", 120);  // Cyrillic "Imya"
    lv->AddColumn("Value", 100);
    const char* captions[] = {"FEFF0041006C007000680061", "Silver", "Checked", "Sel"};
    for (const char* c : captions) {
        TListItem* item = lv->AddItem(c);
        item->SubItems.Add("FEFF00310032");
    }
    return lv;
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
    } else if (std::strcmp(argv[1], "listview") == 0) {
        form->SetClientSize(400, 340);
        QUListView* loaded = MakeListView(form, form, 20);
        loaded->Checkboxes = true;
        loaded->HideSelection = false;
        loaded->Item(1)->OverlayIndex = 0;
        loaded->Item(2)->SetChecked(true);
        loaded->Item(3)->SetSelected(true);
        static QUListView* plain = MakeListView(form, nullptr, 180);
        form->Show();
        form->LoadedTree();
        app.ProcessMessages();
        Report("loaded", loaded);
        Report("plain", plain);
        for (int i = 0; i < loaded->ItemCount(); ++i) {
            RECT label{LVIR_LABEL, 0, 0, 0};
            SendMessageW(loaded->Handle(), LVM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&label));
            ReportRect("item" + std::to_string(i), loaded->Handle(), label);
            RECT bounds{LVIR_BOUNDS, 0, 0, 0};
            SendMessageW(loaded->Handle(), LVM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&bounds));
            ReportRect("bounds" + std::to_string(i), loaded->Handle(), bounds);
        }
        RECT plainLabel{LVIR_LABEL, 0, 0, 0};
        SendMessageW(plain->Handle(), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&plainLabel));
        ReportRect("plainitem0", plain->Handle(), plainLabel);
        for (QUListView* lv : {loaded, plain}) {
            HWND header = reinterpret_cast<HWND>(SendMessageW(lv->Handle(), LVM_GETHEADER, 0, 0));
            RECT head{};
            SendMessageW(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&head));
            ReportRect(lv == loaded ? "head" : "plainhead", header, head);
            SendMessageW(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&head));
            ReportRect(lv == loaded ? "head1" : "plainhead1", header, head);
        }
        std::printf("ready\n");
        std::fflush(stdout);
        app.Run();
        return 0;
    } else if (std::strcmp(argv[1], "richedit") == 0) {
        auto* edit = new QURichEdit(form);
        edit->SetParent(form);
        edit->SetBounds(20, 20, 360, 80);
        edit->QEditFinishedEvent = true;
        edit->QKeyPressEvent = true;
        edit->QBoundaryRect().TxtDetectWidth = true;
        AnsiString start;
        for (int i = 2; i < argc; ++i) {
            const std::string o = argv[i];
            if (o == "enter")
                edit->QEnterEvent = true;
            else if (o == "sep")
                edit->QCharSeparation = true;
            else if (o.rfind("max=", 0) == 0)
                edit->QBoundaryRect().TxtMaxHeight = std::atoi(o.c_str() + 4);
            else if (o.rfind("text=", 0) == 0)
                start = o.substr(5);
        }
        auto* other = new TButton(form);
        other->SetParent(form);
        other->SetBounds(20, 200, 100, 30);
        other->SetCaption("Other");
        edit->OnEditFinished = [](TObject*, TMessage&, QUnicode& text, RECT& box) {
            std::printf("finished %s %ld %ld %ld %ld\n", text.ToHexString().c_str(), box.left, box.top, box.right,
                        box.bottom);
            std::fflush(stdout);
        };
        form->Show();
        form->LoadedTree();
        TFont font;
        font.Name = "Arial";
        font.Height = -24;
        font.Color = clBlack;
        edit->SetFont(font);
        edit->QBoundaryRect().SetTxtDetectHeight(true);
        for (int i = 2; i < argc; ++i)
            if (std::strcmp(argv[i], "red") == 0)
                edit->SetTextColor(clRed);
        if (!start.empty()) {
            edit->USetText(QUnicode(start));
            std::printf("roundtrip %s\n", edit->UGetText().ToHexString().c_str());
        }
        edit->SetFocus();
        app.ProcessMessages();
        RECT client;
        GetClientRect(edit->Handle(), &client);
        ReportRect("client", edit->Handle(), client);
        Report("other", other);
        std::printf("ready\n");
        std::fflush(stdout);
        app.Run();
        return 0;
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
