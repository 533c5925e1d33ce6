#pragma once
// The open label project: the object list with naming and identifiers, the
// print bitmaps and the render cycle, the previews and the variable-field steps.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "GlobalPrefs.h"
#include "QProjectInterface.h"
#include "Renderable.h"
#include "VariableFieldsManager.h"

class PrinterBitmap;
class FTRenderer;
class IFRenderer;
class QLogSystem;
class QPrintingParams;

namespace Project {
// Creates the project and fills GlobalPrefs' folders. The caller owns the result.
QProjectInterface* NewProject(std::string ARootDir, std::string AStorageVFDir,
                              std::string ATmpDir, std::string ASettingsDir,
                              char ADevicePortMode, int ABmpWidth, int ABmpHeight, char AMode,
                              TCustomMemMgr ACustomMemMgr);
// Finishes (or undoes) the saves under a new name that processes left
// unfinished in the data root ARootDir with the store folder AStorageVFDir
// (FinishStoreIntents); fills GlobalPrefs' two folders. The number finished.
int FinishInterruptedSaves(const std::string& ARootDir, const std::string& AStorageVFDir);
// Sets the library's trace level and announces it in the main log.
void SetDebugLevel(int ADebugLevel, char AMode);
// Kept for callers that hand over their log; the library always uses lcout.
void Set_lcout(QLogSystem* ALog);

}  // namespace Project

// Numbers of one family of default names: entry n-1 set = number n taken. A
// number taken beyond the entries (a loaded name) is held in Beyond until the
// entries reach it.
struct NameNumbers : std::vector<bool> {
    std::set<int> Beyond;
    // Number n (from 1) becomes taken or free; false when it already was.
    bool Set(int n, bool taken);
    // Takes the lowest free number and returns it.
    int TakeLowest();
};

// Number tables of the default object names.
struct NameRezervation {
    static constexpr int InitialSize = 100;
    NameNumbers Text, Barcode, Image, Line, Rectangle, Ellipse, Counter, DataTime, TextFile,
        PortCom, Divider, Spacer;
    int LastIndex = 0;
};

class QProject : public QProjectInterface {
public:
    // Largest print bitmap, in pixels (one byte each).
    static constexpr long MaxBitmapPixels = 2049023;
    // A larger bitmap is narrowed to this many pixels divided by its height.
    static constexpr long MaxBitmapNarrowedPixels = 2048000;
    static constexpr int MinBitmapWidth = 10;
    static constexpr int MinBitmapHeight = 7;
    // Limits of the divider and spacer lists.
    static constexpr int MaxDividerPositions = 13;
    static constexpr int MaxSpacers = 14;

    QProject(int ABmpWidth, int ABmpHeight, char AMode, TCustomMemMgr ACustomMemMgr);
    ~QProject() override;

    // --- interface
    void SetCurrentBitmap(int ABitmapIndex) override;
    int InitializeProjectBitmap(char Mode, int AFirst = 0, int ABuffers = 3) override;
    void SwitchCurrentBitmap(int ABuffIndex) override;
    int RenderProject(int AMode) override;
    int CountPixels(int ABitmapIndex, unsigned char AColor) override;

    int XML_Load(const char* Afname, char ALoadMode) override;
    int XML_Save(const char* Afname) override;
    int XML_SaveCopy(const char* Afname) override;
    int XML_Update(const char* Afname) override;
    int XML_ObjectsAppend(const char* Afname, std::vector<int>& AObjectIDList) override;
    int XML_ObjectListSave(std::vector<int> AObjectIDList, const char* Afname, int x, int y,
                           int w, int h) override;
    int XML_ObjectSave(int AObjectID, const char* Afname) override;
    int XML_ObjectListLoad(std::vector<int> AObjectIDList, const char* Afname) override;
    int XML_ObjectLoad(int AObjectID, const char* Afname) override;
    int XML_SaveShortProjectInfo(const char* Afname) override;
    int XML_SaveShortProjectInfoText(const char* Afname, std::string& AText) override;
    int XML_LoadFromMustEdit(int AObjectID, const char* Afname) override;
    int XML_SaveMustEdit(const char* Afname) override;

    int PNG_ObjectListSave(std::vector<int> AObjectIDList, const char* Afname, int& x, int& y,
                           int& w, int& h) override;
    int PNG_ObjectSave(int AObjectID, const char* Afname) override;
    int PNG_Save(const char* Afname, char Palette) override;

    void ClearProject() override;
    int NewObject(int AObjectType, int Ax, int Ay, int Bx, int By, int SubType) override;
    int DeleteObject(int AObjectID) override;
    int SetObjectVF(int AObjectID, int AVF_Type) override;
    int ChangeObjectID(int AObjectID, int ANewObjectID) override;
    int GetObjectFromPos(int Ax, int Ay, int AObjectID) override;
    int GetObjectListFromArea(int Ax, int Ay, int Bx, int By,
                              std::vector<int>& ObjectList) override;

    std::string GetSerializedPrintingParams() override;

