/*
 * Builds the installer's wizard in code and drives its five pages: language, destination,
 * progress, finish and uninstall. At start-up the language archive is unpacked into the TEMP
 * folder, and the translator reads its texts from there. Each page translates its own texts when
 * shown, and ChangeLanguage redoes the shared ones. Install starts an InstallerThread, which calls
 * back into WriteServerConfig, WriteServerAliases, UpdateProgressBar and CleanUpTempFiles through
 * Synchronize. When an installation record exists under the all-users profile, the navigation
 * buttons lead to the uninstall page, which removes the files named in the installed-files list
 * and stops at links instead of following them.
 */
#include "MainForm.h"

#include <shlobj.h>

#include <cstdlib>
#include <fstream>

#include "CodePage.h"
#include "InstallationFiles.h"
#include "InstallerSupport.h"
#include "InstallerThread.h"
#include "ProcessRoutines.h"
#include "ServerConfig.h"
#include "ZipReader.h"

TMainForm* MainForm = nullptr;

namespace {

const char* const kVersion = "1.7.1";
// Language files of the radio buttons 1 to 5, and the LangCB index each selects.
const char* const kRadioFiles[5] = {"Lang.txt", "LangDE.txt", "LangPL.txt", "LangCH.txt", "LangRU.txt"};
// The values are positions in LangCB, which follows the translator's file list, not positions in
// kRadioFiles. For example, radio 1 selects index 4.
const int kRadioIndexes[5] = {4, 2, 1, 3, 0};

// The pictures of the form: flat shapes drawn in place.
class PaintedImage : public TImage {
public:
    PaintedImage(TComponent* owner, TColor fill, TColor mark) : TImage(owner), fill_(fill), mark_(mark) {}
    // Fills the whole image with fill_. When mark_ differs, it adds a centred block over the
    // middle two thirds of the width and the middle half of the height, so on 180 by 190 the block
    // spans x 30 to 150 and y 47 to 142.
    void Paint() override
    {
        TCanvas* c = Canvas();
        c->Brush.Color = fill_;
        c->FillRect(RECT{0, 0, Width(), Height()});
        if (mark_ != fill_) {
            c->Brush.Color = mark_;
            c->FillRect(RECT{Width() / 6, Height() / 4, Width() * 5 / 6, Height() * 3 / 4});
        }
    }

private:
    TColor fill_, mark_;
};

AnsiString Env(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr ? AnsiString(v) : AnsiString();
}

void SetFont(TFont& font, const char* name, int height, unsigned style = 0)
{
    font.Name = name;
    font.Height = height;
    font.Color = clBlack;
    font.Style = style;
}

// Creates a T with owner, puts it in parent at the given bounds, and returns it for further setup.
template <class T>
T* Place(TComponent* owner, TWinControl* parent, int x, int y, int w, int h)
{
    auto* c = new T(owner);
    c->SetParent(parent);
    c->SetBounds(x, y, w, h);
    return c;
}

// Labels get Arial on white, with the untranslated key as the first caption. ChangeLanguage or a
// page's OnShow replaces it later.
QULabel* Label(TComponent* owner, TWinControl* parent, int x, int y, int w, int h, const char* text,
               unsigned style = 0, int height = -13)
{
    auto* l = Place<QULabel>(owner, parent, x, y, w, h);
    TFont f;
    SetFont(f, "Arial", height, style);
    l->SetFont(f);
    l->SetBackgroundColor(clWhite);
    l->SetCaption(text);
    return l;
}

QUTextBox* TextBox(TComponent* owner, TWinControl* parent, int x, int y, int w, int h)
{
    auto* t = Place<QUTextBox>(owner, parent, x, y, w, h);
    TFont f;
    SetFont(f, "Arial", -13);
    t->SetFont(f);
    t->SetWrapLines(true);
    t->SetWordBreak(true);
    return t;
}

QUBitBtn* Button(TComponent* owner, TWinControl* parent, int x, int y, int w, const char* text)
{
    auto* b = Place<QUBitBtn>(owner, parent, x, y, w, 27);
    SetFont(b->Font(), "Arial", -12);
    b->SetCaption(text);
    return b;
}

TTabSheet* Page(TComponent* owner, TPageControl* control)
{
    auto* page = new TTabSheet(owner);
    page->Color = clWhite;
    page->SetPageControl(control);
    return page;
}

}  // namespace

