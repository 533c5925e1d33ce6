// A process killed while it saves never leaves a missing, empty or unreadable
// project file behind.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "Project.h"
#include "files_test_support.h"

using namespace filestest;

// A first good save gives the file known content before any child is killed.
TEST(ProjectFileKill, SigkillDuringSavesLeavesAWholeFile) {
    DataRoot root;
    const std::string file = root / "projects/killed.prj";
    {
        FileProject p;
        p.Put("TextObject", 0, 0, 5, 5, "Text 1");
        ASSERT_EQ(p.XML_Save(file.c_str()), 0);
    }
    // Fixed seed so the kill delays are the same on every run.
    std::mt19937 random(12345);
    for (int round = 0; round < 25; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop on its own; only the SIGKILL below ends it.
        if (child == 0) {
            // Saves projects of changing size until it is killed.
            FileProject p;
            for (int i = 0;; ++i) {
                p.Put("TextObject", i % 100, 0, 5, 5, "Text " + std::to_string(i + 2))->Text =
                    std::u16string(static_cast<size_t>(i % 50), u'x');
                p.XML_Save(file.c_str());
                // Over 300 objects the project is emptied, so saved files both grow and shrink
                // between kills.
                if (p.objects.size() > 300) p.ClearProject(), p.NewBitmap(200, 100);
            }
        }
        // Kills the child after a random 0–30 ms, somewhere inside one of its saves.
        usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, 30000)(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        // After each kill the file must be non-empty, parse, have the project root, and load back
        // with mode 0.
        const std::string text = ReadFile(file);
        ASSERT_FALSE(text.empty()) << "round " << round;
        Doc doc = Parse(file);
        ASSERT_TRUE(doc) << "round " << round;
        EXPECT_STREQ(reinterpret_cast<const char*>(xmlDocGetRootElement(doc.get())->name),
                     "TVQ_PrinterProject");
        FileProject loaded;
        EXPECT_EQ(loaded.XML_Load(file.c_str(), 0), 0) << "round " << round;
    }
}
