// Demo form of the Unicode controls for the screen tests. It prints, one
// per line on standard output: the control names with their client
// rectangles in screen coordinates and text extents, and every click.
//   desktopdemo [title] [composition]
//   desktopdemo translate FOLDER FILE   loads a language file and prints
//                                       "loaded N" (N: units, -1 rejected);
//                                       with "export", writes its table
//   desktopdemo fonts                   the font and keyboard-layout boxes
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "QUButtons.h"
#include "QUComboBoxes.h"
#include "QUFormCaption.h"
#include "QULabel.h"
#include "QULangTranslate.h"

namespace {

// Set by the "composition" argument. ForcedComposition is then installed as
// QUFormCaption::CompositionEnabled, so the caption's check returns true whatever the system
// reports.
bool g_composition = false;
bool ForcedComposition()
{
    return g_composition;
}

// Differs from TForm only in the class name it reports.
class TDemoForm : public TForm {
public:
    using TForm::TForm;
    AnsiString ClassName() const override { return "TDemoForm"; }
};

// Prints the client origin in screen coordinates, the control's width and height, and a text
// extent, which stays 0 0 when the caller passes none.
void Report(const char* name, TControl* c, int extentWidth = 0, int extentHeight = 0)
{
    POINT p = c->ClientToScreen(POINT{0, 0});
    std::printf("%s %ld %ld %d %d %d %d\n", name, p.x, p.y, c->Width(), c->Height(), extentWidth, extentHeight);
}

}  // namespace

// Loads the named language file from folder, matching "*.txt", and prints its loaded length. With
// exportList it also writes the manual list for the loaded file's index. No form is created here.
int Translate(const char* folder, const char* file, bool exportList)
{
    TApplication app;
    app.Title = "Translator";
    QULangTranslate tr(nullptr);
    tr.SetLocFilesPath(folder);
    tr.SetLocFilesWildCard("*.txt");
    tr.SetLocFileName(file);
    tr.Execute();
    std::printf("loaded %d\n", tr.LoadedLength());
    if (exportList)
        tr.SaveManualListToFile(tr.LocFileIndex());
    return 0;
}

int Fonts()
{
    TApplication app;
    app.Title = "Fonts";
    TDemoForm* form;
    app.CreateForm(form);
    form->BorderStyle = bsSingle;
    form->Color = clWhite;
    form->SetBounds(20, 20, 0, 0);
    form->SetClientSize(400, 560);
    auto* fonts = new QUFontComboBox1(form);
    fonts->SetParent(form);
    fonts->SetBounds(10, 10, 300, 24);
    fonts->SepIndex = 0;
    fonts->SepIndex2 = -1;
    auto* layouts = new QKeyboardLayouts(form);
    layouts->SetBounds(10, 500, 300, 24);
    form->Show();
    fonts->SetItemIndex(0);
    // ItemIndex is printed after setting a name with no match, to show whether the selection made
    // just before is kept.
    fonts->SetTxt("No such font");
    std::printf("kept %d\n", fonts->ItemIndex());
    std::printf("items %d truetype %d\n", fonts->Items().Count(), fonts->TrueTypeNames().Count());
    // At most the first 15 fonts are listed, each flagged 1 when it is also in TrueTypeNames.
    for (int i = 0; i < fonts->Items().Count() && i < 15; ++i)
        std::printf("font %d %d %s\n", i, fonts->TrueTypeNames().IndexOf(fonts->Items().Strings(i)) >= 0 ? 1 : 0,
                    fonts->Items().Strings(i).c_str());
    std::printf("layouts %d\n", layouts->Items().Count());
    for (int i = 0; i < layouts->Items().Count(); ++i)
        std::printf("layout %s\n", layouts->Items().Strings(i).c_str());
    std::printf("current %s selected %d\n", layouts->GetCurrentLayout().c_str(), layouts->ItemIndex());
    // The list is dropped down and messages are processed first, so its window is shown and placed
    // before its rectangle is read.
    SendMessageW(fonts->Handle(), CB_SHOWDROPDOWN, TRUE, 0);
    app.ProcessMessages();
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(fonts->Handle(), &info);
    RECT list;
    GetWindowRect(info.hwndList, &list);
    POINT client{0, 0};
    ClientToScreen(info.hwndList, &client);
    const int itemHeight = static_cast<int>(SendMessageW(fonts->Handle(), CB_GETITEMHEIGHT, 0, 0));
    // Prints the list's client origin on screen, its window size and the combo's item height.
    std::printf("list %ld %ld %ld %ld %d\n", client.x, client.y, list.right - list.left, list.bottom - list.top,
                itemHeight);
    std::printf("ready\n");
    std::fflush(stdout);
    app.Run();
    return 0;
}