// Lays out every control in a 623 by 310 client area. The pages are created in order, so their
// indexes are 0 language, 1 destination, 2 progress, 3 finish and 4 uninstall, and every ShowPage
// call relies on these numbers.
TMainForm::TMainForm(TComponent* owner) : TForm(owner)
{
    BorderStyle = bsSingle;
    BorderIcons = biSystemMenu | biMinimize;
    PositionCentred = true;
    Color = clWhite;
    SetFont(Font(), "Georgia", -13);
    SetClientSize(623, 310);

    auto picture = [this](int x, int y, int w, int h, TColor fill, TColor mark) {
        TImage* image = new PaintedImage(this, fill, mark);
        image->SetParent(this);
        image->SetBounds(x, y, w, h);
        return image;
    };
    // The two navy bars frame the page area, and Image1 is a white block with a navy mark.
    Image2 = picture(0, 40, 623, 12, clNavy, clNavy);
    Image4 = picture(0, 296, 623, 12, clNavy, clNavy);
    Image1 = picture(0, 0, 155, 50, clWhite, clNavy);
    PelmoImage = picture(10, 86, 180, 190, clSilver, clGray);
    // PelmoImage and TarskImage share one place, and Timer1Timer shows one at a time.
    TarskImage = picture(10, 86, 180, 190, clGray, clSilver);
    TarskImage->SetVisible(false);
    WelcomeLbl = Label(this, this, 170, 10, 440, 24, "Welcome in TVQ Editor Installer", fsBold, -15);
    WelcomeLbl->SetAlgin(qulCenter);

    PageControl1 = Place<TPageControl>(this, this, 200, 70, 417, 225);
    QULangTranslate1 = new QULangTranslate(this);
    QULangTranslate1->ExecuteTranslation = false;
    QUFormCaption1 = new QUFormCaption(this);
    SetFont(QUFormCaption1->Font(), "Arial", -13, fsBold);
    QUFormCaption1->Font().Color = clWhite;
    Timer1 = new TTimer(this);
    Timer1->SetInterval(5000);
    Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };

    LangTab = Page(this, PageControl1);
    LangTabVersionInfoLbl = TextBox(this, LangTab, 8, 8, 400, 60);
    LangTabVersionInfoLbl->SetText("The %s Version of software will be installed on your computer.");
    ChooseLanguageLbl = Label(this, LangTab, 8, 92, 250, 20, "Choose language:");
    const POINT radioAt[5] = {{8, 120}, {8, 144}, {128, 120}, {128, 144}, {248, 120}};
    // Each radio and its label pass their 1-based number, which RadioButtonClick and QULabelClick
    // turn back into array indexes.
    for (int i = 0; i < 5; ++i) {
        radios_[i] = Place<TRadioButton>(this, LangTab, radioAt[i].x, radioAt[i].y, 17, 17);
        radios_[i]->OnClick = [this, i](TObject*) { RadioButtonClick(i + 1); };
        langLabels_[i] = Label(this, LangTab, radioAt[i].x + 20, radioAt[i].y - 1, 95, 20, "");
        langLabels_[i]->OnClick = [this, i](TObject*) { QULabelClick(i + 1); };
    }
    radios_[0]->TCheckBox::SetChecked(true);  // as designed, without the click
    RadioButton1 = radios_[0], RadioButton2 = radios_[1], RadioButton3 = radios_[2];
    RadioButton4 = radios_[3], RadioButton5 = radios_[4];
    QULabel1 = langLabels_[0], QULabel2 = langLabels_[1], QULabel3 = langLabels_[2];
    QULabel4 = langLabels_[3], QULabel5 = langLabels_[4];
    LangTabNextStepBtn = Button(this, LangTab, 300, 190, 110, "Next step");
    LangTabNextStepBtn->OnClick = [this](TObject* s) { LangTabNextStepBtnClick(s); };
    // LangCB stays hidden. The radios set its index, and that index picks the translation file.
    LangCB = Place<TComboBox>(this, LangTab, 8, 170, 150, 21);
    LangCB->Style = csDropDownList;
    LangCB->SetVisible(false);
    LangCB->OnChange = [this](TObject* s) { LangCBChange(s); };

    PathTab = Page(this, PageControl1);
    PathTab->OnShow = [this](TObject* s) { PathTabShow(s); };
    PathTabInstallerInfoLbl = TextBox(this, PathTab, 8, 8, 400, 78);
    DestinationDirectoryLbl = Label(this, PathTab, 8, 90, 250, 20, "Destination directory:", fsBold);
    DestPathED = Place<TEdit>(this, PathTab, 8, 113, 292, 23);
    // The default destination, which the worker later replaces with its full drive form ending in
    // a backslash.
    DestPathED->SetText("C:\\Program Files\\TVQ Printers\\");
    BrowseBtn = Button(this, PathTab, 310, 111, 100, "Browse");
    BrowseBtn->OnClick = [this](TObject* s) { BrowseBtnClick(s); };
    PleaseNoteLbl = TextBox(this, PathTab, 8, 142, 400, 40);
    PathTabPrevBtn = Button(this, PathTab, 8, 190, 110, "Previous step");
    PathTabPrevBtn->OnClick = [this](TObject* s) { PathTabPrevBtnClick(s); };
    InstallBtn = Button(this, PathTab, 300, 190, 110, "Install");
    InstallBtn->OnClick = [this](TObject* s) { InstallBtnClick(s); };

    InstallTab = Page(this, PageControl1);
    InstallTab->OnShow = [this](TObject* s) { InstallTabShow(s); };
    InstallTabPleaseWaitLbl = TextBox(this, InstallTab, 8, 8, 400, 44);
    InstallationProgressLbl = Label(this, InstallTab, 8, 60, 250, 20, "Installation progress:");
    ProgressBar1 = Place<TProgressBar>(this, InstallTab, 8, 84, 400, 20);
    InstallTabActionLbl = TextBox(this, InstallTab, 8, 112, 400, 44);
    CancelInstallationBtn = Button(this, InstallTab, 300, 190, 110, "Cancel");
    CancelInstallationBtn->OnClick = [this](TObject* s) { CancelInstallationBtnClick(s); };

    FinishTab = Page(this, PageControl1);
    FinishTab->OnShow = [this](TObject* s) { FinishTabShow(s); };
    InstallationCompleteLbl = Label(this, FinishTab, 8, 8, 400, 24, "Installation complete", fsBold, -16);
    InstallationCompleteLbl->SetAlgin(qulCenter);
    FinishTabInfoLbl = TextBox(this, FinishTab, 8, 44, 400, 80);
    CloseBtn = Button(this, FinishTab, 8, 190, 130, "Close installer");
    CloseBtn->OnClick = [this](TObject* s) { CloseBtnClick(s); };
    StartEditorBtn = Button(this, FinishTab, 280, 190, 130, "Start Editor");
    StartEditorBtn->OnClick = [this](TObject* s) { StartEditorBtnClick(s); };

    UninstallTab = Page(this, PageControl1);
    UninstallTab->OnShow = [this](TObject* s) { UninstallTabShow(s); };
    UninstallLbl = TextBox(this, UninstallTab, 8, 8, 400, 60);
    RemoveAllProjectsChb = Place<TCheckBox>(this, UninstallTab, 8, 80, 17, 17);
    RemoveProjectsLbl = Label(this, UninstallTab, 28, 79, 250, 20, "Remove all projects");
    RemoveProjectsLbl->OnClick = [this](TObject* s) { RemoveProjectsLblClick(s); };
    UninstallBtn = Button(this, UninstallTab, 300, 110, 110, "Uninstall");
    UninstallBtn->OnClick = [this](TObject* s) { UninstallBtnClick(s); };
    ProgressBar2 = Place<TProgressBar>(this, UninstallTab, 8, 150, 400, 20);
    UninstallPreviousStepBtn = Button(this, UninstallTab, 8, 190, 110, "Previous step");
    UninstallPreviousStepBtn->OnClick = [this](TObject* s) { UninstallPreviousStepBtnClick(s); };
    UninstallNextStepBtn = Button(this, UninstallTab, 300, 190, 110, "Next step");
    UninstallNextStepBtn->OnClick = [this](TObject* s) { UninstallNextStepBtnClick(s); };

    // StartUp runs before the first show, so the translator and LangCB are filled by the time
    // FormShow runs.
    OnShow = [this](TObject* s) { FormShow(s); };
    StartUp();
    PageControl1->SetActivePageIndex(0);
}

