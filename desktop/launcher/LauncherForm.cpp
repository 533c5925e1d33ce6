/*
 * Runs a tray launcher that starts and stops an editor made of an HTTP server process and a
 * manager process. At creation the form reads an installation record under the ALLUSERSPROFILE
 * data root and loads a language file. Each button, menu or end notice creates an EditorHandler
 * thread. These threads take tickets under turnLock_ and run their start, stop or "ended" sequence
 * one at a time in ticket order, doing UI work through Synchronize. A started pair is handed to a
 * ProgramWatch, whose thread posts kProgramEnded with a generation number when either process
 * exits. WndProc turns that message into an "ended" worker, which acts only if watchGeneration_
 * still matches, since stops and starts advance it.
 */
#include "LauncherForm.h"

#include <shellapi.h>

#include <string>

#include "FileLinks.h"
#include "ProcessRoutines.h"
#include "QUnicode.h"

// Set by the constructor; the destructor clears it only while it still points to that form.
TForm1* Form1 = nullptr;
// Filled from the record's third line. It picks the already-running text and the language file.
AnsiString LanguageName;

namespace {

std::wstring EnvW(const wchar_t* name)
{
    wchar_t buffer[32768];
    // A result of 0 (missing or empty variable) or one not below the buffer size (value too long,
    // the API then returns the needed size) both give an empty string.
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return n > 0 && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

std::wstring FromAnsi(const AnsiString& text)
{
    if (text.empty())
        return {};
    // Makes two calls in the ANSI code page: the first gets the length, the second fills the
    // string.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The record's lines (CR LF or LF); fewer when the file is shorter or missing.
std::vector<AnsiString> ReadRecord(const std::wstring& path)
{
    std::vector<AnsiString> lines;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return lines;
    std::string data;
    char chunk[4096];
    DWORD got = 0;
    // Reads until ReadFile fails or reports 0 bytes at end of file.
    while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got > 0)
        data.append(chunk, got);
    CloseHandle(f);
    size_t start = 0;
    // Splits on LF and drops one trailing CR per line. A final newline adds no empty line:
    // "a\r\nb\n" gives "a" and "b", because start reaches data.size() and the loop stops.
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos)
            end = data.size();
        AnsiString line = data.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The already-running message of a recorded language.
std::wstring AlreadyRunningMessage(const AnsiString& language)
{
    // These three languages share the English text. Any other name gives an empty message.
    if (language == "English" || language == "Russian" || language == "Chinese")
        return L"This program is already running!";
    if (language == "Polski")
        return L"Ten program jest ju\u017C uruchomiony!";
    if (language == "German")
        return L"Dieses Programm l\u00E4uft bereits";
    return L"";
}

std::u16string U16(const std::wstring& s)
{
    // Copies unit by unit; wchar_t is 16 bits on Windows, so UTF-16 text passes unchanged.
    return std::u16string(s.begin(), s.end());
}

// Deletes the files that lie directly in folder (which ends with a
// separator and lies in the tree top); sub-folders stay, failures are
// skipped. A link is removed as a link or left, never followed; nothing is
// deleted when a folder on the way from top is a link.
void DeleteFilesIn(const std::wstring& top, const std::wstring& folder)
{
    // Drops the folder's last character before the link check, so folder must end with a
    // separator, as the callers' paths do.
    if (!FirstLink(U16(top), U16(folder.substr(0, folder.size() - 1))).empty())
        return;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + L"*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        // Skips sub-folders and the "." and ".." entries, which FindFirstFileW also reports as
        // directories.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const std::wstring path = folder + found.cFileName;
        if (IsLink(U16(path)))
            RemoveLink(U16(path));
        else
            DeleteFileW(path.c_str());
    } while (FindNextFileW(h, &found));
    FindClose(h);
}

// Empties the data root's work folder "tmp", and "tmp\editor" too when asked.
void CleanWorkFolders(const std::wstring& dataRoot, bool editorToo)
{
    if (dataRoot.empty())
        return;
    // For example, a data root of "C:\ProgramData" empties "C:\ProgramData\TVQ\Editor\tmp\" and,
    // on a stop, its "editor" sub-folder. The tree top passed for the link check is
    // "C:\ProgramData\TVQ".
    const std::wstring top = dataRoot + L"\\TVQ";
    DeleteFilesIn(top, top + L"\\Editor\\tmp\\");
    if (editorToo)
        DeleteFilesIn(top, top + L"\\Editor\\tmp\\editor\\");
}

// The full form of a path; empty when it has none.
std::wstring FullPath(const std::wstring& path)
{
    wchar_t full[1024] = {};
    const DWORD n = GetFullPathNameW(path.c_str(), 1024, full, nullptr);
    // Any result of 1024 or more means the buffer was too small, and the function then returns
    // empty.
    return n > 0 && n < 1024 ? std::wstring(full, n) : std::wstring();
}

bool HasControlCharacter(const std::wstring& text)
{
    for (const wchar_t c : text) {
        // Counts characters below 0x20 and 0x7F as control characters.
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// Whether a folder is a full path with a drive letter ("C:\..."), as
// written: no control character, nothing the system would resolve
// differently (".", "..", "/", doubled separators), a trailing separator
// aside.
bool IsDriveFullPath(const std::wstring& folder)
{
    if (folder.size() < 3 || !((folder[0] >= L'A' && folder[0] <= L'Z') || (folder[0] >= L'a' && folder[0] <= L'z')) ||
        folder[1] != L':' || folder[2] != L'\\' || HasControlCharacter(folder))
        return false;
    // Trims trailing separators but keeps the three characters of a drive root such as "C:\".
    std::wstring bare = folder;
    while (bare.size() > 3 && bare.back() == L'\\')
        bare.pop_back();
    std::wstring full = FullPath(bare);
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    // Any ".", "..", "/" step makes the full form differ from the text: "C:\a\..\b" resolves to
    // "C:\b" and is refused. The explicit search also refuses "C:\a\\b".
    return !full.empty() && full == bare && bare.find(L"\\\\") == std::wstring::npos;
}

// ALLUSERSPROFILE when it is a full path with a drive letter, else empty.
std::wstring DataRootFromEnvironment()
{
    std::wstring a = EnvW(L"ALLUSERSPROFILE");
    if (!IsDriveFullPath(a))
        return {};
    // Trailing separators go because callers append "\TVQ" directly.
    while (a.size() > 3 && a.back() == L'\\')
        a.pop_back();
    return a;
}

// Starts a program by its full path (no search), with a command line of
// that path quoted and nothing more, and no window. Returns the process
// handle, or nullptr when the program could not be started.
HANDLE StartProgram(const std::wstring& program, const wchar_t* folder)
{
    // Passing the program as lpApplicationName avoids any search. The command line is a separate
    // writable string because CreateProcessW may modify that buffer.
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        folder, &si, &pi))
        return nullptr;
    // Only the process handle is kept; the caller owns it.
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// How long both programs must keep running after their start before the
// editor counts as running.
constexpr DWORD kStartSettleMs = 1000;

// Starts the HTTP server from the installation folder, then the manager
// from the data root; true when both started and neither ended within the
// settle time, and then started holds their handles. The manager is not
// started when the server could not be.
bool StartEditorPrograms(const std::wstring& installFolder, const std::wstring& dataRoot, HANDLE started[2])
{
    // The server gets a null working folder, so it inherits the launcher's current folder. The
    // manager runs in its own bin folder.
    started[0] = StartProgram(installFolder + L"\\TVQ-Editor\\server\\bin\\httpd.exe", nullptr);
    started[1] = nullptr;
    if (started[0] != nullptr) {
        const std::wstring bin = dataRoot + L"/TVQ/Editor/bin/";
        started[1] = StartProgram(bin + L"tvq-editor_manager.exe", bin.c_str());
    }
    // With bWaitAll FALSE, WAIT_TIMEOUT means neither process exited within kStartSettleMs. If the
    // manager did not start, the expression short-circuits and no wait happens.
    const bool running =
        started[1] != nullptr && WaitForMultipleObjects(2, started, FALSE, kStartSettleMs) == WAIT_TIMEOUT;
    if (!running) {
        // On failure the handles are closed and cleared, but processes that started keep running.
        // StartSequence therefore closes them by name afterwards.
        for (int i = 0; i < 2; ++i) {
            if (started[i] != nullptr)
                CloseHandle(started[i]);
            started[i] = nullptr;
        }
    }
    return running;
}

// Closes the HTTP server and the manager, wherever they were started from.
void CloseEditorPrograms()
{
    // Closes by image name, so copies started from any folder or by an earlier launcher are ended
    // too.
    KillProcessesByName("httpd.exe");
    KillProcessesByName("tvq-editor_manager.exe");
}

// Deselects the bitmap before deleting the DC so the returned bitmap is free to use elsewhere. The
// caller owns it and must delete it.
HBITMAP MakeBitmap(int width, int height, const std::function<void(HDC)>& draw)
{
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(dc, bitmap);
    draw(dc);
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return bitmap;
}

void Fill(HDC dc, RECT r, COLORREF color)
{
    HBRUSH b = CreateSolidBrush(color);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// Index 0 draws a green play triangle, 1 a red square, and any other index a dark cross. The menu
// items use image indices 0, 1 and 2 for start, stop and close.
HBITMAP MenuImage(int index)
{
    return MakeBitmap(16, 16, [index](HDC dc) {
        Fill(dc, RECT{0, 0, 16, 16}, GetSysColor(COLOR_BTNFACE));
        HBRUSH brush = CreateSolidBrush(index == 0 ? RGB(0, 150, 0) : index == 1 ? RGB(200, 0, 0) : RGB(60, 60, 60));
        HGDIOBJ oldBrush = SelectObject(dc, brush);
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
        if (index == 0) {
            const POINT play[] = {{4, 2}, {13, 8}, {4, 14}};
            Polygon(dc, play, 3);
        } else if (index == 1) {
            Rectangle(dc, 3, 3, 13, 13);
        } else {
            const POINT cross[] = {{3, 5}, {5, 3}, {8, 6}, {11, 3}, {13, 5}, {10, 8},
                                   {13, 11}, {11, 13}, {8, 10}, {5, 13}, {3, 11}, {6, 8}};
            Polygon(dc, cross, 12);
        }
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        DeleteObject(brush);
    });
}

HBITMAP Logo()
{
    // Matches the 155 x 50 bounds of Image1. The negative font height requests a character height
    // of 34 pixels.
    return MakeBitmap(155, 50, [](HDC dc) {
        Fill(dc, RECT{0, 0, 155, 50}, GetSysColor(COLOR_WINDOW));
        Fill(dc, RECT{0, 40, 155, 46}, RGB(0, 70, 160));
        HFONT font = CreateFontW(-34, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Arial");
        HGDIOBJ old = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0, 70, 160));
        TextOutW(dc, 4, 2, L"TVQ", 3);
        SelectObject(dc, old);
        DeleteObject(font);
    });
}

// These strings are keys for ShowNotice; the English text is shown when the language file lacks
// them.
constexpr const char* kRecordUnusable =
    "The installation record is missing or damaged. Please install the editor again.";
constexpr const char* kStartFailed = "The editor could not be started.";
constexpr const char* kProgramEnded = "The editor has stopped: the server or the manager has ended.";

}  // namespace

// ------------------------------------------------------------------- watch

ProgramWatch::ProgramWatch(HANDLE server, HANDLE manager, HWND window, unsigned generation)
    : programs_{server, manager}, stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), window_(window),
      generation_(generation)
{
    // If the event cannot be made, no thread starts and the watch never reports. The destructor
    // still closes the program handles.
    if (stop_ != nullptr)
        thread_ = CreateThread(nullptr, 0, &ProgramWatch::Run, this, 0, nullptr);
}

