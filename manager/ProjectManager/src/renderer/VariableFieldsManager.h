#pragma once
// Variable fields: sources of text that change from one label to the next.
// A text or barcode object owns at most one field (Renderable::VarFieldsManager);
// the project drives every field through one cycle: VF_First, RenderingBefore /
// RenderingAfter around each draw, VF_Next after each printout or preview step,
// VF_Store, VF_Reset and VF_Finish.
//
// Counter and text-file fields keep their last printed values in the store file
// (root element "VF_Stored", one child element per field named by its UniqeID).
// Each project has one store (QVFStore): the project file that names the store
// file, the copy of that file its fields read, and the values its fields stored
// since the last write. The file is the one truth: several processes hold the
// same project (the web editor's manager and the printing manager). Every write
// takes the store's lock (QStoreLock), reads the file as it stands, sets the
// values this process stored (nothing else) and commits it atomically. A
// project made beside the open one has a store of its own. In the project's
// store step (QVariableFieldsManager::QStoreStep) every field records first and
// each store file is then written once, so the file never holds the values of
// some fields from one run and of others from an earlier one.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LockFiles.h"

#include <libxml/tree.h>

enum class EFileKind;  // Files.h

class Renderable;

// An exclusive flock on a lock file of its own for one store file, in the data
// root's "tmp/locks/" folder, named after the normal form of the store file's
// path (never a file beside the user's files), taken through the system's lock
// routine (LockFiles.h): one store has one lock however its path is spelt. The
// lock file stays while its store file exists.
class QStoreLock {
public:
    QStoreLock() = default;
    ~QStoreLock();
    QStoreLock(const QStoreLock&) = delete;
    QStoreLock& operator=(const QStoreLock&) = delete;

    // The lock every write of a store takes, and the one the printing manager
    // holds while its reservation stands.
    static constexpr const char* Write = ".lock";
    static constexpr const char* Print = ".print.lock";
    // The bound of a wait: far beyond a store write or a save under a new name.
    static constexpr std::chrono::seconds StoreLockWait{10};
    enum class EResult { Held, Busy, Failed };
    // Takes the lock of kind AKind on the store file AStoreFile (any lock held
    // before is let go first). With AWait false a lock that another holder has
    // is not waited for: Busy; with AWait true it is waited for at most
    // StoreLockWait (then Failed). Without a data root there is nothing to
    // share: Held, with no file.
    EResult Take(const std::string& AStoreFile, const char* AKind, bool AWait);
    void Release();
    bool Held() const { return Taken; }
    // The store file it guards, empty when not held.
    const std::string& StoreFile() const { return Guarded; }
    void Swap(QStoreLock& AOther);

private:
    QLockFile File;
    bool Taken = false;
    std::string Guarded;
};

// The variable-field store of one project: the project file that names its store
// file, the copy of that file the project's fields read, and what they stored.
class QVFStore {
public:
    QVFStore() = default;
    ~QVFStore();
    QVFStore(const QVFStore&) = delete;
    QVFStore& operator=(const QVFStore&) = delete;

    // Frees the document: the next read loads the store file again (the values
    // stored and not yet written stay).
    void Release();
    // Moves the whole state into AOther (its document released first); this
    // store is left as a new project's.
    void MoveTo(QVFStore& AOther);
    // Commits what the fields stored (Changes) to the store file of
    // AProjectPath (see QVariableFieldsManager::StorePathFor): under the
    // store's write lock a save under a new name left unfinished is settled
    // (SettleStoreIntent), the file is read as it stands, the values stored are
    // set on it and it is written atomically; Doc is then what the file holds.
    // 0 written; -1 failed or refused (the file cannot be settled, read or written;
    // UnreadableRecord names a record that stopped it):
    // logged once until a write succeeds, the file on disk stays as it was and
    // the values stored are dropped (their fields mark them again).
    int Write(const std::string& AProjectPath, EFileKind AKind);
    // The element named AId among the children of Changes' root, made when missing.
    xmlNodePtr ChangeEntry(const std::string& AId);

    // The project file last loaded in full (project load mode 0) or saved; empty
    // for a new project.
    std::string ProjectPath;
    // The store file as this process last read or wrote it, or null.
    xmlDocPtr Doc = nullptr;
    // The values the fields stored since the last write: one element per field,
    // holding only the attributes it set. Null when there are none.
    xmlDocPtr Changes = nullptr;
    // Held by the printing manager from a print start (before its fields read the
    // store) until its stop has stored the exact values: while another process
    // holds it, a reset of the store's fields cannot be applied soundly.
    QStoreLock PrintHold;
    // The store file exists but could not be read or parsed at the last load:
    // its counts are lost to the project until it is put right, and it is never
    // replaced. Cleared by the next load that reads it (or finds none).
    bool Unreadable = false;
    // The last write failed; the failure is logged once, and its end.
    bool WriteFailing = false;
    // The last write failed because another process held the store's lock
    // (the printing manager does not wait for it).
    bool LockBusy = false;
    // The last write was refused because the record of an unfinished save of
    // the store cannot be read: the record, relative to the data root.
    std::string UnreadableRecord;
};

