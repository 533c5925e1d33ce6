#include <gtest/gtest.h>

#include "InstallationFiles.h"

using namespace installfiles;

namespace {
const std::string D = "C:\\Program Files\\TVQ Printers\\";
const std::string A = "C:\\ProgramData";
}  // namespace

TEST(InstalledFilesList, LinesInTheirOrder)
{
    ArchiveEntries e;
    e.server = {"server/", "server/bin/httpd.exe"};
    e.www = {"www/index.php"};
    e.languages = {"Lang.txt"};
    e.dataRoot = {"TVQ/Editor/", "TVQ/Editor/bin/tvq-editor_manager.exe"};
    const auto lines = ListLines(D, A, e);
    ASSERT_EQ(lines.size(), 3u + 6u + 9u);
    EXPECT_EQ(lines[0], "C:\\Program Files\\TVQ Printers\\\\TVQ Printers");
    EXPECT_EQ(lines[1], "C:\\Program Files\\TVQ Printers\\\\TVQ-Editor");
    EXPECT_EQ(lines[3], "C:\\Program Files\\TVQ Printers\\\\TVQ-Editor\\server/");
    EXPECT_EQ(lines[6], "C:\\Program Files\\TVQ Printers\\\\TVQ-Editor\\Lang.txt");
    EXPECT_EQ(lines[8], "C:\\ProgramData\\TVQ/Editor/bin/tvq-editor_manager.exe");
    EXPECT_EQ(lines[9], "C:\\ProgramData\\TVQ\\Editor\\log");
    EXPECT_EQ(lines[14], "C:\\ProgramData\\TVQ\\Editor\\tmp\\editor\\tmp");
    EXPECT_EQ(lines.back(), "C:\\Program Files\\TVQ Printers\\\\TVQ-Editor\\InstalledFiles.txt");
    EXPECT_EQ(ListText({"a", "b"}), "a\r\nb\r\n");
}

TEST(InstalledFilesList, UninstallStaysInsideTheTwoTrees)
{
    struct Case {
        const char* name;
        std::string line;
        bool inside;
    };
    const Case cases[] = {
        {"a file of the editor tree", D + "\\TVQ-Editor\\www\\index.php", true},
        {"mixed separators", D + "\\TVQ-Editor\\server/bin/httpd.exe", true},
        {"a data-root file", A + "\\TVQ/Editor/projects/a.prj", true},
        {"other case", "c:\\program files\\tvq printers\\tvq-editor\\BIN\\x", true},
        {"the editor root itself", D + "\\TVQ-Editor", false},
        {"the folder above", D + "\\TVQ Printers", false},
        {"climbing out with ..", D + "\\TVQ-Editor\\..\\..\\..\\Windows\\system.ini", false},
        {"climbing out of the data root", A + "\\TVQ\\Editor\\..\\..\\Users\\x", false},
        {"a sibling with the same prefix", D + "\\TVQ-Editor2\\x", false},
        {"elsewhere", "C:\\Windows\\win.ini", false},
        {"relative", "TVQ-Editor\\x", false},
        {"above the drive root", "C:\\..\\..\\x", false},
        {".. that stays inside", D + "\\TVQ-Editor\\www\\..\\bin\\x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InsideInstallation(c.line, D, A), c.inside) << c.line;
    }
    EXPECT_EQ(Normalize("C:\\a\\\\b\\.\\c\\..\\d"), "C:\\a\\b\\d");
}

TEST(InstalledFilesList, RelativeRootsHoldNothing)
{
    // A record with a relative folder: no line is inside it, wherever the
    // uninstall runs.
    EXPECT_FALSE(InsideInstallation(".\\\\TVQ-Editor\\x", ".\\", A));
    EXPECT_FALSE(InsideInstallation("\\TVQ-Editor\\x", ".\\", A));
    EXPECT_FALSE(InsideInstallation("TVQ\\Editor\\x", D, "."));
    EXPECT_TRUE(InsideInstallation(A + "\\TVQ\\Editor\\x", ".\\", A));
}

TEST(InstalledFilesList, DrivePaths)
{
    struct Case {
        std::u16string path;
        bool drive;
    } cases[] = {
        {u"C:\\", true},
        {u"C:\\Prüfung", true},
        {u"d:\\Папка\\表", true},
        {u"C:\\a${TEMP}b", true},  // a folder name Windows accepts
        {u"C:", false},
        {u"C:x", false},
        {u"\\\\server\\share", false},
        {u"\\\\?\\C:\\x", false},
        {u"\\x", false},
        {u"x", false},
        {u"1:\\x", false},
        {u"Ä:\\x", false},
        {u"C:\\a\"b", false},
        {u"C:\\a:b", false},
        {u"C:\\a?b", false},
        {u"C:\\a*b", false},
        {u"C:\\a<b>", false},
        {u"C:\\a|b", false},
        {u"C:\\a\nb", false},
        {u"C:\\a\tb", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDrivePath(c.path), c.drive) << std::string(c.path.begin(), c.path.end());
}