ProgramWatch::~ProgramWatch()
{
    // Signals stop and joins the thread before closing any handle, so Run never waits on a closed
    // handle.
    if (thread_ != nullptr) {
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    if (stop_ != nullptr)
        CloseHandle(stop_);
    for (HANDLE h : programs_)
        CloseHandle(h);
}

DWORD WINAPI ProgramWatch::Run(void* self)
{
    auto* watch = static_cast<ProgramWatch*>(self);
    const HANDLE waits[3] = {watch->stop_, watch->programs_[0], watch->programs_[1]};
    // When stop and a program are both signalled, the lowest index wins, so a stop posts nothing.
    const DWORD r = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0 + 1 || r == WAIT_OBJECT_0 + 2)
        PostMessageW(watch->window_, kProgramEnded, watch->generation_, 0);
    return 0;
}

void ProgramWatch::EndPrograms()
{
    for (HANDLE h : programs_) {
        // Only a process still running is closed; the one that already exited is left alone.
        if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT)
            CloseProcess(GetProcessId(h), 5000);
    }
}

// ------------------------------------------------------------------ worker

EditorHandler::EditorHandler(TForm1* form, int action, unsigned generation)
    : TThread(true), form_(form), action_(action), generation_(generation)
{
    // The ticket is taken on the creating thread, so workers run in creation order, whatever order
    // their threads start in.
    std::lock_guard<std::mutex> lock(form_->turnLock_);
    ticket_ = form_->nextTicket_++;
}