// Takes ALock (QStoreLock::Take) as this process takes store locks: the editor
// waits for another holder, the printing manager (printer mode) never does
// (Busy) and tries with the lock of the thread's QWritesUnlocked scope let go,
// so that its print line is never held up behind another process.
QStoreLock::EResult TakeStoreLock(QStoreLock& ALock, const std::string& AStoreFile, const char* AKind);

// Reads the store file AStoreFile (beneath the store folder). 0: ADoc holds the
// file, or null when there is none; -1: it exists but cannot be read or is not a
// store file (AUnusable says why, ADoc null).
int ReadStoreFile(const std::string& AStoreFile, xmlDocPtr& ADoc, std::string& AUnusable);

// Sets on the entries of ATo every attribute of the entries of AFrom (entries
// made as needed): one store's values carried onto another's.
void MergeStoreEntries(xmlDocPtr AFrom, xmlDocPtr ATo);

// A store file taken over by a save under a new name: its hold and lock, and
// the file as it was, put back when the project file cannot be written.
//
// The store is written before the project file that names it. So that a power
// cut between the two leaves neither a store without its project file nor a
// project file with another project's counts, the save first records its
// intent (Record, a record of IntentFiles.h), durably, in the data root's
// "tmp/intents/": the store and the project file, each with what it held
// before and the bytes the save writes to it. Done removes the record once the
// project file is committed; Undo puts the store back, then removes it. A
// record that a process left behind is settled by FinishStoreIntent.
struct QStoreAs {
    QStoreLock Hold;
    QStoreLock Lock;
    std::string Path;   // the store file; empty: nothing was written
    bool Existed = false;
    std::string Before;  // its bytes, when it existed
    std::string Intent;  // the intent record; empty: none written
    // Writes the intent record for a save of AStoreText over Path (with
    // Existed and Before set), then of AProjectText to AProjectFile, durably.
    // 0, or -1 with errno set.
    int Record(const std::string& AProjectFile, const std::string& AProjectText, const std::string& AStoreText);
    // The project file is committed: the record goes.
    void Done();
    // Puts the file back as it was (or removes it), then removes the record.
    // 0, or -1 (logged; the record stays for the next start).
    int Undo();
};

// The intent record of the store file AStoreFile (FinishStoreIntent): empty
// when the store lies outside the data root or there is none.
std::string StoreIntentPath(const std::string& AStoreFile);

// Settles the save under a new name recorded for the store file AStoreFile
// and left unfinished by a process that ended (SettleIntentRecord); the
// caller holds the store's write lock (a live writer holds it from its record
// to the record's removal). When the store and the project file both hold the
// bytes the save was writing, the save is kept (the state after); otherwise
// the store goes back as it was, or goes (the state before), and a project
// file that holds the save's bytes gets its own back. A project file saved
// since by another process is not the save's. 0 nothing recorded, or settled;
// -1 (logged) it could not be: the record stays; StoreIntentUnreadable
// (logged) the record cannot be read: it stays where it is, and stops every
// load, save and store write of its files until the user removes it. With
// AQuiet the failures are not logged (a write that failed so already, tried
// again).
int SettleStoreIntent(const std::string& AStoreFile, bool AQuiet = false);
constexpr int StoreIntentUnreadable = -2;

// SettleStoreIntent under the store's write lock, taken here (waited for at
// most QStoreLock::StoreLockWait); -1 also when it cannot be taken.
int FinishStoreIntent(const std::string& AStoreFile);

// FinishStoreIntent for the store of the project file AProjectFile (a path in
// the data root); nothing is made on the way.
int FinishProjectIntent(const std::string& AProjectFile);

// The intent record that FinishProjectIntent settles for AProjectFile; empty
// when there is none for it (a file outside the data root).
std::string ProjectIntentPath(const std::string& AProjectFile);

// Every intent record of the data root (GlobalPrefs), as FinishStoreIntent.
// The number finished.
int FinishStoreIntents();

// Variable-field codes.
constexpr int VF_TYPE_COUNTER = 10;
constexpr int VF_TYPE_DATE_TIME = 20;
constexpr int VF_TYPE_COMPORT = 30;
constexpr int VF_TYPE_TXTFILE = 40;

