#pragma once
// The open label project as every user of the project library sees it.
// Project::NewProject creates the one implementation; callers own the result
// and delete it through the virtual destructor.

#include <string>
#include <vector>

#include "PrintingParams.h"

// Memory provider of the print bitmaps in printer mode: operation 1 with a size
// returns a block (or null), operation 0 with a size and the block releases it.
using TCustomMemMgr = void* (*)(int operation, int size, void* pointer);

class QProjectInterface {
public:
    explicit QProjectInterface(char AMode);
    virtual ~QProjectInterface();

    QProjectInterface(const QProjectInterface&) = delete;
    QProjectInterface& operator=(const QProjectInterface&) = delete;

    // Print bitmaps and the render cycle
    virtual void SetCurrentBitmap(int ABitmapIndex) = 0;
    // Renders the first label into buffer AFirst, the next one (or its copy
    // without double buffering) into the other, each only where bit i of
    // ABuffers is set; bit i of the result: buffer i is ready to print.
    virtual int InitializeProjectBitmap(char Mode, int AFirst = 0, int ABuffers = 3) = 0;
    virtual void SwitchCurrentBitmap(int ABuffIndex) = 0;
    virtual int RenderProject(int AMode) = 0;
    virtual int CountPixels(int ABitmapIndex, unsigned char AColor) = 0;

    // Project, object, short-info and MustEdit files
    virtual int XML_Load(const char* Afname, char ALoadMode) = 0;
    virtual int XML_Save(const char* Afname) = 0;
    // Writes the project file as a copy (the quiet backup): the project keeps
    // its own file and store.
    virtual int XML_SaveCopy(const char* Afname) { return XML_Save(Afname); }
    virtual int XML_Update(const char* Afname) = 0;
    virtual int XML_ObjectsAppend(const char* Afname, std::vector<int>& AObjectIDList) = 0;
    virtual int XML_ObjectListSave(std::vector<int> AObjectIDList, const char* Afname,
                                   int x, int y, int w, int h) = 0;
    virtual int XML_ObjectSave(int AObjectID, const char* Afname) = 0;
    virtual int XML_ObjectListLoad(std::vector<int> AObjectIDList, const char* Afname) = 0;
    virtual int XML_ObjectLoad(int AObjectID, const char* Afname) = 0;
    virtual int XML_SaveShortProjectInfo(const char* Afname) = 0;
    // The same write, keeping in `AText` the text it wrote. A text given (one this
    // routine kept, for the project as it still is) is written as it stands, without
    // being made and checked again. A project that keeps no text leaves `AText` empty.
    virtual int XML_SaveShortProjectInfoText(const char* Afname, std::string& AText) {
        AText.clear();
        return XML_SaveShortProjectInfo(Afname);
    }
    // Loads into the object the MustEdit file's values for it: 0 loaded, 1 the
    // file holds none for it, -2 no file, -1 not a project file.
    virtual int XML_LoadFromMustEdit(int AObjectID, const char* Afname) = 0;
    virtual int XML_SaveMustEdit(const char* Afname) = 0;

    // Previews
    virtual int PNG_ObjectListSave(std::vector<int> AObjectIDList, const char* Afname,
                                   int& x, int& y, int& w, int& h) = 0;
    virtual int PNG_ObjectSave(int AObjectID, const char* Afname) = 0;
    virtual int PNG_Save(const char* Afname, char Palette) = 0;

    // Object list
    virtual void ClearProject() = 0;
    virtual int NewObject(int AObjectType, int Ax, int Ay, int Bx, int By, int SubType) = 0;
    virtual int DeleteObject(int AObjectID) = 0;
    virtual int SetObjectVF(int AObjectID, int AVF_Type) = 0;
    virtual int ChangeObjectID(int AObjectID, int ANewObjectID) = 0;
    virtual int GetObjectFromPos(int Ax, int Ay, int AObjectID) = 0;
    virtual int GetObjectListFromArea(int Ax, int Ay, int Bx, int By, std::vector<int>& ObjectList) = 0;

    // Printing parameters for the print head
    virtual std::string GetSerializedPrintingParams() = 0;

    // Variable fields
    virtual int VF_ComPortAccept(int PortDescriptor) = 0;
    virtual int VF_ComPortGetContent(int PortDescriptor, int PrinterStatus) = 0;
    // Whether data on the port changes the label drawn last (the field owning
    // the port shows the latest message, or was drawn without one).
    virtual bool VF_ComPortTakesData(int) { return true; }
    // VF_First, VF_Store and VF_Reset: 0, VF_StoreUnread when the project's store
    // file exists but cannot be read (its counts are not lost: nothing is stored
    // over it), VF_StoreUnwritten when a store file could not be written;
    // VF_Reset also VF_StoreBusy when another process prints the project (its
    // reservation stands): nothing is reset. VF_StoreLocked (the printing
    // manager, which never waits for another process): another process held
    // the store's lock or hold; nothing was written. VF_StoreRecordUnread: the
    // record of an unfinished save of the store cannot be read
    // (VF_UnreadableRecord names it); nothing was written.
    static constexpr int VF_StoreUnread = -2;
    static constexpr int VF_StoreUnwritten = -1;
    static constexpr int VF_StoreBusy = -3;
    static constexpr int VF_StoreLocked = -4;
    static constexpr int VF_StoreRecordUnread = -5;
    virtual int VF_First() = 0;
    virtual int VF_Next(int AMode) = 0;
    virtual int VF_Store() = 0;
    virtual int VF_Reset(int AObjectID) = 0;
    virtual int VF_Finish() = 0;
    // Every field records the values of the label drawn last for storing.
    virtual void VF_RecordLastLabel() {}
    // Stores, for every field that keeps values, the values it will show
    // ALabels labels after the label drawn last (a field whose cycle is ALabels
    // + 1 labels or fewer: the start of its next cycle), and writes each store file so
    // that a power cut right after keeps them. Until the next VF_Store the
    // fields then write all their values. The caller keeps the object list as it
    // is; fields may step meanwhile (the counting lets go of the lock of the
    // thread's QWritesUnlocked scope). 0, VF_StoreUnread, VF_StoreUnwritten,
    // VF_StoreLocked or VF_StoreRecordUnread.
    virtual int VF_Reserve(int) { return 0; }
    // The record (relative to the data root) that refused the last store write
    // VF_StoreRecordUnread; empty after any other.
    virtual std::string VF_UnreadableRecord() const { return std::string(); }
    // With AHold, takes the hold on the project's store that the printing
    // process keeps from its start (before its fields read the store) until its
    // stop has stored the exact values; a reset by another process is refused
    // meanwhile (the editor waits while one is being applied; the printing
    // manager does not: VF_StoreLocked). Without, lets it go.
    // 0, VF_StoreLocked, or VF_StoreUnwritten when the hold cannot be taken.
    virtual int VF_Hold(bool) { return 0; }
    virtual std::string VF_GetPreview(int AObjectID) = 0;   // UTF-8

    virtual int GetProjectWidth() = 0;

    std::string CustomParam[2];
    QPrintingParams PrintingParams;
    bool ProjectIsReadyToPrint = true;
    // Per print bitmap: the name of the object whose variable value the last
    // render into it drew cut at the bitmap's right or bottom edge or at the
    // object's own box (the value does not fit); empty when every value fits.
    std::string UnfitField[2];
    int CurrentRenderBuffer = 0;
    TCustomMemMgr CustomMemMgr = nullptr;
    long Stat_PrintoutCount;
    // VF_Next steps since the last VF_First: the label drawn last.
    long VF_Steps = 0;
};
