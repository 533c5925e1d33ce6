// libFuzzer target: project, short-info, MustEdit and object files loaded into an
// open project. Whatever the file holds, the project stays whole: identifiers are
// positions, a print bitmap exists, it renders, and it saves and reloads. The
// file goes first into a project of test objects, then into a project whose
// factories make the real label objects.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogSystem.h"
#include "PrinterBitmap.h"
#include "files_test_support.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Setup {
    Setup() {
        lcout.LogToFile(root / "main.log");
        // The shipped bitmap fonts, so that text objects can name them.
        const std::filesystem::path data =
            std::filesystem::path(__FILE__).parent_path() / "../../data/fonts";
        std::filesystem::copy(data, root / "fonts", std::filesystem::copy_options::recursive);
    }
    filestest::DataRoot root;
    std::string input = root / "projects/input.prj";
    std::string saved = root / "projects/saved.prj";
};

void CheckWhole(QProject& p) {
    for (size_t i = 0; i < p.objects.size(); ++i) Check(p.objects[i]->ObjectID == static_cast<int>(i));
    Check(p.CurrentBitmap != nullptr && p.CurrentBitmap->HasStorage());
    p.RenderProject(0);
}

// Runs a project-rooted load; the parse error and the objects' errors may pass.
template <class F>
void Guarded(F f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size < 1) return 0;
    const char mode = static_cast<char>(data[0] & 1);   // printer or editor mode
    filestest::WriteFile(setup.input, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    lcout.ClearLogFile();

    filestest::FileProject p(64, 16, mode);
    p.Put("TextObject", 1, 1, 10, 5, "Text 1");
    p.Put("SpecialObject", 20, 0, 3, 16, "Spacer 1");
    const char* in = setup.input.c_str();

    for (char loadMode : {2, 1, 0}) {
        Guarded([&] { p.XML_Load(in, loadMode); });
        CheckWhole(p);
    }
    Guarded([&] { p.XML_Update(in); });
    Guarded([&] { p.XML_LoadFromMustEdit(0, in); });
    CheckWhole(p);
    p.XML_ObjectLoad(0, in);
    p.XML_ObjectListLoad({0}, in);
    std::vector<int> ids;
    const size_t before = p.objects.size();
    p.XML_ObjectsAppend(in, ids);
    Check(p.objects.size() == before + ids.size());
    for (int id : ids) Check(id >= static_cast<int>(before) && id < static_cast<int>(p.objects.size()));
    CheckWhole(p);
    p.GetSerializedPrintingParams();

    // What was loaded saves, and the saved file loads back to the same objects.
    Check(p.XML_Save(setup.saved.c_str()) == 0);
    filestest::FileProject q(64, 16, mode);
    Check(q.XML_Load(setup.saved.c_str(), 0) == 0);
    Check(q.objects.size() == p.objects.size());
    CheckWhole(q);

    // The real label objects, in editor mode (printer mode would run their scripts).
    std::unique_ptr<QProjectInterface> made(Project::NewProject(
        setup.root.path(), GlobalPrefs.StorageVFDir, GlobalPrefs.TmpDir, GlobalPrefs.SettingsDir, 0,
        64, 16, 1, nullptr));
    auto& real = static_cast<QProject&>(*made);
    Guarded([&] { real.XML_Load(in, 0); });
    CheckWhole(real);
    real.XML_ObjectLoad(0, in);
    std::vector<int> appended;
    real.XML_ObjectsAppend(in, appended);
    CheckWhole(real);
    real.RenderProject(1);
    Check(real.XML_Save(setup.saved.c_str()) == 0);
    std::unique_ptr<QProjectInterface> again(Project::NewProject(
        setup.root.path(), GlobalPrefs.StorageVFDir, GlobalPrefs.TmpDir, GlobalPrefs.SettingsDir, 0,
        64, 16, 1, nullptr));
    Check(again->XML_Load(setup.saved.c_str(), 0) == 0);
    CheckWhole(static_cast<QProject&>(*again));
    return 0;
}