// Process-wide counter that makes generated names unique within one second;
// shared by the field identities and the external barcode engine's file names.
extern long FNUnique;

// Width and height of an object as last drawn into one print bitmap.
struct QDim {
    int width = 0;
    int height = 0;
};

// A copy of what a field counts with, stepped apart from the field (and without
// the project lock): the values it will show some labels on, for the store's
// reservation while printing.
class QStoreAhead {
public:
    virtual ~QStoreAhead() = default;
    // Moves ALabels labels on from the label the field drew last; a field whose
    // cycle is ALabels + 1 labels or fewer moves to the start of its next cycle
    // instead (a power cut never takes it back in its current cycle).
    virtual void CountAhead(int ALabels) = 0;
    // Sets the values reached on the field's store entry.
    virtual void Put(xmlNodePtr AEntry) const = 0;
};

class QVariableFieldsManager {
public:
    explicit QVariableFieldsManager(Renderable* AParent);
    virtual ~QVariableFieldsManager();
    QVariableFieldsManager(const QVariableFieldsManager&) = delete;
    QVariableFieldsManager& operator=(const QVariableFieldsManager&) = delete;

    // ANode is the field's "VariableFManager" element; null reads nothing.
    virtual int XML_Load(xmlNodePtr ANode) = 0;
    // Appends a "VariableFManager" element to the object element ANode.
    virtual int XML_Save(xmlNodePtr ANode) = 0;
    // Sets "VarFManType" on the short-info object element ANode.
    virtual int XML_SaveShortInfo(xmlNodePtr ANode) = 0;
    // UTF-8 preview text; the base has none.
    virtual std::string GetPreview() { return std::string(); }
    // Computes the field's text and hands it to the parent.
    virtual void RenderingBefore() = 0;
    // Records the parent's size in PreviousDim at the bitmap being drawn.
    virtual void RenderingAfter() = 0;
    virtual int VF_First() = 0;
    // AMode 1 after a printout (the shown values are recorded for storing),
    // 0 for a preview step (nothing is recorded).
    virtual int VF_Next(int AMode) = 0;
    virtual int VF_Store() = 0;
    virtual int VF_Reset() = 0;
    virtual int VF_Finish() { return 0; }
    // Records for storing the values of the label drawn last (the one after
    // the label VF_Next recorded), without a step: the label the printer had
    // not printed when it stopped.
    virtual void VF_RecordLastLabel() {}
    // The field's counting state, for a reservation; null for a field that
    // stores nothing.
    virtual std::unique_ptr<QStoreAhead> VF_Ahead() { return nullptr; }
    // Stores the values counted ahead and writes them to the store file (see
    // StoreWriteDoc). The next VF_Store then writes every value of the
    // field again, recorded or not, so that the reservation gives way to them.
    int VF_StoreAhead(const QStoreAhead& AAhead);
    // Sets the parent's Text. With ACheckChange, true only when the text changed
    // (an unchanged text is left and false returned).
    virtual bool VF_SetObjectText(std::u16string AText, bool ACheckChange);
    // Writes the text as one line to the main log unless the lock is set, then
    // sets the lock; 0 written, 1 locked.
    virtual int VF_ReportFrequentError(std::string AText);
    virtual int VF_ReportFrequentError(const char* AText);
    virtual int VF_ReportFrequentWarning(std::string AText);
    virtual int VF_ReportFrequentWarning(const char* AText);

    // Loads the store's document from the store file when none is loaded. A
    // missing file is a first run: an empty document, 0. A file that exists but
    // cannot be read or is not a store file leaves no document, marks the store
    // Unreadable (logged once) and gives -1; the next call tries again.
    int StoreXmlDocInit();
    // Releases the document of the store of fields without a project (the one a
    // project owns goes with it, and after its store step). 0.
    static int StoreXmlDocDestruct();
    // The store this field reads and writes: its parent's project's, or, for a
    // field whose parent belongs to no project, one store shared by all such.
    QVFStore& Store() const;
    // The parent's identifier text "[id]".
    std::string GetObjectIDString() const;

    // The project path of the store of fields without a project (a project's
    // own store takes its path from XML_Load and XML_Save); every store read and
    // write derives its path from the value current at that moment.
    static void SetStoreProjectPath(const std::string& AProjectPath);
    static const std::string& GetStoreProjectPath();
    // The store file of a project file: GlobalPrefs.StorageVFDir followed by the
    // project's path (relative to the data root when it lies under it, then its
    // missing folders are created) with ".sav" in place of its extension. Empty
    // for an empty project path and when that path would leave the store folder.
    static std::string StorePathFor(const std::string& AProjectPath);
    // True for a text that can name an element of the store file.
    static bool IsValidIdentity(const std::string& AId);
    // A new identity: "VF" + (current time in seconds + FNUnique); FNUnique advances.
    static std::string NewIdentity();