void EditorHandler::Execute()
{
    {
        std::unique_lock<std::mutex> lock(form_->turnLock_);
        // Blocks until serving_ reaches this ticket. For example, tickets 3, 4 and 5 run strictly
        // one after another.
        form_->turnChanged_.wait(lock, [this] { return form_->serving_ == ticket_; });
    }
    if (action_ == 1)
        StartSequence();
    else if (action_ == 2)
        StopSequence();
    else
        EndedSequence();
    {
        std::lock_guard<std::mutex> lock(form_->turnLock_);
        // Advancing under the lock and then waking every waiter lets only the next ticket's worker
        // pass its predicate.
        ++form_->serving_;
    }
    form_->turnChanged_.notify_all();
}

void EditorHandler::StartSequence()
{
    TForm1* f = form_;
    bool running = false;
    // Reads the Stop button's state on the UI thread; an enabled Stop means the editor is up, so
    // only the browser is opened.
    Synchronize([&] { running = f->StopBtn->Enabled(); });
    if (running) {
        f->OpenEditorInBrowser();
        return;
    }
    // Nothing is started from a folder or for a port the record does not hold.
    if (!f->RecordUsable()) {
        Synchronize([&] { f->ShowNotice(kRecordUnusable); });
        return;
    }
    Synchronize([&] {
        f->StartBtn->SetCaption(f->Text("Starting... Please wait..."));
        f->StartBtn->Repaint();
        f->StartEditorMenu->Caption = f->StartBtn->GetCaption();
    });
    // Clears leftovers from any earlier run and empties "tmp" before starting; the "editor"
    // sub-folder is kept.
    CloseEditorPrograms();
    CleanWorkFolders(f->DataRoot, false);
    HANDLE started[2] = {};
    if (!StartEditorPrograms(FromAnsi(f->InstallFolder), f->DataRoot, started)) {
        // Ends any process that did start, since StartEditorPrograms only closes handles.
        CloseEditorPrograms();
        Synchronize([&] {
            f->StartBtn->SetCaption(f->Text("Start Editor"));
            f->StartEditorMenu->Caption = f->StartBtn->GetCaption();
            f->StartBtn->Repaint();
            f->ShowNotice(kStartFailed);
        });
        return;
    }
    HWND window = nullptr;
    Synchronize([&] { window = f->Handle(); });
    // Advances the generation before creating the watch, so the watch carries the new number. The
    // process handles now belong to the watch.
    f->watch_ = std::make_unique<ProgramWatch>(started[0], started[1], window, ++f->watchGeneration_);
    f->OpenEditorInBrowser();
    Synchronize([&] {
        f->StopBtn->SetEnabled(true);
        f->StopEditorMenu->Enabled = true;
        f->StartBtn->SetCaption(f->Text("Open browser"));
        f->StartEditorMenu->Caption = f->StartBtn->GetCaption();
        f->StartBtn->Repaint();
    });
}

