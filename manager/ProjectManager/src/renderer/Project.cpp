/*
 * Creates and tears down the project, keeps its ordered object list whose indexes serve as object
 * IDs, and hands out and releases the numbered default names of each object family. Each call here
 * that adds, removes or reorders objects ends with RefreshObjectIDs, so ObjectID matches the index
 * afterwards. Names are numbered per family in NameNumbers tables: GiveObjectName takes the lowest
 * free number, and SetNameRezervation parses the word and digits back out of a name to mark its
 * number taken or free. A count of live projects decides when the shared glyph source is deleted.
 */
#include "Project.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "DebugLevel.h"
#include "FTRenderer.h"
#include "IFRenderer.h"
#include "LogSystem.h"
#include "ObjectKinds.h"
#include "PrinterBitmap.h"
#include "PrintingParams.h"
#include "VariableFieldsManager.h"

// ---------------------------------------------------------------- Project::

QProjectInterface* Project::NewProject(std::string ARootDir, std::string AStorageVFDir,
                                       std::string ATmpDir, std::string ASettingsDir,
                                       char ADevicePortMode, int ABmpWidth, int ABmpHeight,
                                       char AMode, TCustomMemMgr ACustomMemMgr) {
    QProject* project = new QProject(ABmpWidth, ABmpHeight, AMode, ACustomMemMgr);
    // The folders go into GlobalPrefs, which every project shares, so a second NewProject replaces
    // the folders set by the first.
    GlobalPrefs.RootDir = std::move(ARootDir);
    GlobalPrefs.TmpDir = std::move(ATmpDir);
    GlobalPrefs.SettingsDir = std::move(ASettingsDir);
    GlobalPrefs.StorageVFDir = std::move(AStorageVFDir);
    GlobalPrefs.DevicePortMode = ADevicePortMode;
    return project;
}

int Project::FinishInterruptedSaves(const std::string& ARootDir, const std::string& AStorageVFDir) {
    GlobalPrefs.RootDir = ARootDir;
    GlobalPrefs.StorageVFDir = AStorageVFDir;
    // The two folders are set before FinishStoreIntents runs, and its count is returned unchanged.
    return FinishStoreIntents();
}

void Project::SetDebugLevel(int ADebugLevel, char AMode) {
    // The level is global, so it changes the tracing of every project; the banner is written
    // whatever the level.
    DebugLevel = ADebugLevel;
    lcout << std::string(58, '*') << std::endl;
    lcout << "|             PROGRAM RUN IN DEBUGGING MODE              |" << std::endl;
    lcout << std::string(58, '-') << std::endl;
    lcout << (AMode == 0 ? "(Printer Manager) Debug level: " : "(Editor Manager) Debug level: ")
          << ADebugLevel << std::endl;
}

void Project::Set_lcout(QLogSystem* ALog) { (void)ALog; }

namespace {
// Projects alive: the barcode engines of each hold the shared glyph source, which
// goes with the last of them (one may be loaded beside the open one).
int LiveProjects = 0;
}  // namespace

// ---------------------------------------------------------------- interface

QProjectInterface::QProjectInterface(char AMode) : Stat_PrintoutCount(0) { (void)AMode; }

QProjectInterface::~QProjectInterface() = default;

// ---------------------------------------------------------------- life

QProject::QProject(int ABmpWidth, int ABmpHeight, char AMode, TCustomMemMgr ACustomMemMgr)
    : QProjectInterface(0) {
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::QProject, AMode:" << static_cast<int>(AMode)
              << std::endl;
    ProjectIsReadyToPrint = true;
    CurrentRenderBuffer = 0;
    for (NameNumbers* t :
         {&Name.Text, &Name.Barcode, &Name.Image, &Name.Line, &Name.Rectangle, &Name.Ellipse,
          &Name.Counter, &Name.DataTime, &Name.TextFile, &Name.PortCom, &Name.Divider,
          &Name.Spacer}) {
        // Each table gets InitialSize (100) entries, all free, and Beyond is emptied.
        t->assign(NameRezervation::InitialSize, false);
        t->Beyond.clear();
    }
    Name.LastIndex = 0;
    GlobalPrefs.BitmapIndex = 0;
    // Mode is stored before the renderer is built because FTCachingRenderer is constructed from
    // GlobalPrefs.Mode.
    GlobalPrefs.Mode = AMode;
    CustomMemMgr = ACustomMemMgr;
    renderer = new FTCachingRenderer(GlobalPrefs.Mode);
    InternalFont = new IFRenderer();
    NewBitmap(ABmpWidth, ABmpHeight);
    // Counted only after construction finishes, pairing with the decrement in the destructor.
    ++LiveProjects;
}