    int VF_ComPortAccept(int PortDescriptor) override;
    int VF_ComPortGetContent(int PortDescriptor, int PrinterStatus) override;
    bool VF_ComPortTakesData(int PortDescriptor) override;
    int VF_First() override;
    int VF_Next(int AMode) override;
    int VF_Store() override;
    int VF_Reset(int AObjectID) override;
    int VF_Finish() override;
    void VF_RecordLastLabel() override;
    int VF_Reserve(int ALabels) override;
    int VF_Hold(bool AHold) override;
    std::string VF_UnreadableRecord() const override { return VFStore.UnreadableRecord; }
    std::string VF_GetPreview(int AObjectID) override;

    int GetProjectWidth() override;

    // --- bitmaps and the partial redraw
    int NewBitmap(int ABmpWidth, int ABmpHeight);
    void FreeBitmap();
    // Dots (value 1) of the current print bitmap as its last render left it;
    // counted at the first call after that render, then kept.
    unsigned DrawnDotCount();
    int VF_IntelligentRenderProject();
    static bool TestObjectsOverlap(const Renderable* a, const Renderable* b);

    // --- project files
    // Creates objects from the "Object" elements among node and its following
    // siblings (only node itself with OneObject), appends them, reserves their
    // names (renaming on a clash) and renumbers. The new identifier of the last
    // object created, or -1.
    int XML_LoadObjects(xmlNodePtr node, bool OneObject);
    // Loads every "Object" element among node and its following siblings into
    // the existing object its ObjectIDinfo names; others are skipped. The number
    // of elements that their object refused (it stays as it was).
    int XML_UpdateObjects(xmlNodePtr node);

    // --- object list and naming
    int SwapObjects(int ACurrentObjectID, int ANewObjectID);
    std::string GiveObjectName(int Type);
    int SetNameRezervation(const std::string& AObjectName, int Operation);
    void RefreshObjectIDs();

    // Object factories: each constructs its class with the default box, points
    // it at CurrentBitmap, gives it AObjectID and, with a node, loads it.
    // Null when the class cannot be made.
    virtual Renderable* newTextObject(xmlNodePtr node, int AObjectID);
    virtual Renderable* newImageObject(xmlNodePtr node, int AObjectID);
    virtual Renderable* newBarcodeObject(xmlNodePtr node, int AObjectID);
    virtual Renderable* newShapeObject(xmlNodePtr node, int AObjectID, int Ax, int Ay, int Bx,
                                       int By, int SubType);
    virtual Renderable* newSpecialObject(xmlNodePtr node, int AObjectID, int Ax, int Ay, int Bx,
                                         int By, int Type);
    // Default boxes of the factories: a shape spanned by two corners (Dir 1 when
    // exactly one of the second corner's coordinates lies before the first's)
    // and the width of a new marker.
    static void ShapeBoxFromCorners(int Ax, int Ay, int Bx, int By, int& w, int& h, int& Dir);
    static int SpecialObjectWidth(int Ax);

    std::string PrintHeadName;
    std::string FriendlyName;
    PrinterBitmap* Bitmap[2] = {nullptr, nullptr};
    PrinterBitmap* CurrentBitmap = nullptr;
    FTRenderer* renderer = nullptr;
    IFRenderer* InternalFont = nullptr;
    std::vector<Renderable*> objects;
    NameRezervation Name;
    // The project's variable-field store; its objects' fields read and write it alone.
    QVFStore VFStore;

private:
    // The file the project was read from (or last saved as) and the bytes it
    // held then: a save over that file replaces it only while it still holds
    // them, so that it never writes over another process's save.
    struct QFileRead {
        std::string Path;  // empty: the project was read from no file
        std::string Text;
    };
    QFileRead FileRead;
    bool ValidID(int AObjectID) const {
        return static_cast<unsigned>(AObjectID) < objects.size();
    }
    // Index (0 or 1) of the print bitmap that CurrentBitmap is.
    int CurrentSlot() const {
        return (CurrentBitmap != nullptr && CurrentBitmap == Bitmap[1]) ? 1 : 0;
    }
    NameNumbers* NameTable(int Type, const char** Format);
    // The result of a variable-field step that a field answered AFieldResult.
    int VF_Result(int AFieldResult) const;
    // Whether a field holds values stored ahead (a reservation while printing).
    bool VF_Reserved() const;
    // Writes the project file; unless it is a copy, the file becomes the
    // project's own, and its store goes with it.
    int SaveProjectFile(const char* Afname, bool ACopy);
    // Sets the store's reserved values (its file as it stands) on the store file
    // of AProjectFile (committed), taking that store's hold and lock into AAs,
    // which keeps the file as it was. 0; -1 not written (logged and posted).
    int VF_StoreReservationAs(const std::string& AProjectFile, const std::string& AProjectText, QStoreAs& AAs);
    Renderable* FindByName(const std::string& AName) const;
    // The update pass of a render: markers into the lists, variable fields,
    // port data, links. Fills the collected divider and spacer lists.
    void UpdatePass(unsigned* dividers, unsigned& dividerCount, unsigned (*spacers)[2],
                    unsigned& spacerCount);
    void CommitLists(const unsigned* dividers, unsigned dividerCount,
                     const unsigned (*spacers)[2], unsigned spacerCount);
    void DrawObject(Renderable* o);
    // UnfitField of bitmap ASlot after a render: AUnfit's name, or empty.
    void NoteUnfit(int ASlot, const Renderable* AUnfit);
    void ForgetDrawnBoxes();

    // DrawnDotCount of each print bitmap; emptied by whatever draws into it.
    std::optional<unsigned> DotCount[2];
};