void EditorHandler::StopSequence()
{
    TForm1* f = form_;
    Synchronize([&] {
        f->StartBtn->SetEnabled(false);
        f->StartEditorMenu->Enabled = false;
        f->StopBtn->SetCaption(f->Text("Stopping... Please wait..."));
        f->StopEditorMenu->Caption = f->StopBtn->GetCaption();
        f->StopBtn->Repaint();
    });
    // The programs end now by this stop: their watch reports nothing.
    f->watch_.reset();
    // Advancing the generation makes any kProgramEnded notice already queued from the old watch
    // mismatch.
    ++f->watchGeneration_;
    CloseEditorPrograms();
    // A stop also empties the "editor" work sub-folder.
    CleanWorkFolders(f->DataRoot, true);
    ShowStopped();
}

void EditorHandler::EndedSequence()
{
    TForm1* f = form_;
    // A stop or a new start since the end was seen has dealt with it.
    if (f->watch_ == nullptr || generation_ != f->watchGeneration_)
        return;
    // Ends whichever of the pair is still running before the handles are released.
    f->watch_->EndPrograms();
    f->watch_.reset();
    ++f->watchGeneration_;
    ShowStopped();
    Synchronize([&] { f->ShowNotice(kProgramEnded); });
}

void EditorHandler::ShowStopped()
{
    TForm1* f = form_;
    Synchronize([&] {
        f->StartBtn->SetEnabled(true);
        f->StartEditorMenu->Enabled = true;
        f->StopBtn->SetEnabled(false);
        f->StopEditorMenu->Enabled = false;
        f->StartBtn->SetCaption(f->Text("Start Editor"));
        f->StartEditorMenu->Caption = f->StartBtn->GetCaption();
        f->StopBtn->SetCaption(f->Text("Stop Editor"));
        f->StopEditorMenu->Caption = f->StopBtn->GetCaption();
        f->StopBtn->Repaint();
    });
}