TMainForm::~TMainForm()
{
    if (worker_ != nullptr) {
        worker_->Terminate();
        delete worker_;
    }
}

void TMainForm::StartUp()
{
    // Both folders come from the environment and are empty when the variable is unset.
    temp_ = Env("TEMP");
    allUsers_ = Env("ALLUSERSPROFILE");
    // The language files go to T as text; nothing else of the program does.
    if (std::unique_ptr<TMemoryStream> langs = LoadRCDataStream(1000)) {
        ZipReader zip;
        if (zip.Open(langs->Bytes())) {
            for (int i = 0; i < zip.Count(); ++i) {
                if (zip.Extract(i, WidePath(temp_ + "\\" + zip.Name(i))) == ZipReader::Result::Ok)
                    languageFiles_.push_back(zip.Name(i));
            }
            zip.Close();
        }
    }
    // The translator first loads LngInstal.txt for the installer's own texts. It then narrows its
    // list to Lang*.txt, and each listed file's translated name becomes a LangCB item.
    QULangTranslate1->SetLocFilesPath(temp_ + "\\");
    QULangTranslate1->SetLocFilesWildCard("*.txt");
    QULangTranslate1->SetLocFileName("LngInstal.txt");
    QULangTranslate1->Execute();
    QULangTranslate1->SetLocFilesWildCard("Lang*.txt");
    LangCB->Items().Clear();
    for (int i = 0; i < QULangTranslate1->LocFileList().Count(); ++i) {
        const AnsiString name = Text(QULangTranslate1->LocFileList().Strings(i).c_str()).ToAnsiString();
        // A file whose name has no translation gets no LangCB item.
        if (!name.empty())
            LangCB->Items().Add(name);
    }
    for (int i = 0; i < 5; ++i)
        langLabels_[i]->SetCaption(Text(kRadioFiles[i]).ToHexString());
    for (QUTextBox* box : {LangTabVersionInfoLbl, PathTabInstallerInfoLbl, PleaseNoteLbl, FinishTabInfoLbl,
                           InstallTabPleaseWaitLbl, UninstallLbl, InstallTabActionLbl})
        box->SetBackgroundColor(static_cast<TColor>(0xFFFFFF));
}

