/*
 * Tests the installer helpers against the real file system. The tests that need folders make a
 * scratch folder under the temp path, named with the process id so parallel runs do not collide,
 * and remove it with remove_all at the end. Covered are making nested folders and undoing a
 * partial make, a missing resource, link checks on plain entries, and how typed paths turn into
 * full drive paths or into nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "InstallerSupport.h"

namespace {

std::string ScratchFolder(const char* name)
{
    // GetTempPathA gives a path ending in a backslash, so the name is appended directly, e.g.
    // "...\Temp\tvq_force_4120"; a failing CreateDirectoryA on an existing folder is not checked.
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
    // An empty file, so that a later case can use it as a path level that is not a folder.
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
    // The cases run in order: the second one finds a\b already made by the first.
    for (const Case& c : cases) {
        EXPECT_EQ(ForceDirectoryPath(c.path), c.created) << c.path;
        if (c.created) {
            EXPECT_TRUE(IsDirectory(c.path)) << c.path;
        }
    }
    EXPECT_TRUE(IsDirectory(base + "\\a\\b\\c"));
    EXPECT_FALSE(IsDirectory(file));
    // A level that cannot be made: the levels made before it are removed again.
    EXPECT_FALSE(ForceDirectoryPath(base + "\\made\\deeper\\bad|name\\x"));
    // The level before the bad name is gone, while a, made by an earlier call, stays.
    EXPECT_FALSE(IsDirectory(base + "\\made"));
    EXPECT_TRUE(IsDirectory(base + "\\a"));
    std::filesystem::remove_all(base);
}

TEST(InstallerSupport, ResourcesMissingFromTheProgramGiveNoStream)
{
    // 1000 is used as an id the test program carries no data resource for.
    EXPECT_EQ(LoadRCDataStream(1000), nullptr);
}

TEST(InstallerSupport, PlainFoldersAreNoLinks)
{
    const std::string root = ScratchFolder("tvq_links_");
    CreateDirectoryA((root + "\\plain").c_str(), nullptr);
    CloseHandle(CreateFileA((root + "\\plain\\file.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                            nullptr));
    // The root itself, a folder inside it and a file are each checked.
    for (const std::string& path : {root, root + "\\plain", root + "\\plain\\file.txt"}) {
        EXPECT_FALSE(IsLink(std::u16string(path.begin(), path.end()))) << path;
        EXPECT_TRUE(FirstLink(root, path).empty()) << path;
        EXPECT_TRUE(ClearLinks(root, path)) << path;
    }
    EXPECT_TRUE(FirstLink(root, root + "\\plain\\missing\\x").empty());
    // A plain entry is never removed as a link.
    const std::string plain = root + "\\plain";
    EXPECT_FALSE(RemoveLink(std::u16string(plain.begin(), plain.end())));
    EXPECT_TRUE(IsDirectory(plain));
    std::filesystem::remove_all(root);
}

TEST(InstallerSupport, FullDrivePathOrNone)
{
    char cwd[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, cwd);
    std::string here = cwd;
    // Drops a trailing backslash except on a drive root such as "C:\", whose size is 3.
    if (here.size() > 3 && here.back() == '\\')
        here.pop_back();
    // The drive part, e.g. "C:", which a rooted path without a drive gets.
    const std::string drive = here.substr(0, 2);
    struct Case {
        std::string typed, full;
    } cases[] = {
        {"C:\\TVQ\\", "C:\\TVQ"},
        {"C:\\a\\..\\b\\.\\c", "C:\\b\\c"},
        {"C:\\a//b", "C:\\a\\b"},
        {"C:\\", "C:\\"},
        {".", here},
        {"x", here + "\\x"},
        {"\\rooted", drive + "\\rooted"},
        {"\\\\server\\share\\x", ""},  // no drive letter
        {"\\\\?\\C:\\x", ""},
        {"\\\\.\\C:\\x", ""},
        {"C:\\a?b", ""},
        {"C:\\a|b", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FullDrivePath(c.typed), c.full) << c.typed;
}
