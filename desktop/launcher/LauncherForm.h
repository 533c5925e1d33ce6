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

// Performs one start (1) or stop (2). Workers run one at a time, in the
// order of the clicks that created them.
class EditorHandler : public TThread {
public:
    EditorHandler(TForm1* form, int action);

protected:
    void Execute() override;

private:
    void StartSequence();
    void StopSequence();
    TForm1* form_;
    int action_;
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
    // Whether the record gave a full install folder with a drive letter and
    // a port from 1 to 65535; Start is refused otherwise.
    bool RecordUsable() const;
    // A message box with the text for key (the key itself when untranslated).
    void ShowNotice(const char* key);

    // The text for a key, in the hex form.
    AnsiString Text(const char* key);

private:
    friend class EditorHandler;
    EditorHandler* RunWorker(int action);
    void RunStopAndWait();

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