int main(int argc, char** argv)
{
    // "translate" needs FOLDER and FILE. With fewer arguments the word falls through and becomes
    // the window title like any other first argument.
    if (argc > 3 && std::strcmp(argv[1], "translate") == 0)
        return Translate(argv[2], argv[3], argc > 4 && std::strcmp(argv[4], "export") == 0);
    if (argc > 1 && std::strcmp(argv[1], "fonts") == 0)
        return Fonts();
    // The two adjacent literals join into one hex-form caption, used when no title is given.
    const char* title = argc > 1 ? argv[1] : "FEFF0044006500" "6D006F";
    if (argc > 2 && std::strcmp(argv[2], "composition") == 0) {
        // The hook is installed before the application or any form exists.
        g_composition = true;
        QUFormCaption::CompositionEnabled = &ForcedComposition;
    }
    TApplication app;
    app.Title = "Demo";
    TDemoForm* form;
    app.CreateForm(form);
    form->BorderStyle = bsSingle;
    form->BorderIcons = biSystemMenu | biMinimize;
    form->Color = clWhite;
    form->Font().Name = "Arial";
    form->Font().Height = -13;
    form->SetBounds(20, 20, 0, 0);
    form->SetClientSize(560, 420);

    TFont font;
    font.Name = "Arial";
    font.Height = -16;
    font.Color = clBlack;

    struct LabelSpec {
        const char* name;
        const char* caption;
        TQULabelAlgin algin;
        int x, y, w;
    };
    // The captions mix plain ANSI, hex-form text and a single byte, and the "wide" caption is
    // wider than its 60-pixel label.
    const LabelSpec specs[] = {
        {"left", "Ink", qulLeft, 10, 10, 200},
        {"centre", "Ink", qulCenter, 10, 40, 200},
        {"right", "Ink", qulRight, 10, 70, 200},
        {"wide", "Ink and a text wider than its label", qulRight, 10, 100, 60},
        {"ansi", "Caption", qulLeft, 250, 10, 120},
        {"hex", "FEFF00430061007000740069006F006E", qulLeft, 250, 40, 120},
        {"byte", "\xE9", qulLeft, 250, 70, 40},
        {"cyr", "FEFF0439", qulLeft, 300, 70, 40},
        {"eacute", "FEFF00E9", qulLeft, 350, 70, 40},
    };
    // Labels keep the order of specs, so labels[i] is reported under specs[i]'s name with that
    // caption's extent.
    QULabel* labels[std::size(specs)];
    for (size_t i = 0; i < std::size(specs); ++i) {
        auto* l = new QULabel(form);
        l->SetParent(form);
        l->SetBounds(specs[i].x, specs[i].y, specs[i].w, 24);
        l->SetFont(font);
        l->SetBackgroundColor(clWhite);
        l->SetAlgin(specs[i].algin);
        l->SetCaption(specs[i].caption);
        labels[i] = l;
    }
    // Only the first label reports clicks, printing "click" and flushing so the line is seen at
    // once.
    labels[0]->OnClick = [](TObject*) {
        std::printf("click\n");
        std::fflush(stdout);
    };

    auto* box = new QUTextBox(form);
    box->SetParent(form);
    box->SetBounds(10, 140, 150, 200);
    box->SetFont(font);
    box->SetBackgroundColor(clWhite);
    box->SetWordBreak(true);
    // The text mixes CR LF, LF LF and CR CR, which the text-box layout counts as one, one and two
    // breaks.
    box->SetText("FEFF" + QUnicode::HexFromWide(u"one two three four\r\nfive\n\nsix\r\rseven").substr(4));

    auto* enabled = new QUBitBtn(form);
    enabled->SetParent(form);
    enabled->SetBounds(250, 140, 140, 32);
    enabled->Font().Name = "Arial";
    enabled->Font().Height = -13;
    enabled->Font().Color = clBlack;
    enabled->SetCaption("FEFF0053007400610072007400200065006400690074006F0072");
    auto* disabled = new QUBitBtn(form);
    disabled->SetParent(form);
    disabled->SetBounds(250, 190, 140, 32);
    disabled->Font().Name = "Arial";
    disabled->Font().Height = -13;
    disabled->SetCaption("Stop editor");
    disabled->SetEnabled(false);

    // Both combos hold the same hex-form and ANSI items; this one selects the hex item and the
    // next one the ANSI item.
    auto* combo = new QUComboBox(form);
    combo->SetParent(form);
    combo->SetBounds(250, 240, 140, 20);
    combo->Items().Add("FEFF0041006C007000680061");
    combo->Items().Add("Alpha");
    combo->SetItemIndex(0);
    auto* combo2 = new QUComboBox(form);
    combo2->SetParent(form);
    combo2->SetBounds(250, 280, 140, 20);
    combo2->Items().Add("FEFF0041006C007000680061");
    combo2->Items().Add("Alpha");
    combo2->SetItemIndex(1);

    auto* caption = new QUFormCaption(form);

    // The caption is set up when the form raises OnCreate. The lambda captures title and caption
    // by reference, and they stay valid because app.Run() is called within this same function.
    form->OnCreate = [&](TObject*) {
        caption->SetCaption(title);
        caption->Font().Name = "Arial";
        caption->Font().Height = -13;
        caption->Font().Style = fsBold;
    };
    form->Show();
    app.ProcessMessages();
    // Each caption is measured with the labels' font on the form's device context, so the printed
    // extent is what the text needs rather than the label's size.
    TCanvas measure(GetDC(form->Handle()));
    measure.Font.Assign(font);
    for (size_t i = 0; i < std::size(specs); ++i) {
        // QUnicode parses hex-form captions, so the extent is that of the text shown, not of its
        // hex digits.
        const SIZE e = measure.TextExtentW(QUnicode(specs[i].caption).View());
        Report(specs[i].name, labels[i], e.cx, e.cy);
    }
    Report("textbox", box);
    Report("enabled", enabled);
    Report("disabled", disabled);
    Report("combo", combo);
    Report("combo2", combo2);
    // Reports the form's client origin together with its outer window rectangle.
    POINT origin = form->ClientToScreen(POINT{0, 0});
    RECT window;
    GetWindowRect(form->Handle(), &window);
    std::printf("form %ld %ld %ld %ld %ld %ld\n", origin.x, origin.y, window.left, window.top,
                window.right - window.left, window.bottom - window.top);
    // The ANSI code page decides how the single-byte "byte" caption converts.
    std::printf("acp %u\n", GetACP());
    // "ready" comes last and stdout is flushed, so a reader of the pipe knows every line before it
    // has been written.
    std::printf("ready\n");
    std::fflush(stdout);
    app.Run();
    return 0;
}
