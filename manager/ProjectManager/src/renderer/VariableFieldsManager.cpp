/*
 * Holds what every variable field shares: writing the parent's text, one-time error reporting,
 * identities, and the per-project store of last values. Fields stage values in a store's Changes
 * document through StoreEntry(true). StoreWriteDoc writes them at once, or, while a QStoreStep is
 * open, notes the field so that the step writes each store file once. QVFStore::Write takes the
 * file's lock, settles an unfinished save-as record, reads the file again and merges the changes
 * into it before saving. The intent functions finish or undo saves left half done, and the
 * creators build a field from a type code or an XML node.
 */
#include "VariableFieldsManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <ostream>
#include <utility>
#include <vector>

#include "DebugLevel.h"
#include "Files.h"
#include "GlobalPrefs.h"
#include "IntentFiles.h"
#include "LogSystem.h"
#include "Renderable.h"
#include "VFComPort.h"
#include "VFCounter.h"
#include "VFDateTime.h"
#include "VFTextFile.h"
#include "XmlAccess.h"

// Added to the clock in NewIdentity and raised on each call, so identities made within one second
// differ: at time T the first is VF<T>, the next VF<T+1>.
long FNUnique = 0;

// The count of live fields; when the last one is destroyed, the orphan store's document is freed.
int QVariableFieldsManager::VFObjCntr = 0;
// The outermost open QStoreStep; while it is null, writes happen at once.
QVariableFieldsManager::QStoreStep* QVariableFieldsManager::CurrentStoreStep = nullptr;

namespace {
const char* const StoreRootName = "VF_Stored";

// The store of fields whose parent belongs to no project.
QVFStore& OrphanStore() {
    static QVFStore store;
    return store;
}

bool IsStoreRoot(xmlNodePtr node) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           xmlStrcmp(node->name, BAD_CAST StoreRootName) == 0;
}

// Writes the text as one line to the main log unless ALock is set, then sets
// it; 0 written, 1 locked.
int ReportOnce(bool& ALock, const char* AText) {
    // Once locked, a message is only let through again after the flag is cleared, e.g. by the
    // text-file field's VF_First.
    if (ALock) return 1;
    lcout << (AText ? AText : "") << std::endl;
    ALock = true;
    return 0;
}
}  // namespace

QVariableFieldsManager::QVariableFieldsManager(Renderable* AParent) : Parent(AParent) {
    // A generated identity to start with; LoadIdentity may replace it with a stored one.
    UniqeID = NewIdentity();
    ++VFObjCntr;
    if (DebugLevel > 101)
        lcout << "= = (Project Manager) QVariableFieldsManager::QVariableFieldsManager "
              << GetObjectIDString() << std::endl;
    if (DebugLevel > 100)
        lcout << "QVariableFieldsManager::QVariableFieldsManager: VFObjCntr=" << VFObjCntr
              << std::endl;
}

QVariableFieldsManager::~QVariableFieldsManager() {
    if (DebugLevel > 101)
        lcout << "= = (Project Manager) QVariableFieldsManager::~QVariableFieldsManager "
              << GetObjectIDString() << std::endl;
    if (VFObjCntr > 0) {
        --VFObjCntr;
        // Only the orphan store is freed here; stores held by parents are not touched.
        if (VFObjCntr == 0 && OrphanStore().Doc != nullptr) {
            if (DebugLevel > 99)
                lcout << "QVariableFieldsManager::~QVariableFieldsManager: destroying XMLStoreDoc"
                      << std::endl;
            StoreXmlDocDestruct();
        }
    }
}

// Returns whether the parent's text was replaced: with ACheckChange an equal text is left and
// false is returned, otherwise any parent gets the text and true is returned.
bool QVariableFieldsManager::VF_SetObjectText(std::u16string AText, bool ACheckChange) {
    if (Parent == nullptr) return false;
    if (ACheckChange && Parent->Text == AText) return false;
    Parent->Text = std::move(AText);
    return true;
}

int QVariableFieldsManager::VF_ReportFrequentError(std::string AText) {
    return VF_ReportFrequentError(AText.c_str());
}

int QVariableFieldsManager::VF_ReportFrequentError(const char* AText) {
    return ReportOnce(VF_FreqErrorLock, AText);
}

int QVariableFieldsManager::VF_ReportFrequentWarning(std::string AText) {
    return VF_ReportFrequentWarning(AText.c_str());
}

int QVariableFieldsManager::VF_ReportFrequentWarning(const char* AText) {
    return ReportOnce(VF_FreqWarningLock, AText);
}

std::string QVariableFieldsManager::GetObjectIDString() const {
    return Parent ? Parent->GetObjectIDString() : std::string("[-1]");
}

// ---------------------------------------------------------------- identity

std::string QVariableFieldsManager::NewIdentity() {
    long n = static_cast<long>(time(nullptr)) + FNUnique;
    ++FNUnique;
    return "VF" + std::to_string(n);
}

