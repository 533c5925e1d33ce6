#pragma once
// A minimal owner object and a temporary data root for the variable-field tests.

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "GlobalPrefs.h"
#include "LogSystem.h"
#include "Renderable.h"
#include "TempDir.h"
#include "VariableFieldsManager.h"
#include "XmlAccess.h"

namespace vftest {

// The least label object that can own a field.
class Owner : public Renderable {
public:
    explicit Owner(const char* AType = "TextObject") : Renderable(0, 0, 10, 10) {
        ObjectType = AType;
        ObjectName = AType;
    }
    ~Owner() override = default;
    int RenderObject(PrinterBitmap*, char) override { return 0; }
    int XML_Load(xmlNodePtr) override { return 0; }
    int XML_Save(xmlNodePtr, int) override { return 0; }
    int XML_SaveShortInfo(xmlNodePtr, int) override { return 0; }
};

// One XML element parsed from text; the document lives as long as this.
class XmlElement {
public:
    explicit XmlElement(const std::string& AText) {
        doc = XML_ReadMemory(AText);
        EXPECT_NE(doc, nullptr) << AText;
    }
    ~XmlElement() {
        if (doc) xmlFreeDoc(doc);
    }
    XmlElement(const XmlElement&) = delete;
    XmlElement& operator=(const XmlElement&) = delete;
    xmlNodePtr node() const { return doc ? xmlDocGetRootElement(doc) : nullptr; }

    xmlDocPtr doc = nullptr;
};

using tvqtest::ReadFile;

// Writes the file, creating its folder first.
inline void WriteFile(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    tvqtest::WriteFile(path, data);
}

// Serialises what a field's XML_Save appends, the "VariableFManager" element.
inline std::string SavedElement(QVariableFieldsManager& field) {
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr object = xmlNewDocNode(doc, nullptr, BAD_CAST "Object", nullptr);
    xmlDocSetRootElement(doc, object);
    field.XML_Save(object);
    std::string text;
    if (object->children) {
        xmlBufferPtr buf = xmlBufferCreate();
        xmlNodeDump(buf, doc, object->children, 0, 0);
        text = reinterpret_cast<const char*>(xmlBufferContent(buf));
        xmlBufferFree(buf);
    }
    xmlFreeDoc(doc);
    return text;
}

// Attribute of the store entry `id` in the store file, or "<none>".
inline std::string StoredAttr(const std::string& storeFile, const std::string& id,
                              const char* attr) {
    xmlDocPtr doc = XML_ReadFile(storeFile);
    if (!doc) return "<unreadable>";
    std::string value = "<none>";
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root && xmlStrcmp(root->name, BAD_CAST "VF_Stored") == 0)
        for (xmlNodePtr n = root->children; n; n = n->next)
            if (n->type == XML_ELEMENT_NODE && id == reinterpret_cast<const char*>(n->name)) {
                value = xml2string(n, attr, "<none>");
                break;
            }
    xmlFreeDoc(doc);
    return value;
}

// Runs a program without a shell; returns its standard output, sets `status`.
inline std::string RunProgram(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, int* status) {
    int fds[2];
    if (pipe(fds) != 0) return std::string();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// A temporary data root with its store folder; the store project path names
// "projects/test.prj" in it.
class DataRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedPrefs = GlobalPrefs;
        GlobalPrefs.RootDir = dir + "/";
        GlobalPrefs.StorageVFDir = dir + "/StorageDiskVar/";
        GlobalPrefs.BitmapIndex = 0;
        std::filesystem::create_directories(GlobalPrefs.StorageVFDir);
        std::filesystem::create_directories(dir + "/projects");
        QVariableFieldsManager::StoreXmlDocDestruct();
        QVariableFieldsManager::SetStoreProjectPath(GlobalPrefs.RootDir + "projects/test.prj");
        storeFile = GlobalPrefs.StorageVFDir + "projects/test.sav";
    }
    void TearDown() override {
        QVariableFieldsManager::StoreXmlDocDestruct();
        QVariableFieldsManager::SetStoreProjectPath("");
        GlobalPrefs = savedPrefs;
    }

    tvqtest::TempDir tmp{"tvq_vf"};
    std::string dir = tmp.path();
    std::string storeFile;
    QGlobalPrefs savedPrefs;
};

}  // namespace vftest
