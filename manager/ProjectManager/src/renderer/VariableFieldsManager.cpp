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
xmlDocPtr QVariableFieldsManager::XMLStoreDoc = nullptr;
std::string QVariableFieldsManager::StoreProjectPath;
bool QVariableFieldsManager::XMLStoreDocWritable = true;
QVariableFieldsManager::QStoreStep* QVariableFieldsManager::CurrentStoreStep = nullptr;

namespace {
const char* const StoreRootName = "VF_Stored";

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
        if (VFObjCntr == 0 && XMLStoreDoc != nullptr) {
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

void QVariableFieldsManager::SetStoreProjectPath(const std::string& AProjectPath) {
    StoreProjectPath = AProjectPath;
}

const std::string& QVariableFieldsManager::GetStoreProjectPath() {
    return StoreProjectPath;
}

std::string QVariableFieldsManager::StorePathFor(const std::string& AProjectPath) {
    const std::string& root = GlobalPrefs.RootDir;
    const std::string& store = GlobalPrefs.StorageVFDir;
    if (store.empty()) return std::string();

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
    StoreFilePath = StorePathFor(StoreProjectPath);
    if (DebugLevel > 100)
        lcout << "(Project Manager)QVariableFieldsManager: For this object StoreFilePath="
              << StoreFilePath << std::endl;
}

namespace {

// The store file's path relative to the store folder.
bool StoreRelative(const std::string& APath, std::string& AInner) {
    return PathUnderFolder(GlobalPrefs.StorageVFDir, APath, AInner) && !AInner.empty();
}

// Renames the store file to the first free name of ".bad", ".bad1", ... beside it,
// inside its opened folder. True with the new name's path in AAside.
bool MoveStoreAside(const std::string& AStore, const std::string& AInner, std::string& AAside) {
    std::string leaf;
    const int dir = OpenConfinedParent(AStore, AInner, false, leaf);
    if (dir < 0) return false;
    std::string name = leaf + ".bad";
    struct stat st;
    for (int n = 1; fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0; ++n)
        name = leaf + ".bad" + std::to_string(n);
    const bool ok = renameat(dir, leaf.c_str(), dir, name.c_str()) == 0;
    const int saved = errno;
    close(dir);
    errno = saved;
    if (ok) AAside = RemovePathSection(GlobalPrefs.StorageVFDir + AInner) + "/" + name;
    return ok;
}

}  // namespace

int QVariableFieldsManager::StoreXmlDocInit() {
    if (XMLStoreDoc != nullptr) return 0;
    UpdateStoreFilePath();
    XMLStoreDocWritable = true;

    std::string inner;
    if (!StoreFilePath.empty() && StoreRelative(StoreFilePath, inner)) {
        const std::string& store = GlobalPrefs.StorageVFDir;
        const int fd = OpenConfined(store, inner, O_RDONLY | O_NONBLOCK);
        if (fd >= 0) {
            xmlDocPtr doc = XML_ReadFd(fd);
            close(fd);
            if (doc != nullptr && IsStoreRoot(xmlDocGetRootElement(doc))) {
                XMLStoreDoc = doc;
                if (DebugLevel > 100)
                    lcout << "QVariableFieldsManager::StoreXmlDocInit: XMLStoreDoc loaded. Path:"
                          << StoreFilePath << std::endl;
                return 0;
            }
            if (doc != nullptr) xmlFreeDoc(doc);
            // Keep the unreadable file: the next write would replace it.
            std::string aside;
            if (MoveStoreAside(store, inner, aside)) {
                lcout << "(Project Manager) Variable-field store file cannot be read: "
                      << StoreFilePath << "; kept as " << aside << std::endl;
            } else {
                lcout << "(Project Manager) Variable-field store file cannot be read: "
                      << StoreFilePath << "; it cannot be moved aside (" << strerror(errno)
                      << ") and is left unchanged" << std::endl;
                XMLStoreDocWritable = false;
            }
        } else if (errno != ENOENT) {
            lcout << "(Project Manager) Variable-field store file cannot be read: "
                  << StoreFilePath << " (" << strerror(errno) << ")" << std::endl;
            XMLStoreDocWritable = false;
        }
    }

    XMLStoreDoc = xmlNewDoc(BAD_CAST "1.0");
    if (DebugLevel > 100)
        lcout << "QVariableFieldsManager::StoreXmlDocInit: XMLStoreDoc created. Path:"
              << StoreFilePath << std::endl;
    return 0;
}

int QVariableFieldsManager::StoreXmlDocDestruct() {
    if (XMLStoreDoc != nullptr) {
        xmlFreeDoc(XMLStoreDoc);
        XMLStoreDoc = nullptr;
    }
    XMLStoreDocWritable = true;
    return 0;
}

xmlNodePtr QVariableFieldsManager::StoreEntry(bool ACreate) {
    if (XMLStoreDoc == nullptr) return nullptr;
    if (!IsValidIdentity(UniqeID)) {
        lcout << "(Project Manager) " << GetObjectIDString()
              << " Variable field has no usable identity; nothing stored" << std::endl;
        return nullptr;
    }
    xmlNodePtr root = xmlDocGetRootElement(XMLStoreDoc);
    if (!IsStoreRoot(root)) {
        if (!ACreate) return nullptr;
        xmlNodePtr fresh = xmlNewDocNode(XMLStoreDoc, nullptr, BAD_CAST StoreRootName, nullptr);
        xmlNodePtr old = xmlDocSetRootElement(XMLStoreDoc, fresh);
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
    if (XMLStoreDoc == nullptr) return -1;
    if (CurrentStoreStep != nullptr) {
        CurrentStoreStep->Noted.push_back(this);
        return 0;
    }
    return StoreWriteNow(EFileKind::Durable);
}

int QVariableFieldsManager::VF_StoreAhead(const QStoreAhead& AAhead) {
    if (XMLStoreDoc == nullptr) StoreXmlDocInit();
    xmlNodePtr entry = StoreEntry(true);
    if (entry == nullptr) return 0;  // no usable identity: nothing is stored for it
    AAhead.Put(entry);
    StoreReserved = true;
    return StoreWriteDoc();
}

int QVariableFieldsManager::StoreWriteNow(EFileKind AKind) {
    if (XMLStoreDoc == nullptr) return -1;
    UpdateStoreFilePath();
    if (StoreFilePath.empty()) {
        lcout << "(Project Manager) " << GetObjectIDString()
              << " Variable-field store file refused for project path '" << StoreProjectPath
              << "'; values not stored" << std::endl;
        return -1;
    }
    if (!XMLStoreDocWritable) {
        lcout << "(Project Manager) " << GetObjectIDString()
              << " Variable-field store file not replaced (unreadable old file kept): "
              << StoreFilePath << std::endl;
        return -1;
    }
    std::string inner;
    if (!StoreRelative(StoreFilePath, inner) ||
        XML_SaveConfined(XMLStoreDoc, GlobalPrefs.StorageVFDir, inner, true, AKind) != 0) {
        lcout << "(Project Manager) " << GetObjectIDString()
              << " Cannot write variable-field store file: " << StoreFilePath << std::endl;
        return -1;
    }
    return 0;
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