bool QVariableFieldsManager::IsValidIdentity(const std::string& AId) {
    // The identity becomes the element name of the field's store entry, so it must be a non-empty
    // XML NCName without NUL, e.g. "VF1700" passes and "1VF" fails because it starts with a digit.
    if (AId.empty() || AId.find('\0') != std::string::npos) return false;
    return xmlValidateNCName(BAD_CAST AId.c_str(), 0) == 0;
}

void QVariableFieldsManager::LoadIdentity(xmlNodePtr ANode) {
    xmlChar* value = xmlGetProp(ANode, BAD_CAST "UniqeID");
    // Without a UniqeID attribute the identity stays as it is.
    if (value == nullptr) return;
    std::string id(reinterpret_cast<const char*>(value));
    xmlFree(value);
    if (IsValidIdentity(id)) {
        UniqeID = id;
        return;
    }
    // An empty identity (a pasted object) or one that cannot name an element:
    // the field keeps the identity it has, which is always a generated one here
    // unless it was loaded before.
    if (!IsValidIdentity(UniqeID)) UniqeID = NewIdentity();
    if (DebugLevel > 100)
        lcout << "(Project Manager) " << GetObjectIDString() << " Variable field identity '" << id
              << "' cannot be used; keeping " << UniqeID << std::endl;
}

// ---------------------------------------------------------------- parent

void QVariableFieldsManager::RecordPreviousDim() {
    if (Parent == nullptr) return;
    int index = GlobalPrefs.BitmapIndex;
    // Only bitmap indices 0 and 1 have a slot in PreviousDim; any other index records nothing.
    if (index < 0 || index > 1) return;
    PreviousDim[index].width = Parent->width;
    PreviousDim[index].height = Parent->height;
}

void QVariableFieldsManager::RenameParentByDefault(const char* AName) {
    if (Parent == nullptr || Parent->ObjectType == nullptr) return;
    // Only a parent whose name still equals its type is renamed, so a name the user gave is kept.
    if (Parent->ObjectName == Parent->ObjectType) Parent->ObjectName = AName;
}

// ---------------------------------------------------------------- store locks

namespace {

// The data root's folder of lock files; empty without a data root.
std::string LockFolder() { return LockFolderOf(GlobalPrefs.RootDir); }

}  // namespace

QStoreLock::~QStoreLock() { Release(); }

QStoreLock::EResult QStoreLock::Take(const std::string& AStoreFile, const char* AKind, bool AWait) {
    // A lock held before is let go first, so one QStoreLock guards one store at a time.
    Release();
    if (AStoreFile.empty()) return EResult::Failed;
    const std::string folder = LockFolder();
    // Without a lock folder (no data root) the lock counts as held, and no lock file is used.
    if (folder.empty()) {
        Taken = true;
        Guarded = AStoreFile;
        return EResult::Held;
    }
    // Named after the normal form of the path: the file opened is the same one
    // however it is spelt (empty and "." parts are skipped there too).
    const std::string name = LockNameFor(GlobalPrefs.RootDir, AStoreFile, AKind);
    QLockDir dir(folder);
    const ELock result =
        File.Take(dir, name, AWait ? QLockWait::For(StoreLockWait) : QLockWait::None());
    if (result == ELock::Held) {
        Taken = true;
        Guarded = AStoreFile;
        return EResult::Held;
    }
    // Busy returns without a log line and the caller reports it; other failures are logged here
    // with errno's text or the timeout.
    if (result == ELock::Busy) return EResult::Busy;
    lcout << "(Project Manager) ERROR: Cannot lock the variable-field store ("
          << (result == ELock::TimedOut ? "held by another process until the wait's end" : strerror(errno))
          << "): " << folder << "/" << name << std::endl;
    return EResult::Failed;
}

void QStoreLock::Release() {
    if (File.Held()) {
        // A holder removes the lock file of a store that is not there.
        struct stat st;
        // lstat rather than stat, so a symbolic link at the store path counts as present even when
        // its target is gone.
        File.Release(lstat(Guarded.c_str(), &st) != 0 && errno == ENOENT);
    }
    Taken = false;
    Guarded.clear();
}

void QStoreLock::Swap(QStoreLock& AOther) {
    std::swap(File, AOther.File);
    std::swap(Taken, AOther.Taken);
    std::swap(Guarded, AOther.Guarded);
}

// ---------------------------------------------------------------- store file

QVFStore::~QVFStore() {
    Release();
    if (Changes != nullptr) xmlFreeDoc(Changes);
}

void QVFStore::Release() {
    if (Doc != nullptr) xmlFreeDoc(Doc);
    Doc = nullptr;
}

