#include "VariableFieldsManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <ostream>
#include <utility>

#include "DebugLevel.h"
#include "Files.h"
#include "GlobalPrefs.h"
#include "LogSystem.h"
#include "Renderable.h"
#include "VFComPort.h"
#include "VFCounter.h"
#include "VFDateTime.h"
#include "VFTextFile.h"
#include "XmlAccess.h"

long FNUnique = 0;

int QVariableFieldsManager::VFObjCntr = 0;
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
    if (ALock) return 1;
    lcout << (AText ? AText : "") << std::endl;
    ALock = true;
    return 0;
}
}  // namespace

QVariableFieldsManager::QVariableFieldsManager(Renderable* AParent) : Parent(AParent) {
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
        if (VFObjCntr == 0 && OrphanStore().Doc != nullptr) {
            if (DebugLevel > 99)
                lcout << "QVariableFieldsManager::~QVariableFieldsManager: destroying XMLStoreDoc"
                      << std::endl;
            StoreXmlDocDestruct();
        }
    }
}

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
    if (AId.empty() || AId.find('\0') != std::string::npos) return false;
    return xmlValidateNCName(BAD_CAST AId.c_str(), 0) == 0;
}

void QVariableFieldsManager::LoadIdentity(xmlNodePtr ANode) {
    xmlChar* value = xmlGetProp(ANode, BAD_CAST "UniqeID");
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
    if (index < 0 || index > 1) return;
    PreviousDim[index].width = Parent->width;
    PreviousDim[index].height = Parent->height;
}

void QVariableFieldsManager::RenameParentByDefault(const char* AName) {
    if (Parent == nullptr || Parent->ObjectType == nullptr) return;
    if (Parent->ObjectName == Parent->ObjectType) Parent->ObjectName = AName;
}

// ---------------------------------------------------------------- store file

QVFStore::~QVFStore() { Release(); }

void QVFStore::Release() {
    if (Doc != nullptr) xmlFreeDoc(Doc);
    Doc = nullptr;
}

void QVFStore::MoveTo(QVFStore& AOther) {
    AOther.Release();
    AOther.ProjectPath = std::move(ProjectPath);
    AOther.Doc = std::exchange(Doc, nullptr);
    AOther.Unreadable = std::exchange(Unreadable, false);
    AOther.WriteFailing = std::exchange(WriteFailing, false);
    ProjectPath.clear();
}

QVFStore& QVariableFieldsManager::Store() const {
    return Parent != nullptr && Parent->VFStore != nullptr ? *Parent->VFStore : OrphanStore();
}

void QVariableFieldsManager::SetStoreProjectPath(const std::string& AProjectPath) {
    OrphanStore().ProjectPath = AProjectPath;
}

const std::string& QVariableFieldsManager::GetStoreProjectPath() {
    return OrphanStore().ProjectPath;
}

std::string QVariableFieldsManager::StorePathFor(const std::string& AProjectPath) {
    const std::string& root = GlobalPrefs.RootDir;
    const std::string& store = GlobalPrefs.StorageVFDir;
    // A project without a file has no store: one file for every unnamed
    // project would carry counts from one to the next.
    if (store.empty() || AProjectPath.empty()) return std::string();

    const bool underRoot =
        !root.empty() && AProjectPath.compare(0, root.size(), root) == 0;
    std::string rel = underRoot ? AProjectPath.substr(root.size()) : AProjectPath;
    rel = RemoveFileExt(rel) + ".sav";
    const std::string path = store + rel;

    std::string inner = rel;
    while (!inner.empty() && inner[0] == '/') inner.erase(0, 1);
    if (underRoot) mkdir_tree(store, 0777);
    // Its folder is made beneath the store folder; a path that leads out is
    // refused. The store file itself is opened beneath the store folder too.
    std::string leaf;
    const int dir = OpenConfinedParent(store, inner, underRoot, leaf);
    if (dir >= 0) {
        close(dir);
        return path;
    }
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

int QVariableFieldsManager::StoreXmlDocInit() {
    QVFStore& store = Store();
    if (store.Doc != nullptr) return 0;
    UpdateStoreFilePath();

    // Why an existing store file cannot be used; empty when there is none or it was read.
    std::string unusable;
    std::string inner;
    if (!StoreFilePath.empty() && StoreRelative(StoreFilePath, inner)) {
        const int fd = OpenConfined(GlobalPrefs.StorageVFDir, inner, O_RDONLY | O_NONBLOCK);
        struct stat st;
        if (fd < 0) {
            if (errno != ENOENT) unusable = strerror(errno);
        } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            unusable = "not a regular file";
        } else if (xmlDocPtr doc = XML_ReadFd(fd)) {
            if (IsStoreRoot(xmlDocGetRootElement(doc)))
                store.Doc = doc;
            else
                xmlFreeDoc(doc);
            if (store.Doc == nullptr) unusable = "not a variable-field store file";
        } else {
            unusable = "it does not parse";
        }
        if (fd >= 0) close(fd);
    }
    if (!unusable.empty()) {
        // Lost counts, not a first run: the file is kept for the user, and
        // nothing is stored until it can be read.
        if (!store.Unreadable)
            lcout << "(Project Manager) ERROR: Variable-field store file cannot be read (" << unusable
                  << "): " << StoreFilePath << "; it is kept, and nothing is stored over it" << std::endl;
        store.Unreadable = true;
        return -1;
    }
    if (store.Unreadable)
        lcout << "(Project Manager) Variable-field store file can be read again: " << StoreFilePath << std::endl;
    store.Unreadable = false;
    if (store.Doc == nullptr) store.Doc = xmlNewDoc(BAD_CAST "1.0");
    if (DebugLevel > 100)
        lcout << "QVariableFieldsManager::StoreXmlDocInit: XMLStoreDoc loaded/created. Path:"
              << StoreFilePath << std::endl;
    return 0;
}

