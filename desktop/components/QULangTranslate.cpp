/*
 * Loads a UTF-16 language file and answers translation and parameter look-ups from its text. Every
 * instance registers in a process-wide list. One that names another through srcObjName_ copies
 * that translator's settings and shares its decoded text via a shared pointer, so the file is read
 * only once. Loaded builds the file list once and may call Execute, which loads the selected file
 * and refreshes every translator's shared state. Look-ups set found_, and keys that are missing
 * can be appended to a log file.
 */
#include "QULangTranslate.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "LangFile.h"
#include "QFileSearch.h"

#ifdef _WIN32
#include <share.h>
#include <windows.h>
#endif

namespace {

// Every living translator, for sharing by name.
std::vector<QULangTranslate*>& Translators()
{
    // The registry is filled by the constructor and emptied by the destructor.
    static std::vector<QULangTranslate*> all;
    return all;
}

bool IsDelimiter(char c)
{
    return c == '\\' || c == '/';
}

AnsiString FileNameOf(const AnsiString& path)
{
    const size_t cut = path.find_last_of("\\/");
    return cut == AnsiString::npos ? path : path.substr(cut + 1);
}

bool IsReadOnlyFile(const AnsiString& path, bool& exists)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesA(path.c_str());
    exists = attributes != INVALID_FILE_ATTRIBUTES;
    return exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
    struct stat st {};
    exists = ::stat(path.c_str(), &st) == 0;
    // On other systems a file counts as read-only when no write bit is set.
    return exists && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
#endif
}

std::FILE* OpenLogForAppend(const AnsiString& path)
{
#ifdef _WIN32
    // On Windows the log is opened so that other processes may read it but not write to it.
    return _fsopen(path.c_str(), "ab", _SH_DENYWR);
#else
    return std::fopen(path.c_str(), "ab");
#endif
}

}  // namespace

QULangTranslate::QULangTranslate(TComponent* owner) : TComponent(owner)
{
    Translators().push_back(this);
}

QULangTranslate::~QULangTranslate()
{
    if (log_ != nullptr)
        std::fclose(log_);
    auto& all = Translators();
    // Clears every shared_ pointer that refers to this instance, so no translator keeps a dangling
    // pointer to it.
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    for (QULangTranslate* other : all) {
        if (other->shared_ == this)
            other->shared_ = nullptr;
    }
}

void QULangTranslate::SetLocFilesPath(const AnsiString& path)
{
    locFilesPath_ = path;
    // An empty path becomes just the delimiter.
    if (locFilesPath_.empty() || !IsDelimiter(locFilesPath_.back()))
        locFilesPath_.push_back(PathDelimiter());
}

void QULangTranslate::SetLocFilesWildCard(const AnsiString& pattern)
{
    wildCard_ = pattern;
    CreateLocFilesList();
}

void QULangTranslate::SetLocFileIndex(int index)
{
    locFileIndex_ = index;
    // Own text is dropped so the next Execute reloads. Text shared from another translator is
    // kept.
    if (srcObjName_.empty())
        text_.reset();
}

void QULangTranslate::SetLocFileName(const AnsiString& name)
{
    locFileName_ = name;
    int match = -1;
    for (int i = 0; i < fileList_.Count(); ++i) {
        // Substring match, and the last matching entry wins.
        if (fileList_.Strings(i).find(name) != AnsiString::npos)
            match = i;
    }
    if (match >= 0)
        SetLocFileIndex(match);
}

void QULangTranslate::SetSrcObjName(const AnsiString& name)
{
    // Shared text stays with its owner; an own text is freed.
    text_.reset();
    srcObjName_ = name;
}

int QULangTranslate::LoadedLength() const
{
    // -1 means no text is loaded, which is distinct from a loaded empty text.
    return text_ ? static_cast<int>(text_->size()) : -1;
}

AnsiString QULangTranslate::ListFolder() const
{
    AnsiString folder = locFilesPath_.empty() ? ProgramFolder() : locFilesPath_;
    if (folder.empty() || !IsDelimiter(folder.back()))
        folder.push_back(PathDelimiter());
    return folder;
}

void QULangTranslate::CreateLocFilesList()
{
    fileList_.Clear();
    QFileSearch search;
    AnsiString folder = ListFolder();
    // The trailing delimiter is stripped for the search. Entries are added in reverse search
    // order, as bare file names.
    search.Search(folder.substr(0, folder.size() - 1), wildCard_);
    for (int i = search.List->Count() - 1; i >= 0; --i)
        fileList_.Add(FileNameOf(search.List->Strings(i)));
}

void QULangTranslate::SetSrcObjParams()
{
    if (srcObjName_.empty())
        return;
    // When several translators share the name, the last one in the registry supplies the settings.
    for (QULangTranslate* other : Translators()) {
        if (other == this || other->Name() != srcObjName_)
            continue;
        shared_ = other;
        locFileIndex_ = other->locFileIndex_;
        fileList_.Assign(other->fileList_);
        wildCard_ = other->wildCard_;
        TransQULabel = other->TransQULabel;
        TransQUComboBox = other->TransQUComboBox;
        TransQUMenu = other->TransQUMenu;
        TransQUBitBtn = other->TransQUBitBtn;
        // The shared pointer is copied, not the text.
        text_ = other->text_;
    }
}

