#pragma once
// A label object that reads and writes the common part of the object element,
// a project that makes it from files, and helpers to look at written files.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "Conversions.h"
#include "GlobalPrefs.h"
#include "Project.h"
#include "TempDir.h"
#include "VariableFieldsManager.h"
#include "XmlAccess.h"
#include "project_test_support.h"

namespace filestest {

// Writes the common part in the order of the real classes: ObjectType, for a
// special object Type, ObjectName, ObjectIDinfo (full form), x, y, w, h, then
// its own attributes Text (UTF-8) and MustEdit, then EditorData. The short
// form writes LinkedToObject and ObjectIDinfo last. A "Throw" attribute makes
// its load raise an error carrying that text; a "Refuse" attribute makes it
// refuse the element (-1, nothing changed), as a class does with malformed data.
class FileObject : public projecttest::TestObject {
public:
    FileObject(const char* AType, int Ax, int Ay, int Aw, int Ah, int AType2 = 0)
        : TestObject(AType, Ax, Ay, Aw, Ah), Type(AType2) {}

    bool Special() const { return std::string(ObjectType) == "SpecialObject"; }

    int XML_Save(xmlNodePtr ANode, int AObjectIDinfo) override {
        xmlNodePtr o = XML_NewObjectElement(ANode);
        if (Special()) xmlWriteFormatAttribute(o, "Type", "%d", Type);
        XML_SaveName(o, AObjectIDinfo);
        XML_SaveBox(o);
        xmlSetProp(o, BAD_CAST "Text", BAD_CAST UtfConverter::ToUtf8(Text).c_str());
        xmlWriteFormatAttribute(o, "MustEdit", "%d", MustEdit ? 1 : 0);
        EditorData.XML_Save(o, 0);
        return 0;
    }
    int XML_SaveShortInfo(xmlNodePtr ANode, int AObjectIDinfo) override {
        xmlNodePtr o = XML_NewObjectElement(ANode);
        if (Special()) xmlWriteFormatAttribute(o, "Type", "%d", Type);
        XML_SaveName(o, -1);
        XML_SaveBox(o);
        xmlSetProp(o, BAD_CAST "LinkedToObject", BAD_CAST "");
        XML_SaveIDInfo(o, AObjectIDinfo);
        return 0;
    }
    int XML_Load(xmlNodePtr ANode) override {
        ++loads;
        seenProjectPath = GlobalPrefs.ProjectPath;
        seenStorePath = VFStore ? VFStore->ProjectPath : std::string();
        seenBitmapWidth = (ParentBitmap && *ParentBitmap) ? (*ParentBitmap)->width : -1;
        if (!XML_CheckObjectElement(ANode)) return -1;
        if (xml2int(ANode, "Refuse", 0) != 0) return -1;
        XML_LoadCommon(ANode);
        if (Special()) Type = xml2int(ANode, "Type", 0);
        const std::string boom = xml2string(ANode, "Throw", "");
        if (!boom.empty()) throw std::runtime_error(boom);
        Text = UtfConverter::FromUtf8(xml2string(ANode, "Text", ""));
        MustEdit = xml2int(ANode, "MustEdit", 0) != 0;
        EditorData.XML_Load(ANode->children);
        SetConstraints();
        Refresh = true;
        return 0;
    }

    int Type;
    int loads = 0;
    std::string seenProjectPath, seenStorePath;
    int seenBitmapWidth = 0;
};

// A project whose factories make FileObjects and load them from the element.
class FileProject : public projecttest::TestProject {
public:
    FileProject(int w = 200, int h = 100, char mode = 1) : TestProject(w, h, mode) {}

