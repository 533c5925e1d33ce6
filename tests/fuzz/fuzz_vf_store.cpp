// libFuzzer target: the variable-field store file. Whatever the file holds, the
// fields start, count and store; afterwards the store file parses, carries the
// values just stored, and an unreadable one was kept aside, never overwritten.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Files.h"
#include "LogSystem.h"
#include "VFCounter.h"
#include "XmlAccess.h"
#include "vf_test_support.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// A data root in memory (tmpfs) where there is one: writes cost no disk flush.
struct Setup {
    Setup() {
        if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
        tmp = std::make_unique<tvqtest::TempDir>("tvq_fuzz_store");
        dir = tmp->path();
        lcout.LogToFile(dir + "/main.log");
        XML_SetErrorSink([](const std::string&) {});
        GlobalPrefs.RootDir = dir + "/";
        GlobalPrefs.StorageVFDir = dir + "/StorageDiskVar/";
        std::filesystem::create_directories(GlobalPrefs.StorageVFDir + "projects");
        storeFile = GlobalPrefs.StorageVFDir + "projects/test.sav";
    }
    std::unique_ptr<tvqtest::TempDir> tmp;
    std::string dir, storeFile;
};

void LoadCounter(QVariableCounter& c, const char* id) {
    vftest::XmlElement xml(std::string("<VariableFManager VarFManType=\"Counter\" UniqeID=\"") + id +
                           "\" Min_1=\"0\" Max_1=\"2000000000\" Step_1=\"1\" StartMode_1=\"3\" "
                           "Visible_1=\"1\" FormattingString_1=\"%d\"/>");
    c.XML_Load(xml.node());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (const auto& e : std::filesystem::directory_iterator(GlobalPrefs.StorageVFDir + "projects"))
        std::filesystem::remove_all(e.path());
    tvqtest::WriteFile(setup.storeFile, input);
    QVariableFieldsManager::StoreXmlDocDestruct();
    QVariableFieldsManager::SetStoreProjectPath(GlobalPrefs.RootDir + "projects/test.prj");
    bool readable = false;
    {
        vftest::Owner o1, o2;
        QVariableCounter c1(&o1), c2(&o2);
        LoadCounter(c1, "C1");
        LoadCounter(c2, "C2");
        readable = c1.VF_First() == 0;
        Check((c2.VF_First() == 0) == readable);
        for (int i = 0; i < 3; ++i) {
            c1.RenderingBefore();
            c1.VF_Next(1);
            c2.RenderingBefore();
            c2.VF_Next(1);
        }
        Check((c1.VF_Store() == 0) == readable);
        Check((c2.VF_Store() == 0) == readable);
    }
    QVariableFieldsManager::StoreXmlDocDestruct();

    // A file that cannot be read is lost counts: it stays as it was. Otherwise the
    // store file is whole and holds both fields.
    const std::string now = tvqtest::ReadFile(setup.storeFile);
    if (!readable) {
        Check(now == input);
        return 0;
    }
    xmlDocPtr doc = XML_ReadMemory(now);
    Check(doc != nullptr);
    xmlFreeDoc(doc);
    for (const char* id : {"C1", "C2"}) {
        const std::string value = vftest::StoredAttr(setup.storeFile, id, "S1");
        Check(value != "<none>" && value != "<unreadable>");
    }
    return 0;
}
