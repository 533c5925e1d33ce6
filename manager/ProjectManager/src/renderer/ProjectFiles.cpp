// Project, object, short-info and MustEdit files and the serialized printing
// parameters. The file layer lands with the project files; until then every
// operation here fails with its failure result and touches nothing.

#include "Project.h"

int QProject::XML_Load(const char* Afname, char ALoadMode) {
    (void)Afname;
    (void)ALoadMode;
    return -1;
}

int QProject::XML_Save(const char* Afname) {
    (void)Afname;
    return -1;
}

int QProject::XML_Update(const char* Afname) {
    (void)Afname;
    return -1;
}

int QProject::XML_ObjectsAppend(const char* Afname, std::vector<int>& AObjectIDList) {
    (void)Afname;
    (void)AObjectIDList;
    return -1;
}

int QProject::XML_ObjectListSave(std::vector<int> AObjectIDList, const char* Afname, int x,
                                 int y, int w, int h) {
    (void)AObjectIDList;
    (void)Afname;
    (void)x;
    (void)y;
    (void)w;
    (void)h;
    return -1;
}

int QProject::XML_ObjectSave(int AObjectID, const char* Afname) {
    (void)AObjectID;
    (void)Afname;
    return -1;
}

int QProject::XML_ObjectListLoad(std::vector<int> AObjectIDList, const char* Afname) {
    (void)AObjectIDList;
    (void)Afname;
    return -1;
}

int QProject::XML_ObjectLoad(int AObjectID, const char* Afname) {
    (void)AObjectID;
    (void)Afname;
    return -1;
}

// The short-info file always succeeds once written; until then it fails.
int QProject::XML_SaveShortProjectInfo(const char* Afname) {
    (void)Afname;
    return -1;
}

int QProject::XML_LoadFromMustEdit(int AObjectID, const char* Afname) {
    (void)AObjectID;
    (void)Afname;
    return -1;
}

int QProject::XML_SaveMustEdit(const char* Afname) {
    (void)Afname;
    return -1;
}

// Empty: no parameters can be handed to the print head yet.
std::string QProject::GetSerializedPrintingParams() { return std::string(); }