QProject::~QProject() {
    // Objects and bitmaps go first, then the two renderers. The shared glyph source is deleted
    // only when this was the last live project.
    ClearProject();
    delete renderer;
    renderer = nullptr;
    delete InternalFont;
    InternalFont = nullptr;
    if (--LiveProjects == 0) DeleteGlobalRenderer();
    if (DebugLevel > 101) lcout << "> > (Project Manager) Manager destroyed" << std::endl;
}

void QProject::ClearProject() {
    if (DebugLevel > 101) lcout << "> > (Project Manager) QProject::ClearProject" << std::endl;
    // The project owns its objects: each is deleted, the list is emptied, and then the print
    // bitmaps are freed.
    for (Renderable* o : objects) delete o;
    objects.clear();
    FreeBitmap();
}

// ---------------------------------------------------------------- objects

void QProject::RefreshObjectIDs() {
    // Renumbers every object to its index; called after each insertion, removal or reorder.
    for (size_t i = 0; i < objects.size(); ++i) objects[i]->ObjectID = static_cast<int>(i);
}

Renderable* QProject::FindByName(const std::string& AName) const {
    // Returns the first object with that name in list order, or null.
    for (Renderable* o : objects)
        if (o->ObjectName == AName) return o;
    return nullptr;
}

void QProject::ShapeBoxFromCorners(int Ax, int Ay, int Bx, int By, int& w, int& h, int& Dir) {
    // Differences are taken in 64 bits: Ax=-2000000000 and Bx=2000000000 give 4000000000, clamped
    // to INT32_MAX. A zero span becomes 1, so no box has zero width or height.
    int64_t dw = std::llabs(static_cast<int64_t>(Bx) - Ax);
    int64_t dh = std::llabs(static_cast<int64_t>(By) - Ay);
    w = dw == 0 ? 1 : static_cast<int>(std::min<int64_t>(dw, INT32_MAX));
    h = dh == 0 ? 1 : static_cast<int>(std::min<int64_t>(dh, INT32_MAX));
    // Dir is 1 when the corners lie on the other diagonal: A=(10,10) with B=(0,20) gives 1, and
    // with B=(0,0) gives 0.
    Dir = ((Bx < Ax) != (By < Ay)) ? 1 : 0;
    if (DebugLevel == 94)
        lcout << "> > (Project Manager) QProject::newShapeObject, Ax=" << Ax << ", Ay=" << Ay
              << ", Bx=" << Bx << ", By=" << By << std::endl;
}

// Ax of 0, 1 or 2 gives widths 5, 4 and 3; a negative Ax gives more than 5 (-1 gives 6); anything
// above 2 gives 5.
int QProject::SpecialObjectWidth(int Ax) { return Ax <= 2 ? 5 - Ax : 5; }

int QProject::NewObject(int AObjectType, int Ax, int Ay, int Bx, int By, int SubType) {
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::NewObject, AObjectType=" << AObjectType
              << std::endl;
    // Unknown codes and factory failures return -1 before anything is added or named.
    const QObjectKind* kind = ObjectKindByCode(AObjectType);
    if (kind == nullptr) return -1;
    Renderable* o = kind->create(*this, nullptr, -1, QNewObjectArgs{Ax, Ay, Bx, By, SubType});
    if (o == nullptr) return -1;
    objects.push_back(o);
    // The name is taken only after a successful create, so a failed create never uses up a name
    // number.
    o->ObjectName = GiveObjectName(AObjectType);

    // The smaller corner; a second corner at 0 or less is not taken.
    int X = Ax, Y = Ay;
    // For example, A=(50,40) and B=(20,0) give X=20 and Y=40, because By=0 is ignored.
    if (Bx > 0 && Bx < Ax) X = Bx;
    if (By > 0 && By < Ay) Y = By;
    // A negative corner is limited to minus the object's size, so the far edge stays at 0 or
    // beyond: width 30 with X=-100 gives xpos -30.
    o->xpos = X >= 0 ? X : std::max(X, -o->width);
    o->ypos = Y >= 0 ? Y : std::max(Y, -o->height);

    RefreshObjectIDs();
    // The new object is always appended, so its ID is size-1.
    return static_cast<int>(objects.size()) - 1;
}