// Hands this store's document, pending changes, flags and held print lock to AOther, freeing what
// AOther had; this store is left with none of them.
void QVFStore::MoveTo(QVFStore& AOther) {
    AOther.Release();
    if (AOther.Changes != nullptr) xmlFreeDoc(AOther.Changes);
    AOther.ProjectPath = std::move(ProjectPath);
    AOther.Doc = std::exchange(Doc, nullptr);
    AOther.Changes = std::exchange(Changes, nullptr);
    AOther.Unreadable = std::exchange(Unreadable, false);
    AOther.WriteFailing = std::exchange(WriteFailing, false);
    // AOther's own lock is let go before the swap, so it does not come back into this store.
    AOther.PrintHold.Release();
    AOther.PrintHold.Swap(PrintHold);
    // A moved-from string has an unspecified value; clearing it makes it empty.
    ProjectPath.clear();
}

QVFStore& QVariableFieldsManager::Store() const {
    // A field uses its parent's store when the parent has one, and otherwise the process-wide
    // orphan store; fields that share a store share one document.
    return Parent != nullptr && Parent->VFStore != nullptr ? *Parent->VFStore : OrphanStore();
}

void QVariableFieldsManager::SetStoreProjectPath(const std::string& AProjectPath) {
    // Only the orphan store's project path is set; parent stores keep their own.
    OrphanStore().ProjectPath = AProjectPath;
}

const std::string& QVariableFieldsManager::GetStoreProjectPath() {
    return OrphanStore().ProjectPath;
}

namespace {

// The store file's name for a project file (StorePathFor without its checks);
// `AUnderRoot` tells whether the project lies in the data root.
std::string StoreNameFor(const std::string& AProjectPath, bool& AUnderRoot, std::string& ARelative) {
    const std::string& root = GlobalPrefs.RootDir;
    const std::string& store = GlobalPrefs.StorageVFDir;
    AUnderRoot = false;
    // A project without a file has no store: one file for every unnamed
    // project would carry counts from one to the next.
    if (store.empty() || AProjectPath.empty()) return std::string();
    // A plain prefix test: the project counts as under the root when its path begins with the root
    // string.
    AUnderRoot = !root.empty() && AProjectPath.compare(0, root.size(), root) == 0;
    // One store file, named one way, however the project's path is spelt: its
    // normal form (no empty, "." or ".." part), as its lock is named.
    std::string rel;
    if (!LockPathNormalForm(AUnderRoot ? AProjectPath.substr(root.size()) : AProjectPath, rel) ||
        rel.empty())
        return std::string();
    // A normal form that begins with a slash loses it, so the name lies beneath the store folder.
    if (rel[0] == '/') rel.erase(0, 1);
    ARelative = RemoveFileExt(rel) + ".sav";
    return store + ARelative;
}

}  // namespace

std::string QVariableFieldsManager::StorePathFor(const std::string& AProjectPath) {
    const std::string& store = GlobalPrefs.StorageVFDir;
    bool underRoot = false;
    std::string rel;
    const std::string path = StoreNameFor(AProjectPath, underRoot, rel);
    if (path.empty()) return path;

    const std::string& inner = rel;
    // Store folders are made only for a project under the data root.
    if (underRoot) mkdir_tree(store, 0777);
    // Its folder is made beneath the store folder; a path that leads out is
    // refused. The store file itself is opened beneath the store folder too.
    std::string leaf;
    // Opening the parent folder beneath the store folder shows that the path stays inside it; the
    // descriptor is only a check and is closed at once.
    const int dir = OpenConfinedParent(store, inner, underRoot, leaf);
    if (dir >= 0) {
        close(dir);
        return path;
    }
    // For a project outside the root, a store whose folder does not exist yet is still named, as
    // long as its path stays within the store folder.
    return errno == ENOENT && !underRoot && PathIsConfined(store, inner) ? path : std::string();
}

void QVariableFieldsManager::UpdateStoreFilePath() {
    StoreFilePath = StorePathFor(Store().ProjectPath);
    if (DebugLevel > 100)
        lcout << "(Project Manager)QVariableFieldsManager: For this object StoreFilePath="
              << StoreFilePath << std::endl;
}

namespace {

// The store file's path relative to the store folder.
bool StoreRelative(const std::string& APath, std::string& AInner) {
    return PathUnderFolder(GlobalPrefs.StorageVFDir, APath, AInner) && !AInner.empty();
}

}  // namespace