// -------------------------------------------------------------------- form

TForm1::TForm1(TComponent* owner) : TForm(owner)
{
    Form1 = this;
    SetName("Form1");
    Color = clWindow;
    BorderStyle = bsSingle;
    BorderIcons = biSystemMenu | biMinimize;
    PositionCentred = true;
    Font().Name = "Arial";
    Font().Height = -11;
    SetClientSize(216, 160);
    SetCaption("TVQ Editor");

    Image1 = new TImage(this);
    Image1->SetParent(this);
    Image1->SetBounds(30, 8, 155, 50);
    Image1->Picture().SetHandle(Logo());

    StartBtn = new QUBitBtn(this);
    StartBtn->SetName("StartBtn");
    StartBtn->SetParent(this);
    StartBtn->SetBounds(1, 72, 208, 32);
    StartBtn->Font().Name = "Verdana";
    StartBtn->Font().Height = -11;
    StartBtn->SetCaption("Start editor");
    StartBtn->OnClick = [this](TObject* s) { StartBtnClick(s); };

    StopBtn = new QUBitBtn(this);
    StopBtn->SetName("StopBtn");
    StopBtn->SetParent(this);
    StopBtn->SetBounds(1, 120, 208, 33);
    StopBtn->Font().Name = "Verdana";
    StopBtn->Font().Height = -11;
    StopBtn->SetCaption("Stop editor");
    StopBtn->SetEnabled(false);
    StopBtn->OnClick = [this](TObject* s) { StopBtnClick(s); };

    ImageList1 = new TImageList(this, 16, 16);
    for (int i = 0; i < 3; ++i) {
        HBITMAP b = MenuImage(i);
        ImageList1->Add(b);
        DeleteObject(b);
    }

    PopupMenu1 = new TPopupMenu(this);
    PopupMenu1->OwnerDraw = true;
    PopupMenu1->Images = ImageList1;
    // Image indices 0, 1 and 2 pick the start, stop and close bitmaps made by MenuImage.
    StartEditorMenu = new TMenuItem(nullptr);
    StartEditorMenu->Caption = "Start Editor";
    StartEditorMenu->ImageIndex = 0;
    StartEditorMenu->OnClick = [this](TObject* s) { StartEditorMenuClick(s); };
    StopEditorMenu = new TMenuItem(nullptr);
    StopEditorMenu->Caption = "Stop Editor";
    StopEditorMenu->ImageIndex = 1;
    StopEditorMenu->Enabled = false;
    StopEditorMenu->OnClick = [this](TObject* s) { StopEditorMenuClick(s); };
    Closeprogram1 = new TMenuItem(nullptr);
    Closeprogram1->Caption = "Close program";
    Closeprogram1->ImageIndex = 2;
    Closeprogram1->OnClick = [this](TObject* s) { Closeprogram1Click(s); };
    PopupMenu1->Items()->Add(StartEditorMenu);
    PopupMenu1->Items()->Add(StopEditorMenu);
    PopupMenu1->Items()->Add(Closeprogram1);

    TrayIcon1 = new TTrayIcon(this);
    TrayIcon1->Hint = "TVQ Editor";
    TrayIcon1->PopupMenu = PopupMenu1;
    TrayIcon1->OnClick = [this](TObject* s) { TrayIcon1Click(s); };
    TrayIcon1->OnDblClick = [this](TObject* s) { TrayIcon1Click(s); };
    TrayIcon1->SetVisible(true);
    // Minimizing hides the window; a tray click or double-click restores it.
    OnMinimize = [this](TObject*) { ShowWindow(Handle(), SW_HIDE); };

    QULangTranslate1 = new QULangTranslate(this);
    // Translation is run later, in FormCreate, once the language file is chosen.
    QULangTranslate1->ExecuteTranslation = false;

    QUFormCaption1 = new QUFormCaption(this);
    QUFormCaption1->Font().Name = "Verdana";
    QUFormCaption1->Font().Height = -11;
    QUFormCaption1->Font().Style = fsBold;
    QUFormCaption1->Font().Color = clWhite;

    OnCreate = [this](TObject* s) { FormCreate(s); };
    OnCloseQuery = [this](TObject* s, bool& canClose) { FormCloseQuery(s, canClose); };
}

