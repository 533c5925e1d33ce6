#pragma once
// The Installer's wizard: language, destination, installation progress,
// finish and uninstall pages.

#include <string>
#include <vector>

#include "QUButtons.h"
#include "QUFormCaption.h"
#include "QULabel.h"
#include "QULangTranslate.h"
#include "StdCtrls.h"

class InstallerThread;

class TMainForm : public TForm {
public:
    explicit TMainForm(TComponent* owner);
    ~TMainForm() override;
    AnsiString ClassName() const override { return "TMainForm"; }

    TImage* Image1;
    TImage* Image2;
    TImage* Image4;
    TImage* PelmoImage;
    TImage* TarskImage;
    QULabel* WelcomeLbl;
    TPageControl* PageControl1;
    QULangTranslate* QULangTranslate1;
    QUFormCaption* QUFormCaption1;
    TTimer* Timer1;

    TTabSheet* LangTab;
    QUTextBox* LangTabVersionInfoLbl;
    QULabel* ChooseLanguageLbl;
    TRadioButton *RadioButton1, *RadioButton2, *RadioButton3, *RadioButton4, *RadioButton5;
    QULabel *QULabel1, *QULabel2, *QULabel3, *QULabel4, *QULabel5;
    QUBitBtn* LangTabNextStepBtn;
    TComboBox* LangCB;

    TTabSheet* PathTab;
    QUTextBox* PathTabInstallerInfoLbl;
    QULabel* DestinationDirectoryLbl;
    TEdit* DestPathED;
    QUBitBtn* BrowseBtn;
    QUTextBox* PleaseNoteLbl;
    QUBitBtn* PathTabPrevBtn;
    QUBitBtn* InstallBtn;

    TTabSheet* InstallTab;
    QUTextBox* InstallTabPleaseWaitLbl;
    QULabel* InstallationProgressLbl;
    TProgressBar* ProgressBar1;
    QUTextBox* InstallTabActionLbl;
    QUBitBtn* CancelInstallationBtn;

    TTabSheet* FinishTab;
    QULabel* InstallationCompleteLbl;
    QUTextBox* FinishTabInfoLbl;
    QUBitBtn* CloseBtn;
    QUBitBtn* StartEditorBtn;

    TTabSheet* UninstallTab;
    QUTextBox* UninstallLbl;
    TCheckBox* RemoveAllProjectsChb;
    QULabel* RemoveProjectsLbl;
    QUBitBtn* UninstallBtn;
    TProgressBar* ProgressBar2;
    QUBitBtn* UninstallPreviousStepBtn;
    QUBitBtn* UninstallNextStepBtn;

    // The text for an English key in the loaded language (empty when missing).
    QUnicode Text(const char* key);
    void ShowPage(int index);

    void FormShow(TObject* sender);
    void ChangeLanguage();
    void LangCBChange(TObject* sender);
    void RadioButtonClick(int number);
    void QULabelClick(int number);
    void LangTabNextStepBtnClick(TObject* sender);
    void PathTabShow(TObject* sender);
    void InstallTabShow(TObject* sender);
    void FinishTabShow(TObject* sender);
    void UninstallTabShow(TObject* sender);
    void PathTabPrevBtnClick(TObject* sender);
    void BrowseBtnClick(TObject* sender);
    void InstallBtnClick(TObject* sender);
    void CancelInstallationBtnClick(TObject* sender);
    void CloseBtnClick(TObject* sender);
    void StartEditorBtnClick(TObject* sender);
    void UninstallBtnClick(TObject* sender);
    void UninstallNextStepBtnClick(TObject* sender);
    void UninstallPreviousStepBtnClick(TObject* sender);
    void RemoveProjectsLblClick(TObject* sender);
    void Timer1Timer(TObject* sender);

    // Run on the GUI thread for the worker.
    void UpdateProgressBar();
    // Chooses the port and writes "httpd.conf" with lines 1 to 20; the
    // failure text, empty when it worked.
    std::string WriteServerConfig();
    // Adds the folder aliases to "httpd.conf" and writes "InstallerLangConfig".
    std::string WriteServerAliases();
    void CleanUpTempFiles();

    // Shared with the worker: the progress value and the chosen port.
    float Progress = 0;
    int HttpPort = 0;

private:
    static std::string ConfigPath(const AnsiString& path);
    bool WriteTreeFile(const std::string& path, const std::string& bytes);
    bool RecordExists() const;
    void StartUp();

    TRadioButton* radios_[5];
    QULabel* langLabels_[5];
    AnsiString temp_;  // T
    AnsiString allUsers_;  // A
    std::vector<std::string> languageFiles_;  // names in the language archive
    std::vector<std::string> configLines_;  // appended to the template
    std::string template_;
    InstallerThread* worker_ = nullptr;
    bool shownOnce_ = false;
};

extern TMainForm* MainForm;