// Returns 0 with ADoc null when there is no file or no usable path, and 0 with ADoc set when the
// file was read. Returns -1 with the reason in AUnusable when a file is there but cannot serve as
// a store.
int ReadStoreFile(const std::string& AStoreFile, xmlDocPtr& ADoc, std::string& AUnusable) {
    ADoc = nullptr;
    AUnusable.clear();
    std::string inner;
    if (AStoreFile.empty() || !StoreRelative(AStoreFile, inner)) return 0;
    // O_NONBLOCK keeps the open from hanging on a FIFO at the path; the fstat check then refuses
    // anything that is not a regular file.
    const int fd = OpenConfined(GlobalPrefs.StorageVFDir, inner, O_RDONLY | O_NONBLOCK);
    struct stat st;
    if (fd < 0) {
        if (errno != ENOENT) AUnusable = strerror(errno);
    } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        AUnusable = "not a regular file";
    } else if (xmlDocPtr doc = XML_ReadFd(fd)) {
        // A parsed document whose root is not VF_Stored is freed and reported, so no other XML
        // file is ever merged into.
        if (IsStoreRoot(xmlDocGetRootElement(doc)))
            ADoc = doc;
        else
            xmlFreeDoc(doc);
        if (ADoc == nullptr) AUnusable = "not a variable-field store file";
    } else {
        AUnusable = "it does not parse";
    }
    if (fd >= 0) close(fd);
    return AUnusable.empty() ? 0 : -1;
}

int QVariableFieldsManager::StoreXmlDocInit() {
    QVFStore& store = Store();
    // The document is read once and reused until Write replaces it or it is released.
    if (store.Doc != nullptr) return 0;
    UpdateStoreFilePath();

    // Why an existing store file cannot be used; empty when there is none or it was read.
    std::string unusable;
    xmlDocPtr doc = nullptr;
    ReadStoreFile(StoreFilePath, doc, unusable);
    if (!unusable.empty()) {
        // Lost counts, not a first run: the file is kept for the user, and
        // nothing is stored over it until it can be read.
        if (!store.Unreadable)
            lcout << "(Project Manager) ERROR: Variable-field store file cannot be read (" << unusable
                  << "): " << StoreFilePath << "; it is kept, and nothing is stored over it" << std::endl;
        store.Unreadable = true;
        return -1;
    }
    if (store.Unreadable)
        lcout << "(Project Manager) Variable-field store file can be read again: " << StoreFilePath << std::endl;
    store.Unreadable = false;
    // With no file, a new empty document is used, so lookups find no entry and start values apply.
    store.Doc = doc != nullptr ? doc : xmlNewDoc(BAD_CAST "1.0");
    if (DebugLevel > 100)
        lcout << "QVariableFieldsManager::StoreXmlDocInit: XMLStoreDoc loaded/created. Path:"
              << StoreFilePath << std::endl;
    return 0;
}

int QVariableFieldsManager::StoreXmlDocDestruct() {
    // Only the orphan store's document is freed; its pending Changes remain.
    OrphanStore().Release();
    return 0;
}

namespace {

// The root "VF_Stored" of the document, made when missing.
xmlNodePtr StoreRoot(xmlDocPtr ADoc) {
    xmlNodePtr root = xmlDocGetRootElement(ADoc);
    if (IsStoreRoot(root)) return root;
    // Any other root element is unlinked and freed together with its contents, and an empty
    // VF_Stored takes its place.
    xmlNodePtr fresh = xmlNewDocNode(ADoc, nullptr, BAD_CAST StoreRootName, nullptr);
    xmlNodePtr old = xmlDocSetRootElement(ADoc, fresh);
    if (old != nullptr) {
        xmlUnlinkNode(old);
        xmlFreeNode(old);
    }
    return fresh;
}

// Entries are child elements named by the field identity; the first match is returned.
xmlNodePtr FindEntry(xmlNodePtr ARoot, const xmlChar* AId) {
    for (xmlNodePtr n = ARoot->children; n != nullptr; n = n->next)
        if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, AId) == 0) return n;
    return nullptr;
}

xmlNodePtr Entry(xmlNodePtr ARoot, const xmlChar* AId) {
    xmlNodePtr n = FindEntry(ARoot, AId);
    return n != nullptr ? n : xmlNewChild(ARoot, nullptr, AId, nullptr);
}

// Removes the whitespace text between the elements below ANode, so that the
// document written again is indented as a new one is.
void DropBlankText(xmlNodePtr ANode) {
    if (ANode == nullptr) return;
    for (xmlNodePtr n = ANode->children; n != nullptr;) {
        xmlNodePtr next = n->next;
        if (n->type == XML_TEXT_NODE && xmlIsBlankNode(n)) {
            xmlUnlinkNode(n);
            xmlFreeNode(n);
        } else if (n->type == XML_ELEMENT_NODE) {
            DropBlankText(n);
        }
        n = next;
    }
}

}  // namespace