TForm1::~TForm1()
{
    // Waits for every unfinished worker before the watch is reset, so no sequence touches watch_
    // after it is gone.
    for (auto& w : workers_)
        if (!w->Finished())
            w->WaitFor();
    watch_.reset();
    TrayIcon1->SetVisible(false);
    if (Form1 == this)
        Form1 = nullptr;
}

AnsiString TForm1::Text(const char* key)
{
    // Returns the translation in QUnicode's hex form, passing an empty QUnicode as the default.
    return QULangTranslate1->GetString(QUnicode(key), QUnicode()).ToHexString();
}

void TForm1::FormCreate(TObject*)
{
    QUFormCaption1->SetCaption("TVQ Editor");
    try {
        // Without a data root with a drive letter there is no record to read.
        DataRoot = DataRootFromEnvironment();
        const std::vector<AnsiString> record =
            DataRoot.empty() ? std::vector<AnsiString>()
                             : ReadRecord(DataRoot + L"\\TVQ\\Editor\\installationConfig.txt");
        InstallFolder = record.size() > 0 ? record[0] : AnsiString();
        HttpPort = StrToInt(record.size() > 1 ? record[1] : AnsiString());
        LanguageName = record.size() > 2 ? record[2] : AnsiString();
    } catch (const Exception& e) {
        Application->ShowException(e);
        return;
    }
    const std::wstring message = AlreadyRunningMessage(LanguageName);
    // The named semaphore marks a running copy; ERROR_ALREADY_EXISTS means another launcher
    // created it first.
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1, L"TVQ-Editor Launcher");
    if (semaphore != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(semaphore);
        MessageBoxW(nullptr, message.c_str(), FromAnsi(Application->Title).c_str(), MB_OK);
        Application->Terminate();
    }
    // The first copy keeps its semaphore handle for its whole life.

    QULangTranslate1->SetLocFilesPath(InstallFolder + "TVQ-Editor\\");
    QULangTranslate1->SetLocFilesWildCard("*.txt");
    QULangTranslate1->SetLocFileName("LngInstal.txt");
    QULangTranslate1->Execute();
    QULangTranslate1->SetLocFilesWildCard("Lang*.txt");
    AnsiString chosen;
    const TStringList& files = QULangTranslate1->LocFileList();
    // The last file whose mapped name equals LanguageName wins. With no match, Lang.txt is used.
    for (int i = 0; i < files.Count(); ++i) {
        if (QULangTranslate1->GetString(QUnicode(files.Strings(i)), QUnicode()).ToAnsiString() == LanguageName)
            chosen = files.Strings(i);
    }
    QULangTranslate1->SetLocFileName(chosen.empty() ? AnsiString("Lang.txt") : chosen);
    QULangTranslate1->Execute();
    ChangeLanguage();
}