int QProject::DeleteObject(int AObjectID) {
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::DeleteObject, AObjectID=" << AObjectID
              << std::endl;
    // An empty list returns 1, which is distinct from -1 for a bad ID in a non-empty list.
    if (objects.empty()) {
        lcout << "> > (Project Manager) ERROR: QProject::DeleteObject - the project is empty!"
              << std::endl;
        return 1;
    }
    if (!ValidID(AObjectID)) {
        lcout << "> > (Project Manager) ERROR: QProject::DeleteObject - object ID beyond range!"
              << std::endl;
        return -1;
    }
    Renderable* o = objects[AObjectID];
    // The name's number is released before the object is deleted, while ObjectName can still be
    // read.
    SetNameRezervation(o->ObjectName, 0);
    delete o;
    objects.erase(objects.begin() + AObjectID);
    RefreshObjectIDs();
    return 0;
}

int QProject::SetObjectVF(int AObjectID, int AVF_Type) {
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::SetObjectVF, AObjectID=" << AObjectID
              << ", AVF_Type=" << AVF_Type << std::endl;
    if (!ValidID(AObjectID)) return 1;
    Renderable* o = objects[AObjectID];
    // Any existing manager is deleted first, also for objects of other types, which then keep none
    // and get 2.
    delete o->VarFieldsManager;
    o->VarFieldsManager = nullptr;
    if (std::strcmp(o->ObjectType, "TextObject") == 0) {
        // A text object is renamed after its field type: its old number is released, then one is
        // taken from the AVF_Type table (Counter, DataTime, ...). A barcode keeps its name.
        SetNameRezervation(o->ObjectName, 0);
        o->VarFieldsManager = CreateVariableManager(o, AVF_Type);
        o->ObjectName = GiveObjectName(AVF_Type);
    } else if (std::strcmp(o->ObjectType, "BarcodeObject") == 0) {
        o->VarFieldsManager = CreateVariableManager(o, AVF_Type);
    } else {
        return 2;
    }
    if (DebugLevel > 89)
        lcout << "> > (Project Manager) QProject::SetObjectVF, ObjectName=" << o->ObjectName
              << std::endl;
    return 0;
}

int QProject::ChangeObjectID(int AObjectID, int ANewObjectID) {
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::ChangeObjectID, ACurrentObjectID=" << AObjectID
              << ", ANewObjectID=" << ANewObjectID << std::endl;
    if (!ValidID(AObjectID) || !ValidID(ANewObjectID)) return -1;
    if (AObjectID != ANewObjectID) {
        // Erasing then inserting moves the object to ANewObjectID and shifts the ones between by
        // one: moving 0 to 2 in [A,B,C] gives [B,C,A].
        Renderable* o = objects[AObjectID];
        objects.erase(objects.begin() + AObjectID);
        objects.insert(objects.begin() + ANewObjectID, o);
    }
    RefreshObjectIDs();
    return 0;
}

int QProject::SwapObjects(int ACurrentObjectID, int ANewObjectID) {
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::SwapObjects, ACurrentObjectID="
              << ACurrentObjectID << ", ANewObjectID=" << ANewObjectID << std::endl;
    // Invalid IDs are ignored, and 0 is still returned.
    if (ValidID(ACurrentObjectID) && ValidID(ANewObjectID)) {
        std::swap(objects[ACurrentObjectID], objects[ANewObjectID]);
        RefreshObjectIDs();
    }
    return 0;
}