    QDim PreviousDim[2];
    bool VF_FreqErrorLock = false;
    bool VF_FreqWarningLock = false;
    bool VariableFieldIsReadyToPrint = true;
    Renderable* Parent = nullptr;
    std::string UniqeID;
    // Store file of this field's last store read or write.
    std::string StoreFilePath;
    // The store holds values counted ahead (VF_StoreAhead) that the next VF_Store replaces.
    bool StoreReserved = false;

    static int VFObjCntr;           // live fields of all projects

    // While one lives, the fields' store writes are only noted: VF_Store puts the
    // values among the store's changes, and when the step ends each store file
    // noted is written once. A field whose file could not be written gets
    // its values marked again (StoreWriteFailed), for the next store. Steps do
    // not nest: an inner one leaves the writes to the outer. AKind: what the
    // writes owe the disk.
    class QStoreStep {
    public:
        QStoreStep();
        explicit QStoreStep(EFileKind AKind);
        ~QStoreStep();
        QStoreStep(const QStoreStep&) = delete;
        QStoreStep& operator=(const QStoreStep&) = delete;
        // Writes the noted store files now. 0 all written, -1 one failed.
        int Write();

    private:
        friend class QVariableFieldsManager;
        std::vector<QVariableFieldsManager*> Noted;
        bool Outer = false;
        EFileKind Kind;
    };

protected:
    // Recomputes StoreFilePath from the current store project path.
    void UpdateStoreFilePath();
    // Without ACreate: the element named UniqeID among the children of the store
    // document's root "VF_Stored", as the file held it; null when there is no
    // document or no element. With ACreate: the element that collects what this
    // field stores for the next write (only the attributes set on it are written).
    xmlNodePtr StoreEntry(bool ACreate);
    // Writes the store's changes to StoreFilePath (QVFStore::Write). 0 written, -1 failed
    // or refused (see QVFStore::Write). Inside a store step the write is noted
    // for the step's end and 0 returned.
    int StoreWriteDoc();
    // A noted write of this field's store file failed at the end of the store step:
    // the values it recorded are marked for storing again.
    virtual void StoreWriteFailed() {}
    // Identity from a loaded "UniqeID" attribute: a missing attribute keeps the
    // current identity, an empty or invalid one is replaced by a new identity.
    void LoadIdentity(xmlNodePtr ANode);
    // PreviousDim at GlobalPrefs.BitmapIndex = the parent's width and height.
    void RecordPreviousDim();
    // Renames the parent to AName while its name still equals its type text.
    void RenameParentByDefault(const char* AName);

private:
    // Writes the store's changes to StoreFilePath now (see StoreWriteDoc).
    int StoreWriteNow(EFileKind AKind);

    static QStoreStep* CurrentStoreStep;
};

// A new field of the kind given by the variable-field code, bound to AParent;
// null for any other code.
QVariableFieldsManager* CreateVariableManager(Renderable* AParent, int AObjectType);

// ANode is the first child node of an object's "Object" element: finds the first
// "VariableFManager" among it and its following siblings, creates the field of its
// "VarFManType" ("Counter", "UnivDateTime", "TxtFile", "ComPort") and loads it.
// Null when there is no such element or the type names no kind that can be made.
QVariableFieldsManager* XML_CreateVariableManager(Renderable* AParent, xmlNodePtr ANode);

// What the render cycle and the port dispatch take from a field fed by a device
// port (the COM-port field): the fields of the message being printed and the
// names of the objects that show fields 2 and following.
class QComPortFieldData {
public:
    // The web editor names objects for fields 2 to 13 ("Object1" to "Object12").
    static constexpr int MaxSeparatedData = 13;
    static constexpr int SeparatedDataSize = 522;

    virtual ~QComPortFieldData() = default;
    // Descriptor of the open terminal or listening socket; -1 when closed.
    virtual int GetComPortDescriptor() const = 0;
    // Reads and queues new bytes from the port.
    virtual int GetDataFromComPort(int PrinterStatus) = 0;
    // Accepts a pending client connection on the port's listening socket.
    virtual int AcceptClientConnection() = 0;
    // Whether new data changes the label drawn last: it shows the latest
    // message (no queue), or it was drawn without one.
    virtual bool LabelTakesData() const = 0;

    char SeparatedDataBuff[MaxSeparatedData][SeparatedDataSize] = {};
    int NrOfSeparatedData = 1;
    std::vector<std::string> NameObjectForSeparatingData;
};
