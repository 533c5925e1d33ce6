#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "InstallerSupport.h"

namespace {

std::string ScratchFolder(const char* name)
{
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + name + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

}  // namespace

TEST(InstallerSupport, ForceDirectoryPathCreatesEveryMissingLevel)
{
    const std::string base = ScratchFolder("tvq_force_");
    const std::string file = base + "\\file.txt";
    CloseHandle(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    struct Case {
        std::string path;
        bool created;
    } cases[] = {
        {base + "\\a/b\\\\c/", true},  // mixed and doubled separators, trailing one
        {base + "\\a\\b", true},  // already there
        {file + "\\sub", false},  // a level is a file
        {"Q:\\no\\such\\drive", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ForceDirectoryPath(c.path), c.created) << c.path;
        if (c.created) {
            EXPECT_TRUE(IsDirectory(c.path)) << c.path;
        }
    }
    EXPECT_TRUE(IsDirectory(base + "\\a\\b\\c"));
    EXPECT_FALSE(IsDirectory(file));
    std::filesystem::remove_all(base);
}

TEST(InstallerSupport, ResourcesMissingFromTheProgramGiveNoStream)
{
    EXPECT_EQ(LoadRCDataStream(1000), nullptr);
}

TEST(InstallerSupport, PlainFoldersAreNoLinks)
{
    const std::string root = ScratchFolder("tvq_links_");
    CreateDirectoryA((root + "\\plain").c_str(), nullptr);
    EXPECT_FALSE(LinkBelow(root, root + "\\plain\\file.txt"));
    EXPECT_FALSE(LinkBelow(root, root + "\\plain"));
    EXPECT_FALSE(LinkBelow(root, root));
    std::filesystem::remove_all(root);
}