namespace {
bool UnderPoint(const Renderable* o, int Ax, int Ay) {
    // Uses a half-open box: the left and top edges are inside, the right and bottom are not. The
    // sums are 64-bit so xpos+width cannot overflow.
    return o->xpos <= Ax && Ax < static_cast<int64_t>(o->xpos) + o->width && o->ypos <= Ay &&
           Ay < static_cast<int64_t>(o->ypos) + o->height;
}
}  // namespace

int QProject::GetObjectFromPos(int Ax, int Ay, int AObjectID) {
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::GetObjectFromPos, Ax=" << Ax << ", Ay=" << Ay
              << ", AObjectID=" << AObjectID << std::endl;
    // An invalid AObjectID returns -1 even over an object. The search looks after AObjectID first,
    // then from 0, so passing back the last result steps through stacked objects and wraps around.
    // When only that object lies under the point, it is returned again.
    if (!ValidID(AObjectID)) return -1;
    for (size_t i = AObjectID + 1; i < objects.size(); ++i)
        if (UnderPoint(objects[i], Ax, Ay)) return static_cast<int>(i);
    for (size_t i = 0; i < objects.size(); ++i)
        if (UnderPoint(objects[i], Ax, Ay)) return static_cast<int>(i);
    return -1;
}

int QProject::GetObjectListFromArea(int Ax, int Ay, int Bx, int By,
                                    std::vector<int>& ObjectList) {
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::GetObjectListFromArea, Ax=" << Ax
              << ", Ay=" << Ay << ", Bx=" << Bx << ", By=" << By << std::endl;
    // The corners may come in any order. An object counts only when its whole box lies inside,
    // edges included.
    const int x1 = std::min(Ax, Bx), x2 = std::max(Ax, Bx);
    const int y1 = std::min(Ay, By), y2 = std::max(Ay, By);
    int count = 0;
    // IDs already in ObjectList are not added again or counted, so the result is the number newly
    // appended.
    for (const Renderable* o : objects) {
        if (x1 <= o->xpos && static_cast<int64_t>(o->xpos) + o->width <= x2 && y1 <= o->ypos &&
            static_cast<int64_t>(o->ypos) + o->height <= y2 &&
            std::find(ObjectList.begin(), ObjectList.end(), o->ObjectID) == ObjectList.end()) {
            ObjectList.push_back(o->ObjectID);
            ++count;
        }
    }
    return count;
}

// ---------------------------------------------------------------- naming

namespace {
// The word of a default name (blank included) and the code of its family.
struct NameFamily {
    const char* word;
    int code;
};

// Name words with their trailing blank, matched against the text up to and including a name's
// first blank.
constexpr NameFamily Families[] = {
    {"Text ", OBJECT_TYPE_TEXT},         {"Image ", OBJECT_TYPE_IMAGE},
    {"Barcode ", OBJECT_TYPE_BARCODE},   {"Rectangle ", OBJECT_TYPE_RECTANGLE},
    {"Ellipse ", OBJECT_TYPE_ELLIPSE},   {"Line ", OBJECT_TYPE_LINE},
    {"Counter ", VF_TYPE_COUNTER},       {"DataTime ", VF_TYPE_DATE_TIME},
    {"ComPort ", VF_TYPE_COMPORT},       {"TextFile ", VF_TYPE_TXTFILE},
    {"LineDivider ", OBJECT_TYPE_LINE_DIVIDER}, {"Spacer ", OBJECT_TYPE_SPACER},
};
}  // namespace

NameNumbers* QProject::NameTable(int Type, const char** Format) {
    // Unknown types fall back to the Text table and the "Text %d" format.
    NameNumbers* table = &Name.Text;
    const char* format = "Text %d";
    switch (Type) {
        case OBJECT_TYPE_IMAGE: table = &Name.Image; format = "Image %d"; break;
        case OBJECT_TYPE_BARCODE: table = &Name.Barcode; format = "Barcode %d"; break;
        case OBJECT_TYPE_RECTANGLE: table = &Name.Rectangle; format = "Rectangle %d"; break;
        case OBJECT_TYPE_ELLIPSE: table = &Name.Ellipse; format = "Ellipse %d"; break;
        case OBJECT_TYPE_LINE: table = &Name.Line; format = "Line %d"; break;
        case VF_TYPE_COUNTER: table = &Name.Counter; format = "Counter %d"; break;
        case VF_TYPE_DATE_TIME: table = &Name.DataTime; format = "DataTime %d"; break;
        case VF_TYPE_COMPORT: table = &Name.PortCom; format = "ComPort %d"; break;
        case VF_TYPE_TXTFILE: table = &Name.TextFile; format = "TextFile %d"; break;
        case OBJECT_TYPE_LINE_DIVIDER: table = &Name.Divider; format = "LineDivider %d"; break;
        case OBJECT_TYPE_SPACER: table = &Name.Spacer; format = "Spacer %d"; break;
        default: break;
    }
    if (Format) *Format = format;
    return table;
}