int QVariableFieldsManager::StoreXmlDocDestruct() {
    OrphanStore().Release();
    return 0;
}

xmlNodePtr QVariableFieldsManager::StoreEntry(bool ACreate) {
    xmlDocPtr doc = Store().Doc;
    if (doc == nullptr) return nullptr;
    if (!IsValidIdentity(UniqeID)) {
        lcout << "(Project Manager) " << GetObjectIDString()
              << " Variable field has no usable identity; nothing stored" << std::endl;
        return nullptr;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!IsStoreRoot(root)) {
        if (!ACreate) return nullptr;
        xmlNodePtr fresh = xmlNewDocNode(doc, nullptr, BAD_CAST StoreRootName, nullptr);
        xmlNodePtr old = xmlDocSetRootElement(doc, fresh);
        if (old != nullptr) {
            xmlUnlinkNode(old);
            xmlFreeNode(old);
        }
        root = fresh;
    }
    for (xmlNodePtr n = root->children; n != nullptr; n = n->next)
        if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST UniqeID.c_str()) == 0)
            return n;
    if (!ACreate) return nullptr;
    return xmlNewChild(root, nullptr, BAD_CAST UniqeID.c_str(), nullptr);
}

int QVariableFieldsManager::StoreWriteDoc() {
    if (Store().Doc == nullptr) return -1;
    if (CurrentStoreStep != nullptr) {
        CurrentStoreStep->Noted.push_back(this);
        return 0;
    }
    return StoreWriteNow(EFileKind::Durable);
}

int QVariableFieldsManager::VF_StoreAhead(const QStoreAhead& AAhead) {
    if (StoreXmlDocInit() != 0) return -1;
    xmlNodePtr entry = StoreEntry(true);
    if (entry == nullptr) return 0;  // no usable identity: nothing is stored for it
    AAhead.Put(entry);
    StoreReserved = true;
    return StoreWriteDoc();
}

int QVariableFieldsManager::StoreWriteNow(EFileKind AKind) {
    UpdateStoreFilePath();
    return Store().Write(Store().ProjectPath, AKind);
}

int QVFStore::Write(const std::string& AProjectPath, EFileKind AKind) {
    if (Doc == nullptr) return -1;
    const std::string path = QVariableFieldsManager::StorePathFor(AProjectPath);
    std::string inner;
    const char* failure = nullptr;
    if (path.empty() || !StoreRelative(path, inner))
        failure = "Variable-field store file refused for project path";
    else if (XML_SaveConfined(Doc, GlobalPrefs.StorageVFDir, inner, true, AKind) != 0)
        failure = "Cannot write variable-field store file:";
    if (failure == nullptr) {
        if (WriteFailing)
            lcout << "(Project Manager) Variable-field store file written again: " << path << std::endl;
        WriteFailing = false;
        return 0;
    }
    if (!WriteFailing)
        lcout << "(Project Manager) ERROR: " << failure << " "
              << (path.empty() ? "'" + AProjectPath + "'" : path) << "; values not stored" << std::endl;
    WriteFailing = true;
    // The document holds values the file does not: the next store reads the file again.
    Release();
    return -1;
}

QVariableFieldsManager::QStoreStep::QStoreStep() : QStoreStep(EFileKind::Durable) {}

QVariableFieldsManager::QStoreStep::QStoreStep(EFileKind AKind) : Kind(AKind) {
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
        const auto [at, first] = written.try_emplace(field->StoreFilePath, -1);
        if (first) at->second = field->StoreWriteNow(Kind);
        if (at->second != 0) {
            field->StoreWriteFailed();
            result = -1;
        }
    }
    return result;
}

// ---------------------------------------------------------------- creators

QVariableFieldsManager* CreateVariableManager(Renderable* AParent, int AObjectType) {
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
    try {
        field->XML_Load(node);
    } catch (...) {
        delete field;
        throw;
    }
    return field;
}