// Copies each entry's attributes from AFrom over the same-named entry in ATo, making the entry
// when it is absent. Attributes that ATo holds and AFrom lacks are kept, so a merge removes no
// value, e.g. ATo VF1 Val=5 Cnt=2 merged with AFrom VF1 Val=7 gives Val=7 Cnt=2.
void MergeStoreEntries(xmlDocPtr AFrom, xmlDocPtr ATo) {
    xmlNodePtr from = xmlDocGetRootElement(AFrom);
    if (!IsStoreRoot(from)) return;
    xmlNodePtr to = StoreRoot(ATo);
    DropBlankText(to);
    for (xmlNodePtr e = from->children; e != nullptr; e = e->next) {
        if (e->type != XML_ELEMENT_NODE) continue;
        xmlNodePtr target = Entry(to, e->name);
        for (xmlAttrPtr a = e->properties; a != nullptr; a = a->next) {
            // xmlNodeGetContent on an attribute gives a newly allocated copy of its value, freed
            // below; a null value is written as empty.
            xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
            xmlSetProp(target, a->name, value != nullptr ? value : BAD_CAST "");
            if (value != nullptr) xmlFree(value);
        }
    }
}

namespace {

std::string IntentFolder() {
    std::string root = GlobalPrefs.RootDir;
    if (root.empty()) return std::string();
    // e.g. root "/data" gives "/data/tmp/intents/".
    if (root.back() != '/') root += '/';
    return root + "tmp/intents/";
}

void SyncFolderOf(const std::string& APath) {
    const std::string folder = RemovePathSection(APath);
    const int fd = open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Syncing the folder makes the removal of the file itself durable.
    fsync(fd);
    close(fd);
}

// Puts the store file back: its bytes, or no file.
bool PutStoreBack(const std::string& AStore, bool AExisted, const std::string& ABefore) {
    std::string inner;
    if (!StoreRelative(AStore, inner)) return false;
    // With AExisted the saved bytes are written back beneath the store folder; otherwise the file
    // is removed, and a file already missing counts as done.
    if (AExisted) return WriteFileConfined(GlobalPrefs.StorageVFDir, inner, ABefore, false, EFileKind::Committed);
    if (unlink(AStore.c_str()) != 0 && errno != ENOENT) return false;
    SyncFolderOf(AStore);
    return true;
}

}  // namespace

namespace {

// The path that SharedLockFileName wrote as AName (unless cut to its hash).
std::string UnescapedLockName(const std::string& AName) {
    std::string path;
    for (size_t i = 0; i < AName.size(); ++i) {
        // Reverses the escaping of "%2F" for "/" and "%25" for "%", e.g. "jobs%2Fa%25b.sav" gives
        // "jobs/a%b.sav".
        if (AName.compare(i, 3, "%2F") == 0) {
            path += '/';
            i += 2;
        } else if (AName.compare(i, 3, "%25") == 0) {
            path += '%';
            i += 2;
        } else {
            path += AName[i];
        }
    }
    return path;
}

}  // namespace

std::string StoreIntentPath(const std::string& AStoreFile) {
    const std::string folder = IntentFolder();
    std::string relative;
    // Empty without a data root or for a store outside it; otherwise the record is named after the
    // store's root-relative path, so each store has at most one record.
    if (folder.empty() || !PathUnderFolder(GlobalPrefs.RootDir, AStoreFile, relative) || relative.empty())
        return std::string();
    return folder + SharedLockFileName(relative);
}

int QStoreAs::Record(const std::string& AProjectFile, const std::string& AProjectText,
                     const std::string& AStoreText) {
    // Records the new and the earlier bytes of both the store and the project file before either
    // is written, so that an interrupted save can be finished or undone at the next start.
    const std::string intent = StoreIntentPath(Path);
    if (intent.empty()) {
        errno = EINVAL;
        return -1;
    }
    // The store is written first, then the project file.
    QIntentFile store{Path, GlobalPrefs.StorageVFDir, Existed, Before, AStoreText};
    QIntentFile project{AProjectFile, "", false, "", AProjectText};
    // A project file that does not exist yet is recorded as absent; any other read error stops the
    // save.
    if (ReadFileAt(AT_FDCWD, AProjectFile, project.Before))
        project.HadFile = true;
    else if (errno != ENOENT)
        return -1;
    std::string relative;
    // The project's folder is given only when the project lies under the data root.
    if (PathUnderFolder(GlobalPrefs.RootDir, AProjectFile, relative)) project.Folder = GlobalPrefs.RootDir;
    if (mkdir_tree(IntentFolder(), 0770) != 0 && errno != EEXIST) return -1;
    if (!WriteIntentRecord(intent, GlobalPrefs.RootDir, {store, project})) return -1;
    // Intent is set only after the record is written; Done does nothing without it.
    Intent = intent;
    return 0;
}

void QStoreAs::Done() {
    if (Intent.empty()) return;
    if (!RemoveIntentRecord(Intent))
        lcout << "(Project Manager) ERROR: Cannot remove the record of a finished save: " << Intent << std::endl;
    Intent.clear();
    // Clearing Path means a later Undo does not put the store back.
    Path.clear();
}

