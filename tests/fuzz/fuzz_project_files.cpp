// libFuzzer target: project, short-info, MustEdit and object files loaded into an
// open project. Whatever the file holds, the project stays whole: identifiers are
// positions, a print bitmap exists, it renders, and it saves and reloads. The
// file goes first into a project of test objects, then into a project whose
// factories make the real label objects. The input is read from an unnamed memory
// file and the data root lies in memory (tmpfs) where there is one, so that a run
// costs no disk work.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files.h"
#include "LogSystem.h"
#include "PrinterBitmap.h"
#include "files_test_support.h"

namespace {

// A 12 by 4 one-bit picture with two bars.
constexpr unsigned char Picture[] = {
    0x89, 0x50, 0x4e, 0x47, 0xd,  0xa,  0x1a, 0xa,  0x0,  0x0,  0x0,  0xd,  0x49, 0x48,
    0x44, 0x52, 0x0,  0x0,  0x0,  0xc,  0x0,  0x0,  0x0,  0x4,  0x1,  0x0,  0x0,  0x0,
    0x0,  0x92, 0x5d, 0xe3, 0x27, 0x0,  0x0,  0x0,  0xd,  0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0xb0, 0x68, 0x60, 0x80, 0x21, 0x0,  0x10, 0xbc, 0x2,  0xe1, 0x86, 0xc5,
    0xa,  0x6f, 0x0,  0x0,  0x0,  0x0,  0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

void WritePicture(const std::string& path) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(Picture), sizeof Picture);
}

// Started as the generator (the rows' templates name "zint" first), this program
// writes the picture to the "--output=" path and ends before the fuzzer starts.
__attribute__((constructor)) void ActAsGenerator(int argc, char** argv) {
    if (argc < 1 || std::strcmp(argv[0], "zint") != 0) return;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--output=", 9) == 0) WritePicture(argv[i] + 9);
    _exit(0);
}

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

struct InMemory {
    InMemory() {
        if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
        XML_SetErrorSink([](const std::string&) {});
    }
};

struct Setup : InMemory {
    Setup() {
        lcout.LogToFile(root / "main.log");
        // Under the names of the shipped bitmap fonts, so that text objects can name
        // them, a small valid font (the font files themselves have a target of
        // their own): a run does not spend its time parsing large fonts.
        const std::filesystem::path here = std::filesystem::path(__FILE__).parent_path();
        const std::filesystem::path data = here / "../../data/fonts/Default";
        std::filesystem::create_directories(root / "fonts/Default");
        for (const auto& e : std::filesystem::directory_iterator(data))
            if (e.path().extension() == ".xml")
                std::filesystem::copy_file(here / "corpus/bitmap_fonts/tiny_5.xml",
                                           root / ("fonts/Default/" + e.path().filename().string()));
        // The shipped barcode rows, every external one run by this program.
        std::ifstream in(std::string(TVQ_DATA_DIR) + "/etc/static/Barcode-config.xml");
        std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string self = std::filesystem::read_symlink("/proc/self/exe");
        const std::string zint = "Engine=\"/usr/bin/zint\"";
        for (size_t p; (p = config.find(zint)) != std::string::npos;)
            config.replace(p, zint.size(), "Engine=\"" + self + "\"");
        std::filesystem::create_directories(GlobalPrefs.SettingsDir + "static");
        std::ofstream(GlobalPrefs.SettingsDir + "static/Barcode-config.xml") << config;
        std::filesystem::create_directories(root / "images");
        WritePicture(root / "images/p.png");
        std::filesystem::create_directories(GlobalPrefs.TmpDir);
    }
    filestest::DataRoot root;
    int inputFd = memfd_create("input.prj", MFD_CLOEXEC);
    std::string input = FdPath(inputFd);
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


// What was loaded saves, and the saved file loads back to the same objects.
void CheckSavesAndReloads(Setup& setup, QProject& p, char mode) {
    Check(p.XML_Save(setup.saved.c_str()) == 0);
    filestest::FileProject q(64, 16, mode);
    Check(q.XML_Load(setup.saved.c_str(), 0) == 0);
    Check(q.objects.size() == p.objects.size());
    CheckWhole(q);
}

// The real label objects, in editor mode (printer mode would run their scripts).
std::unique_ptr<QProjectInterface> RealProject(Setup& setup) {
    return std::unique_ptr<QProjectInterface>(Project::NewProject(
        setup.root.path(), GlobalPrefs.StorageVFDir, GlobalPrefs.TmpDir, GlobalPrefs.SettingsDir, 0,
        64, 16, 1, nullptr));
}

}  // namespace

// The first byte chooses the mode (bit 0) and one of the loaders (bits 1-3), so
// that each run parses the file about once; the rest of the input is the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size < 1) return 0;
    const char mode = static_cast<char>(data[0] & 1);   // printer or editor mode
    const int loader = (data[0] >> 1) & 7;
    Check(ftruncate(setup.inputFd, 0) == 0);
    Check(pwrite(setup.inputFd, data + 1, size - 1, 0) == static_cast<ssize_t>(size - 1));
    lcout.ClearLogFile();

    filestest::FileProject p(64, 16, mode);
    p.Put("TextObject", 1, 1, 10, 5, "Text 1");
    p.Put("SpecialObject", 20, 0, 3, 16, "Spacer 1");
    const char* in = setup.input.c_str();

    switch (loader) {
    case 0:
    case 1:
    case 2:
        Guarded([&] { p.XML_Load(in, static_cast<char>(loader)); });
        CheckWhole(p);
        if (loader == 0) CheckSavesAndReloads(setup, p, mode);
        break;
    case 3:
        Guarded([&] { p.XML_Update(in); });
        Guarded([&] { p.XML_LoadFromMustEdit(0, in); });
        CheckWhole(p);
        break;
    case 4:
        p.XML_ObjectLoad(0, in);
        p.XML_ObjectListLoad({0, 1}, in);
        CheckWhole(p);
        break;
    case 5: {
        std::vector<int> ids;
        const size_t before = p.objects.size();
        p.XML_ObjectsAppend(in, ids);
        Check(p.objects.size() == before + ids.size());
        for (int id : ids) Check(id >= static_cast<int>(before) && id < static_cast<int>(p.objects.size()));
        CheckWhole(p);
        CheckSavesAndReloads(setup, p, mode);
        break;
    }
    case 6: {
        std::unique_ptr<QProjectInterface> made = RealProject(setup);
        auto& real = static_cast<QProject&>(*made);
        Guarded([&] { real.XML_Load(in, 0); });
        CheckWhole(real);
        real.RenderProject(1);
        Check(real.XML_Save(setup.saved.c_str()) == 0);
        std::unique_ptr<QProjectInterface> again = RealProject(setup);
        Check(again->XML_Load(setup.saved.c_str(), 0) == 0);
        CheckWhole(static_cast<QProject&>(*again));
        break;
    }
    default: {
        std::unique_ptr<QProjectInterface> made = RealProject(setup);
        auto& real = static_cast<QProject&>(*made);
        real.XML_ObjectLoad(0, in);
        std::vector<int> appended;
        real.XML_ObjectsAppend(in, appended);
        CheckWhole(real);
        real.GetSerializedPrintingParams();
        break;
    }
    }
    return 0;
}
