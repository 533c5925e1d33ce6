// Project, object, short-info and MustEdit files, and the serialized printing
// parameters for the print head.
//
// Every file is parsed and checked before the project changes, and written
// whole through a temporary file (a failed write leaves the old file as it was).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "DebugLevel.h"
#include "Files.h"
#include "LockFiles.h"
#include "LogSystem.h"
#include "MessageCodes.h"
#include "MsgInterface.h"
#include "ObjectKinds.h"
#include "PrinterBitmap.h"
#include "RootFiles.h"
#include "Project.h"
#include "VariableFieldsManager.h"
#include "XmlAccess.h"

namespace {

constexpr int DataFormat = 10;

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

bool IsElement(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::string PathOf(const char* Afname) { return Afname != nullptr ? Afname : ""; }

// A file opened for reading (beneath the data root when it lies there); closed
// with the object.
struct OpenedFile {
    int fd;
    explicit OpenedFile(const std::string& path) : fd(path.empty() ? -1 : OpenProjectFile(path, O_RDONLY)) {}
    ~OpenedFile() {
        if (fd >= 0) close(fd);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
};

DocPtr ReadDocument(const OpenedFile& file) { return DocPtr(XML_ReadFd(file.fd)); }

// The whole file: its bytes, and the document they hold.
DocPtr ReadDocument(const OpenedFile& file, std::string& text) {
    text.clear();
    struct stat st;
    if (fstat(file.fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(file.fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    return DocPtr(XML_ReadMemory(text));
}

// The file of a save in the normal form of its path, to tell whether two
// spellings name one file.
std::string SavedFileKey(const std::string& path) {
    std::string key;
    return LockPathNormalForm(path, key) ? key : path;
}

// Posts ACode naming AFile by its path in the data root (else its name).
void PostNamingFile(EMessageCode ACode, const std::string& AFile) {
    LogAndPost(ACode, PathShownUnder(GlobalPrefs.RootDir, AFile));
}

// Posts, for a record of an unfinished save of AProjectFile that cannot be
// read, the message that names it.
void PostUnreadableRecord(int ASettled, const std::string& AProjectFile) {
    if (ASettled == StoreIntentUnreadable) PostNamingFile(E10107, ProjectIntentPath(AProjectFile));
}

// The project element of a project-rooted document (the root or one of its
// children); reports E10100 when there is none.
xmlNodePtr ProjectElement(xmlDocPtr doc) {
    xmlNodePtr project = XML_FindNode("TVQ_PrinterProject", xmlDocGetRootElement(doc), true);
    if (project == nullptr) {
        Msg->Add(E10100, "");
        lcout << MessageLogLine(E10100) << std::endl;
    }
    return project;
}

[[noreturn]] void ThrowParseError() { throw std::runtime_error("Could not parse XML file"); }

void LogObjectParseError() {
    lcout << "> > (Project Manager) QProject::XML_ObjectLoad: Could not parse XML file"
          << std::endl;
}

const char* const NoObjectEntry = "(Project Manager) QProject::XML_ObjectLoad: No Object entry!";

// A new document with a root element of that name.
DocPtr NewDocument(const char* rootName, xmlNodePtr& root) {
    DocPtr doc(xmlNewDoc(BAD_CAST "1.0"));
    root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST rootName, nullptr);
    xmlDocSetRootElement(doc.get(), root);
    return doc;
}

void SetText(xmlNodePtr node, const char* name, const std::string& value) {
    xmlSetProp(node, BAD_CAST name, BAD_CAST value.c_str());
}

void SetInt(xmlNodePtr node, const char* name, long long value) {
    value = std::clamp<long long>(value, INT_MIN, INT_MAX);
    xmlWriteFormatAttribute(node, name, "%d", static_cast<int>(value));
}

// The "ProjectSettings" element with what the project and short-info files
// share: data format, print head, size and object count.
xmlNodePtr NewSettings(xmlNodePtr root, const QProject& project) {
    xmlNodePtr settings = xmlNewChild(root, nullptr, BAD_CAST "ProjectSettings", nullptr);
    const PrinterBitmap* bitmap = project.CurrentBitmap;
    SetInt(settings, "DataFormat", DataFormat);
    SetText(settings, "PrintHeadName", project.PrintHeadName);
    SetText(settings, "FriendlyName", project.FriendlyName);
    SetInt(settings, "w", bitmap ? bitmap->width : 0);
    SetInt(settings, "h", bitmap ? bitmap->height : 0);
    SetInt(settings, "ObjectsCount", static_cast<long long>(project.objects.size()));
    return settings;
}

// The "Group" element of an object file with the box of what it holds.
void NewGroup(xmlNodePtr root, int x, int y, int w, int h) {
    xmlNodePtr group = xmlNewChild(root, nullptr, BAD_CAST "Group", nullptr);
    SetInt(group, "x", x);
    SetInt(group, "y", y);
    SetInt(group, "w", w);
    SetInt(group, "h", h);
}

// Writes the document atomically (missing folders made when asked); logs a
// failure. 0 or -1; `folderFailed` tells whether the folder could not be opened or made.
int WriteDocument(xmlDocPtr doc, const std::string& path, const char* what, bool makeFolders = false,
                  bool* folderFailed = nullptr, EFileKind kind = EFileKind::Durable) {
    const int result = SaveProjectXml(doc, path, makeFolders, kind);
    if (folderFailed) *folderFailed = result == -1;
    if (result == 0) return 0;
    lcout << "> > (Project Manager) ERROR: " << what << " - cannot write file: " << path
          << std::endl;
    return -1;
}

}  // namespace

// ---------------------------------------------------------------- project file

int QProject::XML_Load(const char* Afname, char ALoadMode) {
    const std::string fname = PathOf(Afname);
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::XML_Load, Afname=" << fname
              << ", ALoadMode=" << static_cast<int>(ALoadMode) << std::endl;
    // A save under this name that a process left unfinished decides what the
    // file holds and which counts go with it; one that cannot be settled stops
    // the load.
    if (ALoadMode == 0) {
        const int settled = FinishProjectIntent(fname);
        PostUnreadableRecord(settled, fname);
        if (settled != 0) return -1;
    }
    const OpenedFile file(fname);
    if (file.fd < 0) return -2;
    // A project keeps the bytes of the file it is read from (FileRead).
    std::string text;
    DocPtr doc = ALoadMode == 0 ? ReadDocument(file, text) : ReadDocument(file);
    if (!doc) ThrowParseError();
    xmlNodePtr project = ProjectElement(doc.get());
    if (project == nullptr) return -1;

    xmlNodePtr settings = XML_FindNode("ProjectSettings", project->children, false);
    if (settings == nullptr) {
        Msg->Add(E10101, "");
        lcout << MessageLogLine(E10101) << std::endl;
    }

    // The file is a project: from here on it replaces what it holds.
    const long oldPrintoutCount = Stat_PrintoutCount;
    const std::string oldPath = GlobalPrefs.ProjectPath;
    Stat_PrintoutCount = 0;
    GlobalPrefs.ProjectPath.clear();

    if (ALoadMode != 2) {
        GlobalPrefs.ProjectPath = fname;
        const int w = xml2int(settings, "w", 500);
        const int h = xml2int(settings, "h", 128);
        int min_w = xml2int(settings, "min_w", 0);
        if (min_w == 0) min_w = w;
        const std::string headName = xml2string(settings, "PrintHeadName", "Undefined");
        const std::string friendlyName = xml2string(settings, "FriendlyName", "Undefined");
        // A print bitmap as wide as the project: min_w is the objects' extent when
        // saved, and a field that grows since (a counter gaining a digit) would be
        // cut by it. Objects that were saved beyond the width keep their columns.
        const int bitmapWidth = GlobalPrefs.Mode == 0 ? std::max(w, min_w) : w;

        if (ALoadMode == 0) {
            // Build the new object list on the new bitmap; on an error restore the
            // objects, names, paths and bitmap size the project had.
            const NameRezervation oldNames = Name;
            // The new fields read the store of this file, never the old one's document.
            QVFStore oldStore;
            VFStore.MoveTo(oldStore);
            VFStore.ProjectPath = fname;
            const int oldW = CurrentBitmap ? CurrentBitmap->width : 0;
            const int oldH = CurrentBitmap ? CurrentBitmap->height : 0;
            const int oldSlot = CurrentSlot();
            std::vector<Renderable*> oldObjects;
            oldObjects.swap(objects);
            FreeBitmap();
            NewBitmap(bitmapWidth, h);
            try {
                XML_LoadObjects(project->children, false);
            } catch (...) {
                for (Renderable* o : objects) delete o;
                objects.swap(oldObjects);
                Name = oldNames;
                FreeBitmap();
                if (oldW > 0) {
                    NewBitmap(oldW, oldH);
                    SetCurrentBitmap(oldSlot);
                }
                VFStore.Release();
                oldStore.MoveTo(VFStore);
                GlobalPrefs.ProjectPath = oldPath;
                Stat_PrintoutCount = oldPrintoutCount;
                throw;
            }
            for (Renderable* o : oldObjects) delete o;
        } else if (CurrentBitmap == nullptr || CurrentBitmap->width != bitmapWidth ||
                   CurrentBitmap->height != h) {
            FreeBitmap();
            NewBitmap(bitmapWidth, h);
        }
        // Bitmaps of the same size are kept: they may be print buffers that the
        // head is printing or about to print.
        PrintHeadName = headName;
        FriendlyName = friendlyName;
    }

    PrintingParams.XML_Load(project->children, GlobalPrefs.RootDir);
    if (ALoadMode == 0) FileRead = {fname, std::move(text)};
    return 0;
}

int QProject::XML_LoadObjects(xmlNodePtr node, bool OneObject) {
    int counter = 0;
    Renderable* last = nullptr;
    for (; node != nullptr; node = node->next) {
        if (IsElement(node, "Object")) {
            const std::string type = xml2string(node, "ObjectType", "");
            const QObjectKind* kind = ObjectKindByTypeName(type);
            Renderable* o = kind ? kind->create(*this, node, counter, QNewObjectArgs{}) : nullptr;
            if (o != nullptr) {
                objects.push_back(o);
                ++counter;
                last = o;
                const int family = SetNameRezervation(o->ObjectName, 1);
                if (family > 0) {
                    if (DebugLevel == 90)
                        lcout << "Xml_LoadObjects()" << std::endl
                              << "Object name already exist - Give new name:" << family
                              << std::endl;
                    o->ObjectName = GiveObjectName(family);
                }
            }
        }
        if (OneObject) break;
    }
    RefreshObjectIDs();
    return last != nullptr ? last->ObjectID : -1;
}

int QProject::XML_UpdateObjects(xmlNodePtr node) {
    int refused = 0;
    for (; node != nullptr; node = node->next) {
        if (!IsElement(node, "Object")) continue;
        const int id = xml2int(node, "ObjectIDinfo", -1);
        if (ValidID(id) && objects[id]->XML_Load(node) != 0) ++refused;
    }
    return refused;
}

int QProject::XML_Update(const char* Afname) {
    const std::string fname = PathOf(Afname);
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::XML_Update, Afname=" << fname << std::endl;
    const OpenedFile file(fname);
    if (file.fd < 0) return -2;
    DocPtr doc = ReadDocument(file);
    if (!doc) ThrowParseError();
    xmlNodePtr project = ProjectElement(doc.get());
    if (project == nullptr) return -1;
    XML_UpdateObjects(project->children);
    return 0;
}

int QProject::XML_LoadFromMustEdit(int AObjectID, const char* Afname) {
    const std::string fname = PathOf(Afname);
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::XML_LoadFromMustEdit, AObjectID=" << AObjectID
              << ", Afname=" << fname << std::endl;
    const OpenedFile file(fname);
    if (file.fd < 0) return -2;
    DocPtr doc = ReadDocument(file);
    if (!doc) ThrowParseError();
    xmlNodePtr project = ProjectElement(doc.get());
    if (project == nullptr) return -1;
    for (xmlNodePtr node = project->children; node != nullptr; node = node->next) {
        if (!IsElement(node, "Object") || xml2int(node, "ObjectIDinfo", -1) != AObjectID)
            continue;
        if (!ValidID(AObjectID)) break;
        objects[AObjectID]->XML_Load(node);
        return 0;
    }
    return 1;
}

int QProject::XML_Save(const char* Afname) { return SaveProjectFile(Afname, false); }

int QProject::XML_SaveCopy(const char* Afname) { return SaveProjectFile(Afname, true); }

int QProject::SaveProjectFile(const char* Afname, bool ACopy) {
    const std::string fname = PathOf(Afname);
    // A save that fails leaves the project, and every store, where they were.
    const std::string previousPath = GlobalPrefs.ProjectPath;
    QStoreAs storeAs;  // the new name's store, while the save is committed
    const auto failed = [&] {
        GlobalPrefs.ProjectPath = previousPath;
        storeAs.Undo();
        return -1;
    };
    if (!ACopy) GlobalPrefs.ProjectPath = fname;
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::XML_Save, ProjectDir=" << RemovePathSection(fname)
              << std::endl;

    xmlNodePtr root = nullptr;
    DocPtr doc = NewDocument("TVQ_PrinterProject", root);
    xmlNodePtr settings = NewSettings(root, *this);
    SetInt(settings, "ManagerInfo", GlobalPrefs.Mode);
    PrintingParams.XML_Save(root);
    long long min_w = 0;
    for (Renderable* o : objects) {
        o->XML_Save(root, -1);
        min_w = std::max(min_w, static_cast<long long>(o->xpos) + o->width);
    }
    SetInt(settings, "min_w", min_w);

    const auto refused = [&](EMessageCode ACode) {
        // The message names the file by its path in the data root.
        PostNamingFile(ACode, fname);
        return failed();
    };
    // The bytes of the file, known before anything is written: a recorded
    // intent names them.
    std::string text;
    WriteCheck check;
    if (!XML_TextToWrite(doc.get(), EFileKind::Durable, text, check)) {
        lcout << "> > (Project Manager) ERROR: QProject::XML_Save - document refused: " << fname << std::endl;
        return refused(E10105);
    }

    // A save of this name that a process left unfinished is settled first:
    // the file written now must not decide it. One that cannot be settled
    // stops the save.
    if (const int settled = FinishProjectIntent(fname); settled != 0) {
        lcout << "> > (Project Manager) ERROR: QProject::XML_Save - an unfinished save of the file cannot be "
                 "settled: "
              << fname << std::endl;
        if (settled != StoreIntentUnreadable) return refused(E10105);
        PostUnreadableRecord(settled, fname);
        return failed();
    }
    // Under a new name the counts go with the project: values reserved ahead
    // (printing) are stored in the new name's store, committed, before the
    // project file is there to name it; its lock is held until the project
    // file is written, or the store put back as it was.
    const bool renamed = !ACopy && VFStore.ProjectPath != fname;
    const bool reserved = renamed && VF_Reserved();
    if (reserved && VF_StoreReservationAs(fname, text, storeAs) != 0) return failed();

    // Missing folders are made (0770: the umask takes the rest) in the walk.
    // Under a recorded intent the project file is on the disk before the
    // record goes.
    const EFileKind kind = storeAs.Intent.empty() ? EFileKind::Durable : EFileKind::Committed;
    // Over the file the project was read from, only while it holds what was
    // read: another process that saved over it since keeps its save. A file
    // that is gone since is made again, unless another one is made meanwhile.
    const bool ownFile = !ACopy && !FileRead.Path.empty() && SavedFileKey(FileRead.Path) == SavedFileKey(fname);
    int written = ownFile ? WriteProjectFileIfUnchanged(fname, text, &FileRead.Text, true, kind, check)
                          : WriteProjectFile(fname, text, true, kind, check);
    if (written == ProjectFileChanged && !FileExists(fname))
        written = WriteProjectFileIfUnchanged(fname, text, nullptr, true, kind, check);
    const int writeError = errno;
    if (written == ProjectFileChanged) {
        lcout << "> > (Project Manager) ERROR: QProject::XML_Save - another process saved over the file since "
                 "the project was read from it; not saved: "
              << fname << std::endl;
        return refused(E10106);
    }
    if (written != 0) {
        lcout << "> > (Project Manager) ERROR: QProject::XML_Save - cannot write file: " << fname;
        // Another process's file or lock in the way: named.
        if (writeError == EBUSY) lcout << " (in use: " << LastWriteObstacle() << ")";
        lcout << std::endl;
        return refused(written == -1 ? E10104 : E10105);
    }
    storeAs.Done();
    if (!ACopy) FileRead = {fname, std::move(text)};
    if (renamed) {
        // The fields read and write the new name's own store from now on (with
        // its hold, while printing).
        QVFStore previous;
        VFStore.MoveTo(previous);
        if (reserved) VFStore.PrintHold.Swap(storeAs.Hold);
        VFStore.ProjectPath = fname;
    }
    return 0;
}

int QProject::VF_StoreReservationAs(const std::string& AProjectFile, const std::string& AProjectText,
                                     QStoreAs& AAs) {
    const auto failed = [&](const char* ACause, EMessageCode ACode = E11051) {
        lcout << "(Project Manager) ERROR: " << ACause << " '" << AProjectFile << "'" << std::endl;
        PostNamingFile(ACode, AProjectFile);
        return -1;
    };
    const std::string store = QVariableFieldsManager::StorePathFor(AProjectFile);
    const std::string current = QVariableFieldsManager::StorePathFor(VFStore.ProjectPath);
    std::string inner;
    if (store.empty() || !PathUnderFolder(GlobalPrefs.StorageVFDir, store, inner) || inner.empty())
        return failed("Variable-field store file refused for project path");
    // One store file for both names: the reservation is there already.
    if (store == current) return 0;
    QStoreLock::EResult taken = TakeStoreLock(AAs.Hold, store, QStoreLock::Print);
    if (taken == QStoreLock::EResult::Held) taken = TakeStoreLock(AAs.Lock, store, QStoreLock::Write);
    if (taken == QStoreLock::EResult::Busy)
        return failed("Another process holds the variable-field store of", E11053);
    if (taken != QStoreLock::EResult::Held) return failed("Cannot lock the variable-field store of");

    // The reservation is what the store file holds (no label is drawn past it).
    xmlDocPtr from = nullptr;
    std::string cause;
    if (ReadStoreFile(current, from, cause) != 0 || from == nullptr) {
        if (from != nullptr) xmlFreeDoc(from);
        return failed("The reservation cannot be read for a save under");
    }
    DocPtr reservation(from);
    // The new name's store keeps the entries of other fields; one that cannot be
    // read is lost counts, never overwritten.
    xmlDocPtr to = nullptr;
    if (ReadStoreFile(store, to, cause) != 0) return failed("The variable-field store cannot be read of");
    DocPtr target(to != nullptr ? to : xmlNewDoc(BAD_CAST "1.0"));
    std::string before;
    if (ReadFileConfined(GlobalPrefs.StorageVFDir, inner, before))
        AAs.Existed = true;
    else if (errno != ENOENT)
        return failed("The variable-field store cannot be read of");
    MergeStoreEntries(reservation.get(), target.get());
    AAs.Path = store;
    AAs.Before = std::move(before);
    std::string storeText;
    if (!XML_Serialise(target.get(), storeText)) {
        AAs.Path.clear();
        return failed("Cannot write the variable-field store of");
    }
    // The intent goes first: a power cut from here on is finished or undone by
    // the next start, or open of the project.
    if (AAs.Record(AProjectFile, AProjectText, storeText) != 0) {
        AAs.Path.clear();
        return failed("Cannot record the save of the variable-field store of");
    }
    if (!WriteFileConfined(GlobalPrefs.StorageVFDir, inner, storeText, true, EFileKind::Committed)) {
        AAs.Undo();  // the file is as it was: the record goes
        return failed("Cannot write the variable-field store of");
    }
    return 0;
}

// ---------------------------------------------------------------- short-info and MustEdit

int QProject::XML_SaveShortProjectInfo(const char* Afname) {
    std::string text;
    return XML_SaveShortProjectInfoText(Afname, text);
}

int QProject::XML_SaveShortProjectInfoText(const char* Afname, std::string& AText) {
    const std::string fname = PathOf(Afname);
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::XML_SaveShortProjectInfo, Afname=" << fname
              << std::endl;
    // The editor makes its short-info file again with every command; the printer's
    // carries changed parameters until the next open and stays durable.
    const EFileKind kind = GlobalPrefs.Mode == 1 ? EFileKind::Work : EFileKind::Durable;
    int result = 0;
    if (!AText.empty()) {
        // Made and checked when it was first written.
        result = WriteProjectFile(fname, AText, false, kind);
    } else {
        xmlNodePtr root = nullptr;
        DocPtr doc = NewDocument("TVQ_PrinterProject", root);
        xmlNodePtr settings = NewSettings(root, *this);
        SetText(settings, "ShortInfo", "1");
        if (CurrentBitmap != nullptr)
            xmlWriteFormatAttribute(settings, "PixCount", "%u", DrawnDotCount());
        SetText(settings, "CustomParam_0", CustomParam[0]);
        SetText(settings, "CustomParam_1", CustomParam[1]);
        PrintingParams.XML_Save(root);
        for (Renderable* o : objects) o->XML_SaveShortInfo(root, o->ObjectID);
        std::string text;
        WriteCheck check;
        result = XML_TextToWrite(doc.get(), kind, text, check) ? WriteProjectFile(fname, text, false, kind, check) : -2;
        if (result == 0) AText = std::move(text);
    }
    if (result == 0) return 0;
    AText.clear();
    lcout << "> > (Project Manager) ERROR: QProject::XML_SaveShortProjectInfo - cannot write file: " << fname
          << std::endl;
    return -1;
}

int QProject::XML_SaveMustEdit(const char* Afname) {
    const std::string fname = PathOf(Afname);
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::XML_SaveMustEdit, Afname=" << fname
              << std::endl;
    if (objects.empty()) return -1;
    if (std::none_of(objects.begin(), objects.end(), [](const Renderable* o) { return o->MustEdit; }))
        return 0;
    xmlNodePtr root = nullptr;
    DocPtr doc = NewDocument("TVQ_PrinterProject", root);
    xmlNodePtr settings = xmlNewChild(root, nullptr, BAD_CAST "ProjectSettings", nullptr);
    SetInt(settings, "DataFormat", DataFormat);
    SetInt(settings, "ObjectsCount", static_cast<long long>(objects.size()));
    for (Renderable* o : objects)
        if (o->MustEdit) o->XML_Save(root, o->ObjectID);
    return WriteDocument(doc.get(), fname, "QProject::XML_SaveMustEdit");
}

// ---------------------------------------------------------------- object files

int QProject::XML_ObjectSave(int AObjectID, const char* Afname) {
    const std::string fname = PathOf(Afname);
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::XML_ObjectSave, AObjectID=" << AObjectID
              << ", Afname=" << fname << std::endl;
    if (!ValidID(AObjectID)) return -1;
    Renderable* o = objects[AObjectID];
    xmlNodePtr root = nullptr;
    DocPtr doc = NewDocument("TVQ_PrinterProjectObject", root);
    NewGroup(root, o->xpos, o->ypos, o->width, o->height);
    o->XML_Save(root, AObjectID);
    return WriteDocument(doc.get(), fname, "QProject::XML_ObjectSave", false, nullptr, EFileKind::Work);
}

int QProject::XML_ObjectListSave(std::vector<int> AObjectIDList, const char* Afname, int x,
                                 int y, int w, int h) {
    const std::string fname = PathOf(Afname);
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::XML_ObjectListSave, Afname=" << fname
              << std::endl;
    if (AObjectIDList.empty()) return -1;
    for (int id : AObjectIDList) {
        if (!ValidID(id)) {
            lcout << "> > (Project Manager) ERROR: QProject::XML_ObjectListSave - Object ID beyond "
                     "range!"
                  << std::endl;
            return -1;
        }
    }
    xmlNodePtr root = nullptr;
    DocPtr doc = NewDocument("TVQ_PrinterProjectObject", root);
    NewGroup(root, x, y, w, h);
    for (size_t i = 0; i < AObjectIDList.size(); ++i) {
        if (i > 0 && DebugLevel > 101) lcout << "> > Object ID:" << AObjectIDList[i] << std::endl;
        objects[AObjectIDList[i]]->XML_Save(root, AObjectIDList[i]);
    }
    return WriteDocument(doc.get(), fname, "QProject::XML_ObjectListSave", false, nullptr, EFileKind::Work);
}

int QProject::XML_ObjectLoad(int AObjectID, const char* Afname) {
    const std::string fname = PathOf(Afname);
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::XML_ObjectLoad, AObjectID=" << AObjectID
              << ", Afname=" << fname << std::endl;
    const OpenedFile file(fname);
    if (file.fd < 0) return -2;
    if (!ValidID(AObjectID)) return -3;
    DocPtr doc = ReadDocument(file);
    if (!doc) {
        LogObjectParseError();
        return -1;
    }
    Renderable* o = objects[AObjectID];
    const std::string oldName = o->ObjectName;
    xmlNodePtr root = XML_FindNode("TVQ_PrinterProjectObject", xmlDocGetRootElement(doc.get()), false);
    if (root != nullptr) {
        xmlNodePtr element = XML_FindNode("Object", root->children, false);
        if (element == nullptr) {
            lcout << NoObjectEntry << std::endl;
            return -1;
        }
        try {
            // An element the object refuses leaves it as it was: not loaded.
            if (o->XML_Load(element) != 0) return -1;
        } catch (const std::exception& e) {
            lcout << e.what() << std::endl;
            return -1;
        }
    }
    if (o->ObjectName != oldName) {
        if (DebugLevel == 90)
            lcout << "Xml_ObjectLoad() - OldName:" << oldName << " NewName:" << o->ObjectName
                  << std::endl;
        SetNameRezervation(oldName, 0);
        SetNameRezervation(o->ObjectName, 1);
    }
    return 0;
}

int QProject::XML_ObjectListLoad(std::vector<int> AObjectIDList, const char* Afname) {
    const std::string fname = PathOf(Afname);
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::XML_ObjectListLoad, Afname=" << fname
              << std::endl;
    const OpenedFile file(fname);
    if (file.fd < 0) return -2;
    if (AObjectIDList.empty()) return -3;
    if (!ValidID(AObjectIDList.back())) {
        lcout << "> > (Project Manager) ERROR: QProject::XML_ObjectListLoad - Object ID beyond "
                 "range!"
              << std::endl;
        return -1;
    }
    DocPtr doc = ReadDocument(file);
    if (!doc) {
        LogObjectParseError();
        return -1;
    }
    xmlNodePtr root = XML_FindNode("TVQ_PrinterProjectObject", xmlDocGetRootElement(doc.get()), false);
    if (root == nullptr) return 0;
    try {
        // Objects that refuse their element stay as they were: not all loaded.
        if (XML_UpdateObjects(root->children) != 0) return -1;
    } catch (const std::exception& e) {
        lcout << e.what() << std::endl;
        return -1;
    }
    return 0;
}

int QProject::XML_ObjectsAppend(const char* Afname, std::vector<int>& AObjectIDList) {
    const std::string fname = PathOf(Afname);
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::XML_ObjectsAppend, Afname=" << fname
              << std::endl;
    const OpenedFile file(fname);
    if (file.fd < 0) return -2;
    DocPtr doc = ReadDocument(file);
    if (!doc) {
        LogObjectParseError();
        return -1;
    }
    xmlNodePtr top = xmlDocGetRootElement(doc.get());
    xmlNodePtr root = XML_FindNode("TVQ_PrinterProjectObject", top, false);
    if (root == nullptr) root = XML_FindNode("TVQ_PrinterProject", top, false);
    if (root == nullptr) return 0;
    xmlNodePtr first = XML_FindNode("Object", root->children, false);
    if (first == nullptr) {
        lcout << NoObjectEntry << std::endl;
        return -1;
    }

    // All or nothing: an error while the objects are made removes those made.
    const size_t oldCount = objects.size();
    const size_t oldListSize = AObjectIDList.size();
    const NameRezervation oldNames = Name;
    int result = -1;
    try {
        for (xmlNodePtr node = first; node != nullptr; node = node->next) {
            if (node->type != XML_ELEMENT_NODE) continue;
            result = XML_LoadObjects(node, true);
            if (result != -1) AObjectIDList.push_back(result);
        }
    } catch (const std::exception& e) {
        lcout << e.what() << std::endl;
        for (size_t i = oldCount; i < objects.size(); ++i) delete objects[i];
        objects.resize(oldCount);
        AObjectIDList.resize(oldListSize);
        Name = oldNames;
        RefreshObjectIDs();
        return -1;
    }
    return result;
}

// ---------------------------------------------------------------- printing parameters

std::string QProject::GetSerializedPrintingParams() {
    PrintingParams.EncoderConstant = 10000;
    PrintingParams.ConveyorSpeed = 60.0f;
    const std::string path = GlobalPrefs.SettingsDir + "var/DeviceSettings.xml";
    DocPtr doc(XML_ReadFile(path));
    if (!doc) {
        lcout << "> > > > (Project Manager) QProject::GetSerializedPrintingParams: Could not parse "
                 "(PrinterSettings) XML file"
              << std::endl;
    } else if (xmlNodePtr root =
                   XML_FindNode("TVQ_DeviceSettings", xmlDocGetRootElement(doc.get()), false)) {
        xmlNodePtr params = XML_FindNode("PrintingParams", root->children, false);
        PrintingParams.EncoderConstant =
            static_cast<uint32_t>(xml2int(params, "EncoderConstant", 10000));
        PrintingParams.ConveyorSpeed = xml2float(params, "ConveyorSpeed", 60.0f);
        if (DebugLevel > 100) {
            lcout << "> > (Project Manager) QProject::GetSerializedPrintingParams, EncoderConstant:"
                  << PrintingParams.EncoderConstant << std::endl;
            lcout << "> > (Project Manager) QProject::GetSerializedPrintingParams, ConvSpeed:"
                  << PrintingParams.ConveyorSpeed << std::endl;
        }
    }
    std::stringstream text;
    PrintingParams.GetSerialized(text);
    text << "BytesPerRow=" << (CurrentBitmap ? CurrentBitmap->height_real : 0) << '\n'
         << "RowsCount=" << (CurrentBitmap ? CurrentBitmap->width : 0) << '\n';
    return text.str();
}