    Renderable* Make(const char* type, xmlNodePtr node, int id, int w, int h, int sub = 0) {
        std::unique_ptr<FileObject> o(new FileObject(type, 0, 0, std::max(w, 1), std::max(h, 1), sub));
        o->ParentBitmap = &CurrentBitmap;
        o->VFStore = &VFStore;
        o->ObjectID = id;
        ++made;
        if (node != nullptr) o->XML_Load(node);
        return o.release();
    }
    Renderable* newTextObject(xmlNodePtr n, int id) override { return Make("TextObject", n, id, CW() / 2, CH() / 2); }
    Renderable* newImageObject(xmlNodePtr n, int id) override { return Make("ImageObject", n, id, CW() / 2, CH() / 2); }
    Renderable* newBarcodeObject(xmlNodePtr n, int id) override { return Make("BarcodeObject", n, id, 200, 200); }
    Renderable* newShapeObject(xmlNodePtr n, int id, int, int, int, int, int s) override {
        return Make("ShapeObject", n, id, 1, 1, s);
    }
    Renderable* newSpecialObject(xmlNodePtr n, int id, int Ax, int, int, int, int t) override {
        return Make("SpecialObject", n, id, SpecialObjectWidth(Ax), CH(), t);
    }

    // Appends a FileObject with that box and name.
    FileObject* Put(const char* type, int x, int y, int w, int h, const std::string& name) {
        auto* o = Add(new FileObject(type, 1, 1, 1, 1));
        o->xpos = x;
        o->ypos = y;
        o->width = w;
        o->height = h;
        o->ObjectName = name;
        SetNameRezervation(name, 1);
        return o;
    }
    FileObject* Obj(int i) { return static_cast<FileObject*>(objects.at(static_cast<size_t>(i))); }

    int made = 0;
};

using tvqtest::ReadFile;
using tvqtest::WriteFile;

struct DocDeleter {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocDeleter>;

inline Doc Parse(const std::string& path) { return Doc(XML_ReadFile(path)); }

// Names of the attributes of a node, in document order.
inline std::vector<std::string> AttrNames(xmlNodePtr node) {
    std::vector<std::string> r;
    if (node == nullptr) return r;
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next)
        r.push_back(reinterpret_cast<const char*>(a->name));
    return r;
}

// Element children of a node (names), in order.
inline std::vector<std::string> ChildNames(xmlNodePtr node) {
    std::vector<std::string> r;
    for (xmlNodePtr c = node ? node->children : nullptr; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE) r.push_back(reinterpret_cast<const char*>(c->name));
    return r;
}

// The n-th element child named `name` (0 first), or null.
inline xmlNodePtr Child(xmlNodePtr node, const char* name, int n = 0) {
    for (xmlNodePtr c = node ? node->children : nullptr; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(c->name)) == name &&
            n-- == 0)
            return c;
    return nullptr;
}

inline std::string Attr(xmlNodePtr node, const char* name) { return xml2string(node, name, "<missing>"); }

// 0 when xmllint accepts the file as well-formed.
inline int Xmllint(const std::string& path) {
    const std::string cmd = "xmllint --noout '" + path + "' 2>/dev/null";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A data root in a fresh temporary folder; GlobalPrefs points at it while it lives.
class DataRoot {
public:
    DataRoot() : path_(dir_.path() + "/") {
        saved_ = GlobalPrefs;
        GlobalPrefs.RootDir = path_;
        GlobalPrefs.SettingsDir = path_ + "etc/";
        GlobalPrefs.StorageVFDir = path_ + "StorageDiskVar/";
        GlobalPrefs.TmpDir = path_ + "tmp/";
        GlobalPrefs.ProjectPath.clear();
        std::filesystem::create_directories(path_ + "projects");
    }
    ~DataRoot() {
        GlobalPrefs = saved_;
        QVariableFieldsManager::SetStoreProjectPath("");
    }
    std::string operator/(const std::string& rel) const { return path_ + rel; }
    const std::string& path() const { return path_; }

private:
    tvqtest::TempDir dir_{"files"};
    std::string path_;
    QGlobalPrefs saved_;
};

}  // namespace filestest
