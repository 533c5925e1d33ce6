#pragma once
// Common base of every label object, the object type codes, and the two roles
// that the render cycle reads from particular object classes.

#include <string>

#include <libxml/tree.h>

#include "EditorData.h"

class PrinterBitmap;
class QVariableFieldsManager;
class QVFStore;

// Object type codes (also the numbers of the editor's creation commands for
// text, image and barcode objects). Each has its row in the table of kinds
// (ObjectKinds.h).
constexpr int OBJECT_TYPE_TEXT = 1400;
constexpr int OBJECT_TYPE_IMAGE = 1420;
constexpr int OBJECT_TYPE_BARCODE = 1440;
constexpr int OBJECT_TYPE_RECTANGLE = 1462;
constexpr int OBJECT_TYPE_ELLIPSE = 1464;
constexpr int OBJECT_TYPE_LINE = 1466;
constexpr int OBJECT_TYPE_SPACER = 1482;
constexpr int OBJECT_TYPE_LINE_DIVIDER = 1484;

// Groups of an object's rotation: a box turned by 90 or 270 degrees has its
// width and height exchanged against 0 or 180.
inline bool QuarterTurned(int angle) { return angle == 90 || angle == 270; }
inline bool HalfGroup(int angle) { return angle == 0 || angle == 180; }
inline bool RightAngle(int angle) { return HalfGroup(angle) || QuarterTurned(angle); }

// A rectangle of print-bitmap pixels.
struct QBox {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const QBox&) const = default;
};

class Renderable {
public:
    Renderable(int Ax, int Ay, int Aw, int Ah);
    // Deletes the cached rendering and the variable field when the class has
    // not released them itself.
    virtual ~Renderable();
    Renderable(const Renderable&) = delete;
    Renderable& operator=(const Renderable&) = delete;

    // Keeps the box on the parent bitmap: at most its size, at least 1 by 1,
    // a quarter of it visible. CutByParent tells whether the size asked for
    // reached past the bitmap's right or bottom edge.
    virtual void SetConstraints();
    virtual void AutoSizeObject() {}
    virtual int RenderObject(PrinterBitmap* Abmp, char AMode) = 0;
    virtual void RenderIt(PrinterBitmap* Abmp) { RenderObject(Abmp, 0); }
    virtual void RefreshIt() {}
    virtual std::u16string ToString() { return std::u16string(); }
    virtual int XML_Load(xmlNodePtr ANode) = 0;
    virtual int XML_Save(xmlNodePtr ANode, int AObjectIDinfo) = 0;
    virtual int XML_SaveShortInfo(xmlNodePtr ANode, int AObjectIDinfo) = 0;
    // "'<ObjectType>' Error: <text>" on the standard output.
    virtual void DisplayRenderableError(const std::string& AText);

    // "[" ObjectID "]", the prefix of the objects' log lines.
    std::string GetObjectIDString() const;

    // The common part of an object's "Object" element, shared by the classes'
    // XML_Save, XML_SaveShortInfo and XML_Load.
    // Appends an "Object" element with this object's ObjectType to AParent.
    xmlNodePtr XML_NewObjectElement(xmlNodePtr AParent) const;
    // ObjectName, then ObjectIDinfo when AObjectIDinfo is not negative (full form).
    void XML_SaveName(xmlNodePtr AObject, int AObjectIDinfo) const;
    // x, y, w, h.
    void XML_SaveBox(xmlNodePtr AObject) const;
    // ObjectIDinfo when not negative; the short form writes it last.
    static void XML_SaveIDInfo(xmlNodePtr AObject, int AObjectIDinfo);
    // An integer attribute in decimal.
    static void XML_SaveInt(xmlNodePtr AObject, const char* AName, int AValue);
    // True when ANode or one of its following siblings is an "Object" element.
    // Otherwise reports E10000 about this object (its log line on lcout, or on
    // mcout passed on to lcout with AViaMessageLog) and gives false.
    bool XML_CheckObjectElement(xmlNodePtr ANode, bool AViaMessageLog = false);
    // ObjectName (default: the name it has) and x, y, w, h (default 0) of ANode.
    void XML_LoadCommon(xmlNodePtr ANode);
    // RenderIt of the classes whose box follows a prepared picture: refits the
    // box after a load (Refresh), draws at the object's place, clears Refresh.
    void RenderRefitted(PrinterBitmap* Abmp);
    // The object's box as it stands now.
    QBox Box() const { return QBox{xpos, ypos, width, height}; }

    int ObjectID = -1;
    const char* ObjectType = "Renderable class";
    std::string ObjectName;
    int xpos = 0, ypos = 0;
    int width = 0, height = 0;
    char autosize = 1;
    bool transparent = true;
    int ObjectRotate = 0;
    bool MustEdit = false;
    bool Printable = true;
    bool Refresh = false;
    bool IntelligentRefreshFlag = false;
    bool Prepared = false;
    std::u16string Text;
    std::u16string OrgText;
    char Color_Text = 1;
    char Color_Back = 0;
    PrinterBitmap* CasheBitmap = nullptr;
    PrinterBitmap** ParentBitmap = nullptr;
    TEditorData EditorData;
    QVariableFieldsManager* VarFieldsManager = nullptr;
    // The variable-field store of the project the object belongs to (set by the
    // project's factories); null for an object of no project.
    QVFStore* VFStore = nullptr;

    // Kept by the project's render cycle: the box at which the object was last
    // drawn into each print bitmap, so that the partial redraw clears exactly
    // what the object covered there.
    QBox DrawnBox[2];
    bool DrawnBoxValid[2] = {false, false};
    // The last SetConstraints narrowed the box at the parent bitmap's right or
    // bottom edge: what the object measured (a text fitted to its value) is
    // drawn cut there.
    bool CutByParent = false;
    // The object's last drawing of its value did not fit its own box: a
    // text's glyphs reached past it, a barcode's data gave no symbol or one
    // larger than its fixed box.
    bool CutInBox = false;
    // Its text is a linked source's variable value (a field's other than a
    // port's); set by the render cycle.
    bool ShowsFieldText = false;
};

// A text object that shows the text of another object (the linked source).
class QTextLinkData {
public:
    virtual ~QTextLinkData() = default;
    bool IsLinked = false;
    std::string LinkToObjName;   // ObjectName of the source
};

// A marker that controls printing: a line divider (Type 0) or a spacer (Type 1).
class QMarkerData {
public:
    virtual ~QMarkerData() = default;
    int PozX = 0;    // the marker's print position
    int space = 0;   // a spacer's space; 0 for a line divider
    int Type = 0;    // 0 line divider, 1 spacer
};