QUnicode TMainForm::Text(const char* key)
{
    // The second argument is the fallback for an unknown key. It is empty here, whereas the
    // message in UninstallBtnClick passes the key itself.
    return QULangTranslate1->GetString(QUnicode(key), QUnicode());
}

void TMainForm::ShowPage(int index)
{
    PageControl1->SetActivePageIndex(index);
}

bool TMainForm::RecordExists() const
{
    const AnsiString path = allUsers_ + "\\TVQ\\Editor\\installationConfig.txt";
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // Only a file counts as a record; a folder with that name does not.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void TMainForm::FormShow(TObject*)
{
    // The work below runs on the first show only.
    if (shownOnce_)
        return;
    shownOnce_ = true;
    // The entry for Lang.txt is found by its translated name. When LangCB lacks it, the
    // untranslated captions stay.
    const int english = LangCB->Items().IndexOf(Text("Lang.txt").ToAnsiString());
    if (english < 0)
        return;  // no language to load: the initial texts stay
    LangCB->SetItemIndex(english);
    ChangeLanguage();
}

void TMainForm::ChangeLanguage()
{
    const int index = LangCB->ItemIndex();
    // An index outside the translator's list changes nothing, not even the captions.
    if (index < 0 || index >= QULangTranslate1->LocFileList().Count())
        return;
    QULangTranslate1->SetLocFileName(QULangTranslate1->LocFileList().Strings(index));
    QULangTranslate1->Execute();
    LangCB->SetItemIndex(index);

    QUFormCaption1->SetCaption((Text("TVQ Editor Installer v") + QUnicode(kVersion)).ToHexString());
    WelcomeLbl->SetCaption(Text("Welcome in TVQ Editor Installer").ToHexString());
    std::u16string sentence(Text("The %s Version of software will be installed on your computer.").View());
    const std::u16string version(u"1.7.1");
    // The version replaces the first "%s", so "Version %s ready" becomes "Version 1.7.1 ready". A
    // translation without "%s" gets the version put in front.
    const size_t at = sentence.find(u"%s");
    if (at == std::u16string::npos)
        sentence.insert(0, version);
    else
        sentence.replace(at, 2, version);
    LangTabVersionInfoLbl->SetText(QUnicode(sentence.c_str()).ToHexString());
    ChooseLanguageLbl->SetCaption(Text("Choose language:").ToHexString());
    const std::pair<QUBitBtn*, const char*> buttons[] = {
        {LangTabNextStepBtn, "Next step"}, {PathTabPrevBtn, "Previous step"},
        {UninstallPreviousStepBtn, "Previous step"}, {InstallBtn, "Install"},
        {BrowseBtn, "Browse"}, {CloseBtn, "Close installer"},
        {StartEditorBtn, "Start Editor"},
    };
    for (const auto& [button, key] : buttons)
        button->SetCaption(Text(key).ToHexString());
    const std::pair<QULabel*, const char*> labels[] = {
        {DestinationDirectoryLbl, "Destination directory:"},
        {InstallationProgressLbl, "Installation progress:"},
        {InstallationCompleteLbl, "Installation complete"},
    };
    for (const auto& [label, key] : labels)
        label->SetCaption(Text(key).ToHexString());
}

void TMainForm::LangCBChange(TObject*)
{
    ChangeLanguage();
}

void TMainForm::RadioButtonClick(int number)
{
    // number is 1-based, so radio 2 selects LangCB index kRadioIndexes[1], which is 2.
    LangCB->SetItemIndex(kRadioIndexes[number - 1]);
    ChangeLanguage();
}

void TMainForm::QULabelClick(int number)
{
    // A click on a label checks its radio through the radio's own SetChecked, unlike the
    // constructor's TCheckBox::SetChecked call.
    radios_[number - 1]->SetChecked(true);
}

void TMainForm::LangTabNextStepBtnClick(TObject*)
{
    // While a record exists, the next step is the uninstall page (4) instead of the destination
    // page (1).
    ShowPage(RecordExists() ? 4 : 1);
}

void TMainForm::PathTabShow(TObject*)
{
    PleaseNoteLbl->SetText(Text("Please note that some files will be also installed in 'All Users' directory.").ToHexString());
    PathTabInstallerInfoLbl->SetText(
        Text("Installer will install the TVQ Editor Software in following directory. Click 'Install' button to "
             "continue installation. You can change the destination directory by choosing any other location in "
             "the window below.")
            .ToHexString());
}

void TMainForm::InstallTabShow(TObject*)
{
    InstallTabPleaseWaitLbl->SetText(Text("Please wait while installer will install TVQ Editor Software.").ToHexString());
    CancelInstallationBtn->SetCaption(Text("Cancel").ToHexString());
}

void TMainForm::FinishTabShow(TObject*)
{
    FinishTabInfoLbl->SetText(Text("TVQ Editor installed successfully on your computer. You can now click 'Start "
                                   "Editor' button to open Editor.")
                                  .ToHexString());
}

void TMainForm::UninstallTabShow(TObject*)
{
    UninstallLbl->SetText(
        Text("Previous version of software are already installed. Do you want to uninstall this version ?")
            .ToHexString());
    UninstallNextStepBtn->SetCaption(Text("Next step").ToHexString());
    RemoveProjectsLbl->SetCaption(Text("Remove all projects").ToHexString());
    UninstallBtn->SetCaption(Text("Uninstall").ToHexString());
}

void TMainForm::PathTabPrevBtnClick(TObject*)
{
    // While a record exists, going back also leads to the uninstall page instead of the language
    // page.
    ShowPage(RecordExists() ? 4 : 0);
}

void TMainForm::BrowseBtnClick(TObject*)
{
    const QUnicode title = Text("Please select a destination folder");
    BROWSEINFOW info{};
    info.hwndOwner = Handle();
    info.lpszTitle = title.wc_str();
    info.ulFlags = BIF_NEWDIALOGSTYLE;
    // A null result means the dialog was cancelled, and the edit is left unchanged.
    LPITEMIDLIST list = SHBrowseForFolderW(&info);
    if (list == nullptr)
        return;
    wchar_t path[MAX_PATH] = {};
    const bool ok = SHGetPathFromIDListW(list, path) != FALSE;
    CoTaskMemFree(list);
    if (!ok)
        return;
    // The chosen path is converted to ANSI, and its trailing backslashes are dropped before it
    // goes into the edit.
    AnsiString text = QUnicode(path).ToAnsiString();
    while (!text.empty() && text.back() == '\\')
        text.pop_back();
    DestPathED->SetText(text);
}

void TMainForm::InstallBtnClick(TObject*)
{
    // The server processes are ended with taskkill before the worker starts, and the worker then
    // ends them again by name, together with the Launcher.
    RunTaskkill("httpd.exe");
    RunTaskkill("tvq-editor_manager.exe");
    if (worker_ != nullptr) {
        // A cancelled worker stops at its next check; wait for it while
        // serving its calls to this thread.
        worker_->Terminate();
        worker_->WaitFor();
        delete worker_;
        worker_ = nullptr;
    }
    ShowPage(2);
    ProgressBar1->SetPosition(0);
    // Progress is reset before the new worker starts, so the bar does not briefly show the
    // previous run.
    Progress = 0;
    worker_ = new InstallerThread(this);
    worker_->Start();
}

void TMainForm::CancelInstallationBtnClick(TObject*)
{
    // Terminate only asks the worker to stop; it finishes at its next Halted check while the
    // destination page is already shown.
    if (worker_ != nullptr)
        worker_->Terminate();
    ShowPage(1);
}

void TMainForm::CloseBtnClick(TObject*)
{
    Close();
}

void TMainForm::StartEditorBtnClick(TObject*)
{
    // The path comes from the destination edit, which a finished worker has set to the normalised
    // destination.
    StartProgram(DestPathED->Text() + "\\TVQ-Editor\\bin\\Launcher.exe");
    Close();
}

void TMainForm::UninstallBtnClick(TObject*)
{
    // The Launcher too: a running one keeps its file and starts the others again.
    for (const char* name : {"Launcher.exe", "httpd.exe", "tvq-editor_manager.exe"})
        KillProcessesByName(name);
    const AnsiString record = allUsers_ + "\\TVQ\\Editor\\installationConfig.txt";
    AnsiString D;
    {
        std::ifstream in(record, std::ios::binary);
        // D is taken as the record's first line, with one trailing carriage return dropped. A
        // missing record leaves D empty, and then no list is read.
        std::getline(in, D);
        if (!D.empty() && D.back() == '\r')
            D.pop_back();
    }
    const AnsiString listPath = D + "TVQ-Editor\\InstalledFiles.txt";
    // The tops of the two trees: nothing at or below a link in them is
    // deleted; the link itself goes when the system can remove it as a link.
    const AnsiString tops[2] = {FullDrivePath(D + "TVQ-Editor"), FullDrivePath(allUsers_ + "\\TVQ")};
    // If a link lies at or below a top on the way to path, only that first link is removed, and
    // nothing behind it is touched. A path that is itself a link is removed as a link. Otherwise a
    // file is deleted when file is set, and a folder removal is tried in every case, which
    // succeeds only on an empty folder.
    const auto removeSafely = [&](const AnsiString& path, bool file) {
        for (const AnsiString& top : tops) {
            if (top.empty())
                continue;
            const std::u16string link = FirstLink(top, path);
            if (!link.empty()) {
                RemoveLink(link);
                return;
            }
        }
        const std::u16string wide = codepage::ToWide(path);
        if (IsLink(wide)) {
            RemoveLink(wide);
            return;
        }
        if (file)
            DeleteFileA(path.c_str());
        RemoveDirectoryA(path.c_str());
    };
    // The record goes first, so RecordExists is false on the next visit even if some files stay.
    removeSafely(FullDrivePath(record), true);
    std::vector<std::string> lines;
    if (!D.empty()) {
        std::ifstream in(listPath, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
    }
    const int n = static_cast<int>(lines.size());
    // The two folders of the list's first lines, removed only when empty.
    const std::string own[2] = {installfiles::Normalize(D + "\\TVQ Printers"),
                                installfiles::Normalize(D + "\\TVQ-Editor")};
    // Files of the list that stay, named in the message at the end.
    std::vector<std::string> kept;
    int k = 0;
    // Lines are visited in the order UninstallOrder gives. k counts the visits for the bar, so
    // with 200 lines the 50th visit sets 25.
    for (const size_t index : installfiles::UninstallOrder(lines)) {
        const std::string& line = lines[index];
        ProgressBar2->SetPosition(++k * 100 / n);
        // Any line containing "projects" is skipped unless the checkbox asks for projects to be
        // removed.
        if (line.find("projects") != std::string::npos && !RemoveAllProjectsChb->Checked())
            continue;
        const AnsiString path = FullDrivePath(line);
        if (path.empty())
            continue;
        // A path inside the installation is removed, and a file still there afterwards is listed
        // as kept. Outside it, only the two folders in own are tried, and only as empty folders.
        if (installfiles::InsideInstallation(path, D, allUsers_)) {
            removeSafely(path, true);
            const DWORD attributes = GetFileAttributesA(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                kept.push_back(path);
        } else if (CompareTextNoCase(installfiles::Normalize(path), own[0]) == 0 ||
                   CompareTextNoCase(installfiles::Normalize(path), own[1]) == 0) {
            removeSafely(path, false);
        }
    }
    ShowPage(1);
    if (!kept.empty()) {
        const char* key = "These files could not be removed:";
        // The key itself is the fallback, so the message is never empty even without a
        // translation.
        QUnicode text = QULangTranslate1->GetString(QUnicode(key), QUnicode(key));
        std::string names;
        // At most eight paths are named. With 11 kept, the list ends with "(3 more)".
        for (size_t i = 0; i < kept.size() && i < 8; ++i)
            names += "\r\n" + kept[i];
        if (kept.size() > 8)
            names += "\r\n(" + std::to_string(kept.size() - 8) + " more)";
        text = text + QUnicode(names);
        const QUnicode title = Text("Error");
        MessageBoxW(Handle(), text.wc_str(), title.wc_str(), MB_OK | MB_ICONERROR);
    }
}

void TMainForm::UninstallNextStepBtnClick(TObject*)
{
    ShowPage(1);
}

void TMainForm::UninstallPreviousStepBtnClick(TObject*)
{
    ShowPage(0);
}

void TMainForm::RemoveProjectsLblClick(TObject*)
{
    RemoveAllProjectsChb->SetChecked(!RemoveAllProjectsChb->Checked());
}

void TMainForm::Timer1Timer(TObject*)
{
    // Each tick swaps which of the two pictures is visible.
    const bool pelmo = !PelmoImage->Visible();
    PelmoImage->SetVisible(pelmo);
    TarskImage->SetVisible(!pelmo);
}

void TMainForm::UpdateProgressBar()
{
    // Progress is a float set by the worker, and the fraction is cut off: 24.9 shows as 24.
    ProgressBar1->SetPosition(static_cast<int>(Progress));
}

namespace {

// Returns true only when opening, writing and closing all succeeded, as the stream's state after
// close shows.
bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

// The path in the encoding the server reads its configuration in.
std::string TMainForm::ConfigPath(const AnsiString& path)
{
    // Converts through UTF-16 to the text form that serverconfig::Utf8 produces for the server's
    // configuration.
    return serverconfig::Utf8(codepage::ToWide(path));
}

// A file of the editor tree, written only when no folder on its way is a link.
bool TMainForm::WriteTreeFile(const std::string& path, const std::string& bytes)
{
    // The tree top is the edit's text plus TVQ-Editor, which relies on the worker having left a
    // trailing backslash in the edit.
    return ClearLinks(DestPathED->Text() + "TVQ-Editor", path) && WriteFile(path, bytes);
}

std::string TMainForm::WriteServerConfig()
{
    std::unique_ptr<TMemoryStream> templ = LoadRCDataStream(1006);
    if (!templ)
        return "server configuration template";
    // The template bytes are kept so that WriteServerAliases can rebuild the whole file from the
    // same start.
    template_ = templ->Bytes();
    const AnsiString D = DestPathED->Text();
    // A port is chosen on every call, and a negative result means none was found and nothing is
    // written.
    HttpPort = serverconfig::ChoosePort();
    if (HttpPort < 0)
        return "no free HTTP port";
    // configLines_ keeps the generated lines. WriteServerAliases appends to them and rewrites the
    // file, so it must run after this call.
    configLines_ = serverconfig::ConfigLines(ConfigPath(D), ConfigPath(allUsers_), HttpPort);
    const std::string path = D + "/TVQ-Editor/server/conf/httpd.conf";
    return WriteTreeFile(path, serverconfig::ConfigText(template_, configLines_)) ? std::string() : path;
}

std::string TMainForm::WriteServerAliases()
{
    const AnsiString D = DestPathED->Text();
    // The alias lines are added to the lines kept by WriteServerConfig, and httpd.conf is written
    // again in full from the same template.
    for (const std::string& line : serverconfig::AliasLines(ConfigPath(allUsers_)))
        configLines_.push_back(line);
    const std::string path = D + "/TVQ-Editor/server/conf/httpd.conf";
    if (!WriteTreeFile(path, serverconfig::ConfigText(template_, configLines_)))
        return path;
    const std::string langPath = D + "\\TVQ-Editor\\www\\InstallerLangConfig";
    const int index = LangCB->ItemIndex();
    // Without a selected language this step fails, after httpd.conf has already been rewritten
    // with the aliases.
    if (index < 0)
        return "no language selected";
    return WriteTreeFile(langPath, serverconfig::LangConfigText(LangCB->Items().Strings(index))) ? std::string()
                                                                                                : langPath;
}

void TMainForm::CleanUpTempFiles()
{
    // Fixed names are deleted from temp_ whether or not they exist there, and a failed deletion is
    // ignored.
    for (const char* name : {"ServerStructure.zip", "HomeStructure.zip", "WWWStructure.zip", "Langs.zip",
                             "Launcher.exe", "Uninstall.exe", "httpd_template.conf"})
        DeleteFileA((temp_ + "\\" + name).c_str());
    const TStringList& listed = QULangTranslate1->LocFileList();
    for (const std::string& name : languageFiles_) {
        // Only the unpacked files that the translator also lists as Lang*.txt are deleted here,
        // and LngInstal.txt is deleted on its own below.
        if (listed.IndexOf(name) >= 0)
            DeleteFileA((temp_ + "\\" + name).c_str());
    }
    DeleteFileA((temp_ + "\\LngInstal.txt").c_str());
    // Cleanup ends the installation by showing the finish page.
    ShowPage(3);
}
