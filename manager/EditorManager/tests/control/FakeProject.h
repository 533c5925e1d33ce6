// A project that only records the saves it is asked for and writes marker files.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "QProjectInterface.h"

// Implements the project interface so that only saving does anything: XML_Save and PNG_Save record
// each path they get and write a small marker file there, while every other method returns a fixed
// value and changes nothing. A test sets SaveResult or SaveThrows before a command runs to choose
// how the XML save ends. Afterwards it reads XmlSaves, PngSaves and PngPalettes to see which saves
// the command asked for, and in what order. Tests derive from it and override single methods to
// count calls or to raise errors.
class FakeProject : public QProjectInterface
{
public:
    FakeProject() : QProjectInterface(1) {}

    int SaveResult = 0;                 // result of XML_Save
    bool SaveThrows = false;            // XML_Save raises an error instead
    std::vector<std::string> XmlSaves;  // paths of XML_Save calls
    std::vector<std::string> PngSaves;  // paths of PNG_Save calls
    // Palette argument of each PNG_Save call, kept at the same index as its path in PngSaves.
    std::vector<int> PngPalettes;

    int XML_Save(const char* Afname) override
    {
        // The path is recorded before the throw and the result check, so a failing save still
        // shows up in XmlSaves.
        XmlSaves.push_back(Afname);
        if (SaveThrows)
            throw std::runtime_error("save failed");
        // The marker file is written only for a result of 0, so a nonzero SaveResult leaves no
        // file behind.
        if (SaveResult == 0)
            std::ofstream(Afname) << "project";
        return SaveResult;
    }
    int PNG_Save(const char* Afname, char Palette) override
    {
        PngSaves.push_back(Afname);
        PngPalettes.push_back(Palette);
        // Every PNG save writes its file and returns 0; only the XML save can be made to fail.
        std::ofstream(Afname) << "preview";
        return 0;
    }

    void SetCurrentBitmap(int) override {}
    int InitializeProjectBitmap(char, int = 0, int = 3) override { return 0; }
    void SwitchCurrentBitmap(int) override {}
    int RenderProject(int) override { return 0; }
    int CountPixels(int, unsigned char) override { return 0; }
    int XML_Load(const char*, char) override { return 0; }
    int XML_Update(const char*) override { return 0; }
    // The fixed results are not all 0: this method, NewObject, DeleteObject, ChangeObjectID and
    // GetObjectFromPos return -1, and SetObjectVF and PNG_ObjectListSave return 1.
    int XML_ObjectsAppend(const char*, std::vector<int>&) override { return -1; }
    int XML_ObjectListSave(std::vector<int>, const char*, int, int, int, int) override { return 0; }
    int XML_ObjectSave(int, const char*) override { return 0; }
    int XML_ObjectListLoad(std::vector<int>, const char*) override { return 0; }
    int XML_ObjectLoad(int, const char*) override { return 0; }
    int XML_SaveShortProjectInfo(const char*) override { return 0; }
    int XML_LoadFromMustEdit(int, const char*) override { return 0; }
    int XML_SaveMustEdit(const char*) override { return 0; }
    int PNG_ObjectListSave(std::vector<int>, const char*, int&, int&, int&, int&) override { return 1; }
    int PNG_ObjectSave(int, const char*) override { return 0; }
    void ClearProject() override {}
    // With -1 from NewObject no object can be made, which is how a test gets a project without
    // usable object classes.
    int NewObject(int, int, int, int, int, int) override { return -1; }
    int DeleteObject(int) override { return -1; }
    int SetObjectVF(int, int) override { return 1; }
    int ChangeObjectID(int, int) override { return -1; }
    int GetObjectFromPos(int, int, int) override { return -1; }
    int GetObjectListFromArea(int, int, int, int, std::vector<int>&) override { return 0; }
    std::string GetSerializedPrintingParams() override { return ""; }
    int VF_ComPortAccept(int) override { return 0; }
    int VF_ComPortGetContent(int, int) override { return 0; }
    int VF_First() override { return 0; }
    int VF_Next(int) override { return 0; }
    int VF_Store() override { return 0; }
    int VF_Reset(int) override { return 0; }
    int VF_Finish() override { return 0; }
    std::string VF_GetPreview(int) override { return ""; }
    int GetProjectWidth() override { return 0; }
};