void QULangTranslate::Loaded()
{
    SetSrcObjParams();
    // The guard keeps repeated Loaded calls from rebuilding the list and re-running Execute.
    if (listBuilt_)
        return;
    listBuilt_ = true;
    CreateLocFilesList();
    if (!Designing() && ExecuteTranslation)
        Execute();
}

void QULangTranslate::Execute()
{
    SetSrcObjParams();
    if (locFileIndex_ < 0)
        return;
    if (!text_ && fileList_.Count() > 0) {
        OpenLocaleFile(ListFolder() + fileList_.Strings(locFileIndex_));
        // Refreshes every translator so those sharing this one receive the newly loaded text.
        for (QULangTranslate* other : std::vector<QULangTranslate*>(Translators()))
            other->SetSrcObjParams();
    }
#ifdef _WIN32
    if (Owner() != nullptr)
        SetControlProperties(Owner());
#endif
}

int QULangTranslate::OpenLocaleFile(const AnsiString& path)
{
    // Reset first, so a failed or rejected load leaves no text behind.
    text_.reset();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EFOpenError("Cannot open file \"" + path + "\"");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto text = std::make_shared<std::u16string>();
    switch (langfile::Decode(bytes, *text)) {
    case langfile::ReadResult::NoByteOrderMark:
        // Format errors are shown to the user and reported as 0. Only an unopenable file throws.
        ShowMessage("Inproper language file!!!");
        return 0;
    case langfile::ReadResult::OddLength:
        ShowMessage("Incorrect file length!!!");
        return 0;
    case langfile::ReadResult::Loaded:
        break;
    }
    text_ = std::move(text);
    return 1;
}

QUnicode QULangTranslate::GetString(const QUnicode& key, const QUnicode& def)
{
    found_ = false;
    // The local copy keeps the text alive for the whole look-up.
    const auto text = text_;
    if (!text)
        return def;
    if (auto translation = langfile::LookUp(*text, key.View())) {
        found_ = true;
        return QUnicode(translation->c_str());
    }
    // Only translations that are missing are logged, never parameters.
    AddToLog(key.ToAnsiString());
    return def;
}

QUnicode QULangTranslate::GetParam(const QUnicode& name, const QUnicode& def)
{
    found_ = false;
    const auto text = text_;
    if (!text)
        return def;
    if (auto value = langfile::Param(*text, name.View())) {
        found_ = true;
        return QUnicode(value->c_str());
    }
    return def;
}

int QULangTranslate::GetInt(const QUnicode& name, int def)
{
    if (!text_)
        return def;
    // A missing or non-numeric parameter yields def.
    return StrToIntDef(GetParam(name, QUnicode()).ToAnsiString(), def);
}

void QULangTranslate::AddToLog(const AnsiString& key)
{
    if (LogFileName.empty())
        return;
    try {
        // The log is opened on first use and kept open. A read-only file disables logging for this
        // call.
        if (log_ == nullptr) {
            bool exists = false;
            if (IsReadOnlyFile(LogFileName, exists))
                return;
            log_ = OpenLogForAppend(LogFileName);
            if (log_ == nullptr)
                return;
        }
        const AnsiString module = Owner() != nullptr ? Owner()->Name() : AnsiString("Unknown module");
        // For owner MainForm and key Hello the log line is MainForm: "Hello" followed by CRLF.
        const AnsiString line = module + ": \"" + key + "\"\r\n";
        std::fwrite(line.data(), 1, line.size(), log_);
        std::fflush(log_);
    } catch (...) {
        // Logging never disturbs a look-up.
    }
}

void QULangTranslate::CreateManualList(QUnicode& list)
{
    const auto text = text_;
    if (!text)
        return;
    const std::u16string table = langfile::ManualList(*text);
    list = list + QUnicode(table.c_str());
}

void QULangTranslate::SaveManualListToFile(int index)
{
    SetLocFileIndex(index);
    Execute();
    QUnicode table;
    CreateManualList(table);
    AnsiString name = fileList_.Strings(index);
    // "_List" goes before the last four characters, so "de.lng" becomes "de_List.lng".
    name.insert(name.size() >= 4 ? name.size() - 4 : 0, "_List");
    std::ofstream out(locFilesPath_ + name, std::ios::binary | std::ios::trunc);
    if (!out)
        throw EFOpenError("Cannot create file \"" + locFilesPath_ + name + "\"");
    // Writes a big-endian byte order mark, then each UTF-16 unit as its high byte followed by its
    // low byte.
    std::string bytes = "\xFE\xFF";
    for (char16_t u : table.View()) {
        bytes.push_back(static_cast<char>(u >> 8));
        bytes.push_back(static_cast<char>(u & 0xFF));
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw Exception("Cannot write file \"" + locFilesPath_ + name + "\"");
}
