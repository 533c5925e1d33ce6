// A client that can write into the data root swaps a folder for a link to an
// outside folder (renameat2 RENAME_EXCHANGE) while project saves, project loads,
// font loads and text-file reads run: nothing outside is ever written or read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "Conversions.h"
#include "Files.h"
#include "IFRenderer.h"
#include "VFTextFile.h"
#include "files_test_support.h"
#include "vf_test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using filestest::DataRoot;
using filestest::FileProject;
using tvqtest::ReadFile;
using tvqtest::WriteFile;

// inotifywait watching a folder tree for every open, read, write and creation.
class Watcher {
public:
    Watcher(const std::string& folder, const std::string& out) {
        const int err = open((out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, err, 2);
        const char* argv[] = {"inotifywait", "-m", "-r", "-q", "-e", "open", "-e", "access", "-e", "modify",
                              "-e", "create", "-e", "moved_to", "-o", out.c_str(), folder.c_str(), nullptr};
        if (posix_spawnp(&pid_, "inotifywait", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(err);
        // The watches are in place once it has read the folder; wait for the open of
        // a probe to show up in its output.
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            close(open((folder + "/probe").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
            if (ReadFile(out).find("probe") != std::string::npos) break;
            usleep(10000);
        }
        unlink((folder + "/probe").c_str());
        usleep(50000);
        probeLines_ = ReadFile(out).size();
    }
    ~Watcher() { Stop(); }
    bool Started() const { return pid_ > 0; }
    void Stop() {
        if (pid_ > 0) {
            usleep(100000);  // let it write the last events
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    size_t ProbeBytes() const { return probeLines_; }

private:
    pid_t pid_ = -1;
    size_t probeLines_ = 0;
};

class PathRace : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ForceConfinedWalk(GetParam()); }
    void TearDown() override { ForceConfinedWalk(false); }
};

TEST_P(PathRace, SwappedFolderNeverLeadsOut) {
    DataRoot d;
    tvqtest::TempDir outsideTmp("tvq_race_out");
    const std::string outside = outsideTmp / "target";
    const std::string events = outsideTmp / "events";
    fs::create_directories(outside);
    fs::create_directories(d / "projects/race");

    // The same files inside and outside, told apart by their content.
    const std::string font = ReadFile(std::string(TVQ_TEST_DIR) + "/fixtures/fonts/tiny_5.xml");
    ASSERT_FALSE(font.empty());
    for (const std::string& folder : {d / "projects/race", outside}) {
        WriteFile(folder + "/font.xml", font);
        WriteFile(folder + "/lines.txt", folder == outside ? "OUTSIDE\n" : "inside\n");
    }
    {
        FileProject p;
        p.Put("TextObject", 1, 1, 10, 10, "inner");
        ASSERT_EQ(p.XML_Save((d / "projects/race/p.prj").c_str()), 0);
        FileProject q;
        q.Put("TextObject", 1, 1, 10, 10, "OUTER");
        ASSERT_EQ(q.XML_Save((d / "projects/out.prj").c_str()), 0);
        fs::rename(d / "projects/out.prj", outside + "/p.prj");
        fs::remove(d / "projects/out.prv");
    }
    fs::create_symlink(outside, d / "projects/swap");

    Watcher watcher(outside, events);
    ASSERT_TRUE(watcher.Started()) << "inotifywait";

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    const std::string a = d / "projects/race", b = d / "projects/swap";
    std::thread swapper([&] {
        while (!stop.load()) {
            if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        }
    });

    int saved = 0, loaded = 0, fonts = 0, lines = 0;
    for (int i = 0; i < 400; ++i) {
        FileProject p;
        p.Put("TextObject", 1, 1, 10, 10, "n" + std::to_string(i));
        if (p.XML_Save((d / "projects/race/s.prj").c_str()) == 0) ++saved;

        FileProject q;
        try {
            if (q.XML_Load((d / "projects/race/p.prj").c_str(), 0) == 0) {
                ++loaded;
                ASSERT_EQ(q.objects.size(), 1u);
                EXPECT_EQ(q.Obj(0)->ObjectName, "inner");
            }
        } catch (const std::exception&) {
        }

        IFRenderer r;
        if (r.GenerateFonts((d / "projects/race/font.xml").c_str()) == 0) ++fonts;

        vftest::Owner owner;
        QVariableFTxtFile field(&owner);
        vftest::XmlElement xml(
            "<VariableFManager VarFManType=\"TxtFile\" UniqeID=\"R\" FilePath=\"projects/race/lines.txt\" "
            "LineCount=\"1\" LineStartVal=\"1\"/>");
        field.XML_Load(xml.node());
        field.VF_First();
        field.RenderingBefore();
        const std::string text = UtfConverter::ToUtf8(owner.Text);
        EXPECT_NE(text, "OUTSIDE");
        if (text == "inside") ++lines;
    }
    stop = true;
    swapper.join();
    watcher.Stop();

    EXPECT_GT(swaps.load(), 100);
    // Each kind of access got through on some rounds (the folder was in place).
    EXPECT_GT(saved, 0);
    EXPECT_GT(loaded, 0);
    EXPECT_GT(fonts, 0);
    EXPECT_GT(lines, 0);

    // Nothing outside was written (scan) or even opened (inotify).
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(outside))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"font.xml", "lines.txt", "p.prj"}));
    EXPECT_EQ(ReadFile(outside + "/lines.txt"), "OUTSIDE\n");
    const std::string seen = ReadFile(events).substr(watcher.ProbeBytes());
    EXPECT_EQ(seen, "") << "outside folder was accessed";
}

INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, PathRace, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Openat2"; });

}  // namespace