bool TForm1::RecordUsable() const
{
    // Refuses an install folder with an embedded NUL, which would end the path early in the
    // Windows calls, and any port outside 1 to 65535.
    return !DataRoot.empty() && InstallFolder.find('\0') == AnsiString::npos &&
           IsDriveFullPath(FromAnsi(InstallFolder)) && HttpPort >= 1 && HttpPort <= 65535;
}

void TForm1::ShowNotice(const char* key)
{
    // The English text stands when the language file has none.
    const QUnicode text(QULangTranslate1->GetString(QUnicode(key), QUnicode(key)));
    const QUnicode title(QULangTranslate1->GetString(QUnicode("Message"), QUnicode("Message")));
    MessageBoxW(nullptr, text.wc_str(), title.wc_str(), MB_OK | MB_ICONERROR);
}

void TForm1::ChangeLanguage()
{
    Application->Title = "TVQ Editor";
    StartBtn->SetCaption(Text("Start Editor"));
    StopBtn->SetCaption(Text("Stop Editor"));
    QUFormCaption1->SetCaption(Text("TVQ Editor"));
    QULangTranslate1->TranslateMenu(PopupMenu1->Items());
    Font().Name = "Arial";
    Font().Charset = 1;
    Font().Height = -12;
    // Rebuilt after the menu is translated, so the owner-draw hooks use this form's font. The old
    // CMenu is destroyed only after the new one has hooked the items.
    menu_ = std::make_unique<CMenu>(PopupMenu1, &Font());
}

void TForm1::WndProc(TMessage& message)
{
    if (message.Msg == ProgramWatch::kProgramEnded) {
        // The generation from wParam goes to an "ended" worker, which ignores it if a stop or
        // start has since advanced watchGeneration_.
        RunWorker(3, static_cast<unsigned>(message.WParam));
        return;
    }
    TForm::WndProc(message);
}

EditorHandler* TForm1::RunWorker(int action, unsigned generation)
{
    // Records only start (1) or stop (2), never the "ended" action.
    if (action != 3)
        EditorAction = action;
    // Workers stay in workers_ until the form is destroyed, so the destructor can join each one.
    workers_.push_back(std::make_unique<EditorHandler>(this, action, generation));
    EditorHandler* worker = workers_.back().get();
    worker->Start();
    return worker;
}

void TForm1::RunStopAndWait()
{
    // The stop worker waits behind any earlier tickets, so this returns only after all queued work
    // and the stop have finished.
    RunWorker(2)->WaitFor();
}

void TForm1::StartBtnClick(TObject*) { RunWorker(1); }
void TForm1::StopBtnClick(TObject*) { RunWorker(2); }
void TForm1::StartEditorMenuClick(TObject*) { StartBtnClick(StartBtn); }
void TForm1::StopEditorMenuClick(TObject*) { StopBtnClick(StopBtn); }

void TForm1::FormCloseQuery(TObject*, bool& canClose)
{
    const QUnicode text(QULangTranslate1->GetString(QUnicode("Are you sure you want to close this program ?"), QUnicode()));
    const QUnicode title(QULangTranslate1->GetString(QUnicode("Message"), QUnicode()));
    // Any answer but Yes keeps the program open.
    if (MessageBoxW(nullptr, text.wc_str(), title.wc_str(), 0x24) != IDYES) {
        canClose = false;
        return;
    }
    // Stops the editor before closing, so its processes end and both work folders are emptied.
    RunStopAndWait();
    canClose = true;
}

void TForm1::TrayIcon1Click(TObject*)
{
    ShowWindow(Handle(), SW_RESTORE);
    SetForegroundWindow(Handle());
}

void TForm1::Closeprogram1Click(TObject*)
{
    RunStopAndWait();
    Application->Terminate();
}

void TForm1::OpenEditorInBrowser()
{
    const std::wstring url = L"http://localhost:" + std::to_wstring(HttpPort);
    ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_RESTORE);
}