std::string QProject::GiveObjectName(int Type) {
    const char* format = nullptr;
    // The number also sets LastIndex to the number minus one: taking Text 3 leaves LastIndex 2.
    const int number = NameTable(Type, &format)->TakeLowest();
    char name[32];
    // The 32-byte buffer holds the longest format word followed by any int.
    std::snprintf(name, sizeof name, format, number);
    Name.LastIndex = number - 1;
    if (DebugLevel == 90)
        lcout << "> > (Project Manager) QProject::GiveObjectName, Type=" << Type
              << ", Name=" << name << std::endl;
    return name;
}

int QProject::SetNameRezervation(const std::string& AObjectName, int Operation) {
    // Only the first blank splits the name: "Text 12" gives word "Text " and digits "12". A name
    // without a blank returns -1.
    const size_t blank = AObjectName.find(' ');
    if (blank == std::string::npos) return -1;
    const std::string word = AObjectName.substr(0, blank + 1);
    const std::string digits = AObjectName.substr(blank + 1);

    // Decimal value with a range check: a number beyond any table is "too large".
    uint64_t n = 0;
    bool tooLarge = false;
    // Characters are still checked after overflow, so any non-digit gives -1. Empty digits or "0"
    // give n 0 and -1.
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return -1;
        if (!tooLarge) {
            n = n * 10 + static_cast<uint64_t>(ch - '0');
            if (n > static_cast<uint64_t>(INT32_MAX)) tooLarge = true;
        }
    }
    if (!tooLarge && n == 0) return -1;

    const NameFamily* family = nullptr;
    for (const NameFamily& f : Families)
        if (word == f.word) family = &f;
    // A well-formed name of no known family, such as "Logo 5", returns 0 without touching any
    // table.
    if (family == nullptr) return 0;

    // Beyond the numbers a name can be given: never met by a given name.
    if (tooLarge) return -1;
    if (DebugLevel == 90)
        lcout << "> > (Project Manager) QProject::SetNameRezervation, ObjectName=" << AObjectName
              << ", Operation=" << Operation << std::endl;
    // Returns 0 when the number changed state. If it was already in the requested state, the
    // family's code is returned, so taking a number twice gives that code.
    return NameTable(family->code, nullptr)->Set(static_cast<int>(n), Operation != 0)
               ? 0
               : family->code;
}

bool NameNumbers::Set(int n, bool taken) {
    // Numbers within the entries use entry n-1, counting from 1; a number above them is kept in
    // Beyond.
    if (static_cast<size_t>(n) <= size()) {
        std::vector<bool>::reference entry = (*this)[static_cast<size_t>(n) - 1];
        if (entry == taken) return false;
        entry = taken;
        return true;
    }
    // Beyond reports no change the same way: insert is false for a number already present, and
    // erase is false for one absent.
    return taken ? Beyond.insert(n).second : Beyond.erase(n) > 0;
}

int NameNumbers::TakeLowest() {
    // The lowest free entry is reused first, so after Text 2 is deleted the next text becomes
    // "Text 2".
    auto free = std::find(begin(), end(), false);
    if (free != end()) {
        *free = true;
        return static_cast<int>(free - begin()) + 1;
    }
    // The entries grow by taken numbers; those taken beyond them join on the way.
    for (;;) {
        // The entries grow one at a time, and a number waiting in Beyond moves in as taken and is
        // skipped. With 100 taken entries and Beyond {101,102}, both join and 103 is returned.
        push_back(true);
        const int n = static_cast<int>(size());
        if (Beyond.erase(n) == 0) return n;
    }
}
