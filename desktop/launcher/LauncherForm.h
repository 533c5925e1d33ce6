#pragma once
// The Launcher's window: Start and Stop buttons, a tray icon with its popup
// menu, and the worker that starts or stops the HTTP server and the manager.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "CMenu.h"
#include "Controls.h"
#include "ExtCtrls.h"
#include "Menus.h"
#include "QUButtons.h"
#include "QUFormCaption.h"
#include "QULangTranslate.h"
#include "StdCtrls.h"
#include "Threads.h"

class TForm1;

// Waits for either of the two programs a start began; when one ends, posts
// kProgramEnded with its generation to the window, unless stopped first.
class ProgramWatch {
public:
    ProgramWatch(HANDLE server, HANDLE manager, HWND window, unsigned generation);
    // Stops the wait, then closes the handles.
    ~ProgramWatch();
    ProgramWatch(const ProgramWatch&) = delete;
    ProgramWatch& operator=(const ProgramWatch&) = delete;
    // Ends the programs that still run, each by its own handle.
    void EndPrograms();

    static constexpr UINT kProgramEnded = WM_APP + 1;

private:
    static DWORD WINAPI Run(void* self);
    HANDLE programs_[2];
    HANDLE stop_;
    HANDLE thread_ = nullptr;
    HWND window_;
    unsigned generation_;
};

// Performs one start (1), stop (2) or the stop after a started program ended
// by itself (3). Workers run one at a time, in the order of the clicks that
// created them.
class EditorHandler : public TThread {
public:
    EditorHandler(TForm1* form, int action, unsigned generation = 0);

protected:
    void Execute() override;

private:
    void StartSequence();
    void StopSequence();
    void EndedSequence();
    // Shows the stopped state: Start enabled, Stop disabled, their captions.
    void ShowStopped();
    TForm1* form_;
    int action_;
    unsigned generation_;
    unsigned ticket_;
};

class TForm1 : public TForm {
public:
    explicit TForm1(TComponent* owner);
    ~TForm1() override;
    AnsiString ClassName() const override { return "TForm1"; }

    TImage* Image1;
    QUBitBtn* StartBtn;
    QUBitBtn* StopBtn;
    TTrayIcon* TrayIcon1;
    TPopupMenu* PopupMenu1;
    TMenuItem* StartEditorMenu;
    TMenuItem* StopEditorMenu;
    TMenuItem* Closeprogram1;
    TImageList* ImageList1;
    QULangTranslate* QULangTranslate1;
    QUFormCaption* QUFormCaption1;

    int EditorAction = 0;
    int HttpPort = 0;
    AnsiString InstallFolder;
    // ALLUSERSPROFILE when it is a full path with a drive letter; empty
    // otherwise, and then no record is read and nothing is started or deleted.
    std::wstring DataRoot;

    void FormCreate(TObject* sender);
    void ChangeLanguage();
    void StartBtnClick(TObject* sender);
    void StopBtnClick(TObject* sender);
    void StartEditorMenuClick(TObject* sender);
    void StopEditorMenuClick(TObject* sender);
    void FormCloseQuery(TObject* sender, bool& canClose);
    void TrayIcon1Click(TObject* sender);
    void Closeprogram1Click(TObject* sender);
    void OpenEditorInBrowser();
    // Whether the record gave a full install folder with a drive letter (and
    // no control character) and a port from 1 to 65535, read from a data
    // root with a drive letter; Start is refused otherwise.
    bool RecordUsable() const;
    // A message box with the text for key (the key itself when untranslated).
    void ShowNotice(const char* key);

    // The text for a key, in the hex form.
    AnsiString Text(const char* key);

    void WndProc(TMessage& message) override;

private:
    friend class EditorHandler;
    EditorHandler* RunWorker(int action, unsigned generation = 0);
    void RunStopAndWait();

    // The watch of the programs the last start began; workers alone use it,
    // one at a time. Its generation changes at every start and stop.
    std::unique_ptr<ProgramWatch> watch_;
    unsigned watchGeneration_ = 0;

    std::unique_ptr<CMenu> menu_;
    std::vector<std::unique_ptr<EditorHandler>> workers_;
    // Turn-taking of the workers.
    std::mutex turnLock_;
    std::condition_variable turnChanged_;
    unsigned nextTicket_ = 0;
    unsigned serving_ = 0;
};

extern TForm1* Form1;
extern AnsiString LanguageName;