int QStoreAs::Undo() {
    bool done = true;
    if (!Path.empty()) {
        // e.g. a store that did not exist before is removed again.
        done = PutStoreBack(Path, Existed, Before);
        if (!done)
            lcout << "(Project Manager) ERROR: Cannot put the variable-field store file back as it was: " << Path
                  << std::endl;
    }
    // A store not put back keeps the record: the next start puts it back.
    if (done && !Intent.empty() && !RemoveIntentRecord(Intent))
        lcout << "(Project Manager) ERROR: Cannot remove the record of an undone save: " << Intent << std::endl;
    Intent.clear();
    Path.clear();
    return done ? 0 : -1;
}

int SettleStoreIntent(const std::string& AStoreFile, bool AQuiet) {
    const std::string intent = StoreIntentPath(AStoreFile);
    if (intent.empty()) return 0;
    const std::string& root = GlobalPrefs.RootDir;
    const std::string storeKey = IntentFileKey(root, AStoreFile);
    // The record may touch this store, and a project file whose store it is.
    const QIntentSettle settle = SettleIntentRecord(intent, root, [&](const std::string& AKey, QIntentFile& AFile) {
        if (AKey == storeKey) {
            AFile.Path = AStoreFile;
            AFile.Folder = GlobalPrefs.StorageVFDir;
            return true;
        }
        // A key relative to the root is joined to the root, with a slash added when the root lacks
        // one.
        const std::string project = AKey[0] == '/' ? AKey : (root.back() == '/' ? root : root + "/") + AKey;
        bool underRoot = false;
        std::string rel;
        if (StoreNameFor(project, underRoot, rel) != AStoreFile) return false;
        AFile.Path = project;
        AFile.Folder = underRoot ? root : std::string();
        return true;
    });
    std::string project;
    // The project is the last key that is not the store's; it only names the save in the log line.
    for (const std::string& key : settle.Keys)
        if (key != storeKey) project = key;
    switch (settle.Result) {
        case EIntentSettled::None:
        case EIntentSettled::Dropped:  // a users and groups record's outcome, never a store's
            return 0;
        case EIntentSettled::Kept:
        case EIntentSettled::PutBack:
            lcout << "(Project Manager) Save of " << project << " by process " << settle.Pid
                  << (settle.Result == EIntentSettled::Kept ? " finished: the store goes with the saved project"
                                                            : " undone: the store is back as it was")
                  << std::endl;
            return 0;
        case EIntentSettled::Damaged:
            if (!AQuiet)
                lcout << "(Project Manager) ERROR: The record of an unfinished save cannot be read; its project is "
                         "not loaded or saved, nor its counts stored, until it is dealt with: "
                      << settle.Cause << std::endl;
            // A code of its own, so Write can tell which record cannot be read.
            return StoreIntentUnreadable;
        case EIntentSettled::Failed:
            break;
    }
    if (!AQuiet)
        lcout << "(Project Manager) ERROR: Cannot settle the record of an unfinished save " << intent << ": "
              << settle.Cause << std::endl;
    return -1;
}

int FinishStoreIntent(const std::string& AStoreFile) {
    const std::string intent = StoreIntentPath(AStoreFile);
    // Without a record there is nothing to settle, and no lock is taken.
    if (intent.empty() || access(intent.c_str(), F_OK) != 0) return 0;
    QStoreLock lock;
    // Waits for the write lock, so no other process writes the store while its record is settled.
    if (lock.Take(AStoreFile, QStoreLock::Write, true) != QStoreLock::EResult::Held) {
        lcout << "(Project Manager) ERROR: Cannot lock the variable-field store of an unfinished save: " << AStoreFile
              << std::endl;
        return -1;
    }
    return SettleStoreIntent(AStoreFile);
}

int FinishProjectIntent(const std::string& AProjectFile) {
    bool underRoot = false;
    std::string rel;
    const std::string store = StoreNameFor(AProjectFile, underRoot, rel);
    // A project outside the data root has no record, since StoreIntentPath needs a path under the
    // root.
    return underRoot ? FinishStoreIntent(store) : 0;
}

std::string ProjectIntentPath(const std::string& AProjectFile) {
    bool underRoot = false;
    std::string rel;
    const std::string store = StoreNameFor(AProjectFile, underRoot, rel);
    return underRoot ? StoreIntentPath(store) : std::string();
}

// Settles each record left in the intent folder and returns how many settled without error.
int FinishStoreIntents() {
    const std::string folder = IntentFolder();
    if (folder.empty()) return 0;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return 0;
    const std::string& root = GlobalPrefs.RootDir;
    std::vector<std::string> stores;
    while (struct dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // ".bad": a record that an older build moved aside, for the user.
        if (name.empty() || name[0] == '.' || (name.size() > 4 && name.compare(name.size() - 4, 4, ".bad") == 0))
            continue;
        // The record of a store lies at that store's own name: read back from
        // the name, or, for a name cut to its hash, from the record (a damaged
        // one names nothing).
        const std::string base = root.back() == '/' ? root : root + "/";
        std::string store = base + UnescapedLockName(name);
        // The unescaped name is used only when it maps back to exactly this record's name;
        // otherwise the keys stored in the record are tried.
        if (StoreIntentPath(store) != folder + name) {
            store.clear();
            for (const std::string& key : IntentRecordKeys(folder + name, root)) {
                const std::string path = key[0] == '/' ? key : base + key;
                if (StoreIntentPath(path) == folder + name) store = path;
            }
        }
        if (!store.empty())
            stores.push_back(store);
        else
            lcout << "(Project Manager) ERROR: Unreadable record of a save: " << folder << name << std::endl;
    }
    closedir(dir);
    int finished = 0;
    for (const std::string& store : stores)
        if (FinishStoreIntent(store) == 0) ++finished;
    return finished;
}

