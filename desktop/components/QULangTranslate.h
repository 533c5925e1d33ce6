#pragma once
// Translator of the desktop programs: lists the language files of a folder,
// loads one, looks texts up by their English source text, reads name=value
// parameters, translates the captions and items of its form's controls and
// a menu's captions, and can log the source texts that it did not find.

#include <cstdio>
#include <memory>
#include <string>

#include "Classes.h"
#include "QUnicode.h"

#ifdef _WIN32
class TMenuItem;
#endif

class QULangTranslate : public TComponent {
public:
    explicit QULangTranslate(TComponent* owner);
    ~QULangTranslate() override;

    bool TransQULabel = true;
    bool TransQUComboBox = true;
    bool TransQUMenu = true;  // shared with other translators; nothing consults it
    bool TransQUBitBtn = true;
    bool ExecuteTranslation = true;
    AnsiString LogFileName;

    const AnsiString& LocFilesPath() const { return locFilesPath_; }
    void SetLocFilesPath(const AnsiString& path);
    const AnsiString& LocFilesWildCard() const { return wildCard_; }
    void SetLocFilesWildCard(const AnsiString& pattern);
    int LocFileIndex() const { return locFileIndex_; }
    void SetLocFileIndex(int index);
    const AnsiString& LocFileName() const { return locFileName_; }
    void SetLocFileName(const AnsiString& name);
    const AnsiString& SrcObjName() const { return srcObjName_; }
    void SetSrcObjName(const AnsiString& name);
    const TStringList& LocFileList() const { return fileList_; }
    // Set by the last GetString or GetParam.
    bool Found() const { return found_; }
    // Units of the loaded text, or -1 when nothing is loaded.
    int LoadedLength() const;

    void Loaded() override;
    void Execute();
    QUnicode GetString(const QUnicode& key, const QUnicode& def);
    QUnicode GetParam(const QUnicode& name, const QUnicode& def);
    int GetInt(const QUnicode& name, int def);
#ifdef _WIN32
    void SetControlProperties(TComponent* component);
    void TranslateStrings(TStringList* items, bool hexForm);
    void TranslateMenu(TMenuItem* item);
#endif
    int OpenLocaleFile(const AnsiString& path);
    void CreateLocFilesList();
    void SetSrcObjParams();
    void AddToLog(const AnsiString& key);
    void CreateManualList(QUnicode& list);
    void SaveManualListToFile(int index);

private:
    AnsiString ListFolder() const;

    AnsiString locFilesPath_;
    AnsiString wildCard_ = "*.txt";
    int locFileIndex_ = 0;
    AnsiString locFileName_;
    AnsiString srcObjName_;
    TStringList fileList_;
    QULangTranslate* shared_ = nullptr;
    bool listBuilt_ = false;
    std::FILE* log_ = nullptr;
    // The loaded text; translators that share hold the same text.
    std::shared_ptr<const std::u16string> text_;
    bool found_ = false;
};