xmlNodePtr QVFStore::ChangeEntry(const std::string& AId) {
    // Changes is made on first use and holds one entry per field identity.
    if (Changes == nullptr) Changes = xmlNewDoc(BAD_CAST "1.0");
    return Entry(StoreRoot(Changes), BAD_CAST AId.c_str());
}

xmlNodePtr QVariableFieldsManager::StoreEntry(bool ACreate) {
    if (!IsValidIdentity(UniqeID)) {
        lcout << "(Project Manager) " << GetObjectIDString()
              << " Variable field has no usable identity; nothing stored" << std::endl;
        return nullptr;
    }
    // With ACreate the entry comes from the pending Changes and is made when needed. Without it,
    // only the loaded Doc is searched, so a read never sees changes that are not written yet.
    if (ACreate) return Store().ChangeEntry(UniqeID);
    xmlDocPtr doc = Store().Doc;
    if (doc == nullptr) return nullptr;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!IsStoreRoot(root)) return nullptr;
    return FindEntry(root, BAD_CAST UniqeID.c_str());
}

int QVariableFieldsManager::StoreWriteDoc() {
    if (Store().Changes == nullptr) return 0;
    // Inside a QStoreStep the field is only noted and the step writes later; a field noted more
    // than once still causes one write per file.
    if (CurrentStoreStep != nullptr) {
        CurrentStoreStep->Noted.push_back(this);
        return 0;
    }
    return StoreWriteNow(EFileKind::Durable);
}

// Writes the reservation that AAhead worked out into the field's entry and sets StoreReserved. The
// field's next VF_Store then stores its recorded value instead, as the text-file field's VF_Store
// does.
int QVariableFieldsManager::VF_StoreAhead(const QStoreAhead& AAhead) {
    if (StoreXmlDocInit() != 0) return -1;
    xmlNodePtr entry = StoreEntry(true);
    if (entry == nullptr) return 0;  // no usable identity: nothing is stored for it
    AAhead.Put(entry);
    StoreReserved = true;
    return StoreWriteDoc();
}

int QVariableFieldsManager::StoreWriteNow(EFileKind AKind) {
    // The store path is worked out again, since the project path may have changed since the last
    // write.
    UpdateStoreFilePath();
    return Store().Write(Store().ProjectPath, AKind);
}

QStoreLock::EResult TakeStoreLock(QStoreLock& ALock, const std::string& AStoreFile, const char* AKind) {
    // Mode 0 does not wait for a busy lock; any other mode waits.
    const bool wait = GlobalPrefs.Mode != 0;
    QFileWorkUnlocked unlocked;
    return ALock.Take(AStoreFile, AKind, wait);
}

int QVFStore::Write(const std::string& AProjectPath, EFileKind AKind) {
    if (Changes == nullptr) return 0;
    const std::string path = QVariableFieldsManager::StorePathFor(AProjectPath);
    std::string inner;
    std::string cause;
    const char* failure = nullptr;
    QStoreLock lock;
    xmlDocPtr fresh = nullptr;
    QStoreLock::EResult taken = QStoreLock::EResult::Failed;
    int settled = 0;
    // LockBusy and UnreadableRecord describe only the outcome of this call.
    LockBusy = false;
    UnreadableRecord.clear();
    if (path.empty() || !StoreRelative(path, inner)) {
        failure = "Variable-field store file refused for project path";
    } else if ((taken = TakeStoreLock(lock, path, QStoreLock::Write)) != QStoreLock::EResult::Held) {
        LockBusy = taken == QStoreLock::EResult::Busy;
        failure = LockBusy ? "Variable-field store file locked by another process:"
                           : "Cannot lock variable-field store file:";
    } else if (access(StoreIntentPath(path).c_str(), F_OK) == 0 &&
               (settled = SettleStoreIntent(path, WriteFailing)) != 0) {
        // A save under a new name left unfinished decides what the file holds first.
        failure = "Cannot settle an unfinished save of variable-field store file:";
        std::string record;
        if (settled == StoreIntentUnreadable && PathUnderFolder(GlobalPrefs.RootDir, StoreIntentPath(path), record))
            UnreadableRecord = record;
    } else if (ReadStoreFile(path, fresh, cause) != 0) {
        // Lost counts, or something else in its place: the file is kept.
        Unreadable = true;
        cause = "Cannot write variable-field store file (the file there cannot be read: " + cause + "):";
        failure = cause.c_str();
    } else {
        if (fresh == nullptr) fresh = xmlNewDoc(BAD_CAST "1.0");
        MergeStoreEntries(Changes, fresh);
        if (XML_SaveConfined(fresh, GlobalPrefs.StorageVFDir, inner, true, AKind) != 0)
            failure = "Cannot write variable-field store file:";
    }
    // What was stored is now in the file, or dropped: its fields mark it again.
    xmlFreeDoc(Changes);
    Changes = nullptr;
    if (failure == nullptr) {
        Release();
        // The merged document becomes Doc, so later reads see what was written.
        Doc = fresh;
        Unreadable = false;
        if (WriteFailing)
            lcout << "(Project Manager) Variable-field store file written again: " << path << std::endl;
        WriteFailing = false;
        return 0;
    }
    if (fresh != nullptr) xmlFreeDoc(fresh);
    // Only the first failure of a run is logged; a success logs that writing works again and lets
    // the next failure be logged.
    if (!WriteFailing)
        lcout << "(Project Manager) ERROR: " << failure << " "
              << (path.empty() ? "'" + AProjectPath + "'" : path) << "; values not stored" << std::endl;
    WriteFailing = true;
    return -1;
}

QVariableFieldsManager::QStoreStep::QStoreStep() : QStoreStep(EFileKind::Durable) {}

QVariableFieldsManager::QStoreStep::QStoreStep(EFileKind AKind) : Kind(AKind) {
    // Only the first step opened becomes current; nested steps leave it and write nothing
    // themselves.
    if (CurrentStoreStep == nullptr) {
        CurrentStoreStep = this;
        Outer = true;
    }
}

QVariableFieldsManager::QStoreStep::~QStoreStep() {
    try {
        Write();
    } catch (...) {
        // Nothing may leave a destructor; the fields keep what they could not store.
    }
    if (Outer) CurrentStoreStep = nullptr;
}

int QVariableFieldsManager::QStoreStep::Write() {
    if (!Outer) return 0;
    std::vector<QVariableFieldsManager*> noted;
    noted.swap(Noted);
    // Every field of one store file shares the document: one write per file,
    // which also decides for the others of that file.
    int result = 0;
    std::map<std::string, int> written;   // store file: the result of its write
    for (QVariableFieldsManager* field : noted) {
        field->UpdateStoreFilePath();
        // try_emplace inserts -1 only for a file not seen yet, so each store file is written once
        // and its result applies to every field noted for it, e.g. three fields of one file give
        // one write.
        const auto [at, first] = written.try_emplace(field->StoreFilePath, -1);
        if (first) at->second = field->StoreWriteNow(Kind);
        if (at->second != 0) {
            // Each field of a failed file marks its value again so that a later store retries it,
            // e.g. the text-file field sets StoreActive.
            field->StoreWriteFailed();
            result = -1;
        }
    }
    return result;
}

// ---------------------------------------------------------------- creators

QVariableFieldsManager* CreateVariableManager(Renderable* AParent, int AObjectType) {
    // An unknown code gives null; the caller owns the new field.
    if (DebugLevel > 101)
        lcout << "= = (Project Manager) CreateVariableManager type: " << AObjectType << std::endl;
    switch (AObjectType) {
        case VF_TYPE_COUNTER:
            return new QVariableCounter(AParent);
        case VF_TYPE_DATE_TIME:
            return new QVariableFDateTime(AParent);
        case VF_TYPE_TXTFILE:
            return new QVariableFTxtFile(AParent);
        case VF_TYPE_COMPORT:
            return new QVariableFComPort(AParent);
        default:
            return nullptr;
    }
}

QVariableFieldsManager* XML_CreateVariableManager(Renderable* AParent, xmlNodePtr ANode) {
    xmlNodePtr node = XML_FindNode("VariableFManager", ANode, false);
    if (node == nullptr) return nullptr;
    const std::string type = xml2string(node, "VarFManType", "");
    int code = 0;
    // These are the type names that the fields' XML_Save methods write, e.g. "TxtFile" and
    // "UnivDateTime"; any other name gives null.
    if (type == "Counter")
        code = VF_TYPE_COUNTER;
    else if (type == "UnivDateTime")
        code = VF_TYPE_DATE_TIME;
    else if (type == "TxtFile")
        code = VF_TYPE_TXTFILE;
    else if (type == "ComPort")
        code = VF_TYPE_COMPORT;
    else
        return nullptr;
    QVariableFieldsManager* field = CreateVariableManager(AParent, code);
    if (field == nullptr) return nullptr;
    // A load that throws deletes the half-made field before passing the exception on.
    try {
        field->XML_Load(node);
    } catch (...) {
        delete field;
        throw;
    }
    return field;
}
