/*
 * Checks the installer's record of installed files. ListLines builds the list from the archive
 * entries and two root folders. InsideInstallation and Normalize decide which recorded lines an
 * uninstall may touch, and IsDrivePath screens a destination. SplitList and MergeLists combine a
 * new list with one read back from disk, UninstallOrder sets the removal order, and LongestPath
 * measures the deepest resolved path against kPathLimit. Each test feeds fixed strings and
 * compares exact results, so a change to any separator or fixed folder name shows up here.
 */
#include <gtest/gtest.h>

#include <algorithm>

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
    // The six archive entries sit at indexes 3 to 8, between three leading lines and nine trailing
    // ones, the last of which names the list file itself.
    ASSERT_EQ(lines.size(), 3u + 6u + 9u);
    // D already ends in a backslash and ListLines still adds one, so the expected lines carry a
    // doubled separator; Normalize collapses it when lines are compared later.
    EXPECT_EQ(lines[0], "C:\\Program Files\\TVQ Printers\\\\TVQ Printers");
    EXPECT_EQ(lines[1], "C:\\Program Files\\TVQ Printers\\\\TVQ-Editor");
    EXPECT_EQ(lines[3], "C:\\Program Files\\TVQ Printers\\\\TVQ-Editor\\server/");
    EXPECT_EQ(lines[6], "C:\\Program Files\\TVQ Printers\\\\TVQ-Editor\\Lang.txt");
    // Data-root entries are appended to A as written, forward slashes included, while the fixed
    // folders after them use backslashes.
    EXPECT_EQ(lines[8], "C:\\ProgramData\\TVQ/Editor/bin/tvq-editor_manager.exe");
    EXPECT_EQ(lines[9], "C:\\ProgramData\\TVQ\\Editor\\log");
    EXPECT_EQ(lines[14], "C:\\ProgramData\\TVQ\\Editor\\tmp\\editor\\tmp");
    EXPECT_EQ(lines.back(), "C:\\Program Files\\TVQ Printers\\\\TVQ-Editor\\InstalledFiles.txt");
    // Every line, the last one included, ends in CR LF.
    EXPECT_EQ(ListText({"a", "b"}), "a\r\nb\r\n");
}

TEST(InstalledFilesList, UninstallStaysInsideTheTwoTrees)
{
    struct Case {
        const char* name;
        std::string line;
        bool inside;
    };
    // Inside means strictly below the editor folder under D or the data folder under A, after
    // resolving dots and separators and ignoring case. The two roots themselves, a sibling that
    // only shares the prefix, and anything a .. climbs out to are outside.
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
    // Worked case: the doubled separator collapses, the single dot drops out, and c followed by ..
    // cancels, leaving C:\a\b\d.
    EXPECT_EQ(Normalize("C:\\a\\\\b\\.\\c\\..\\d"), "C:\\a\\b\\d");
}

TEST(InstalledFilesList, RelativeRootsHoldNothing)
{
    // A record with a relative folder: no line is inside it, wherever the
    // uninstall runs.
    EXPECT_FALSE(InsideInstallation(".\\\\TVQ-Editor\\x", ".\\", A));
    EXPECT_FALSE(InsideInstallation("\\TVQ-Editor\\x", ".\\", A));
    EXPECT_FALSE(InsideInstallation("TVQ\\Editor\\x", D, "."));
    // A relative D does not disable the data root: a line under an absolute A still counts.
    EXPECT_TRUE(InsideInstallation(A + "\\TVQ\\Editor\\x", ".\\", A));
}

TEST(InstalledFilesList, DrivePaths)
{
    // Accepted paths are an ASCII drive letter, a colon and a backslash, followed by names Windows
    // keeps as typed. Rejected are drive-relative, UNC and device-prefixed forms, reserved and
    // control characters, and reserved device names even with an extension or a trailing space.
    // NULL, COM0, COM10 and CONSOLE are ordinary names.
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
        // Names Windows does not keep as written.
        {u"C:\\mid \\x", false},
        {u"C:\\mid.\\x", false},
        {u"C:\\tvq\\NUL\\x", false},
        {u"C:\\tvq\\nul.txt", false},
        {u"C:\\CON", false},
        {u"C:\\x\\com1", false},
        {u"C:\\LPT9 .a\\y", false},
        {u"C:\\a.b\\c d", true},
        {u"C:\\NULL\\COM10\\COM0\\CONSOLE", true},
    };
    // Each UTF-16 unit is narrowed to a char only for the failure message, so non-ASCII paths
    // print garbled there.
    for (const Case& c : cases)
        EXPECT_EQ(IsDrivePath(c.path), c.drive) << std::string(c.path.begin(), c.path.end());
}

TEST(InstalledFilesList, MergedWithTheEarlierList)
{
    // SplitList accepts CR LF or a bare LF and drops empty lines, so the trailing LF and CR LF add
    // nothing and three lines remain.
    const std::vector<std::string> earlier = SplitList("C:\\x\\TVQ-Editor\r\nC:\\x\\TVQ-Editor\\old.txt\r\n"
                                                       "c:\\X\\tvq-editor\\\\same.txt\n\r\n");
    ASSERT_EQ(earlier.size(), 3u);
    // Lines are kept verbatim; case and doubled separators only matter when lines are compared.
    EXPECT_EQ(earlier[2], "c:\\X\\tvq-editor\\\\same.txt");
    const std::vector<std::string> lines = {"C:\\x\\TVQ-Editor", "C:\\x\\TVQ-Editor\\same.txt",
                                            "C:\\x\\TVQ-Editor\\new.txt"};
    // The new list keeps its order. An earlier line is appended only when no new line matches it
    // after normalizing and ignoring case, so same.txt is dropped and old.txt goes last.
    const std::vector<std::string> merged = MergeLists(lines, earlier);
    const std::vector<std::string> expected = {"C:\\x\\TVQ-Editor", "C:\\x\\TVQ-Editor\\same.txt",
                                               "C:\\x\\TVQ-Editor\\new.txt", "C:\\x\\TVQ-Editor\\old.txt"};
    EXPECT_EQ(merged, expected);
    EXPECT_EQ(MergeLists(lines, {}), lines);
    // The new list keeps its own repeated paths (a folder entry and a fixed line).
    const std::vector<std::string> repeated = {"C:\\x\\TVQ-Editor\\log/", "C:\\x\\TVQ-Editor\\log"};
    // Duplicates are not removed from the new list, and earlier lines already in it add nothing.
    EXPECT_EQ(MergeLists(repeated, repeated), repeated);
    // With an empty new list, every earlier line survives.
    EXPECT_EQ(MergeLists({}, earlier).size(), 3u);
}

TEST(InstalledFilesList, UninstallVisitsFoldersAfterTheirContents)
{
    // An earlier list's lines appended after the new one: a file of a folder
    // listed before it, and a folder whose file stands before it.
    const std::vector<std::string> lines = {"C:\\x\\TVQ-Editor", "C:\\x\\TVQ-Editor\\www/",
                                            "C:\\x\\TVQ-Editor\\www/a.php", "C:\\x\\TVQ-Editor\\old\\f.txt",
                                            "C:\\x\\TVQ-Editor\\old", "C:\\x\\TVQ-Editor\\www\\b.php"};
    // The result is a permutation of indexes into lines, not the paths themselves.
    const std::vector<size_t> order = UninstallOrder(lines);
    ASSERT_EQ(order.size(), lines.size());
    const auto at = [&](size_t line) { return std::find(order.begin(), order.end(), line) - order.begin(); };
    EXPECT_LT(at(2), at(1));
    EXPECT_LT(at(5), at(1));
    EXPECT_LT(at(3), at(4));
    EXPECT_EQ(order.back(), 0u);
    EXPECT_LT(at(5), at(2)) << "the later line first among one depth";
}

TEST(InstalledFilesList, LongestResolvedPath)
{
    const auto wide = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    // The doubled backslash is collapsed before counting, so the first line counts 18 units; wide
    // converts each line so length is measured in UTF-16 units.
    EXPECT_EQ(LongestPath({"C:\\ab\\\\TVQ-Editor\\x", "C:\\a"}, wide), std::string("C:\\ab\\TVQ-Editor\\x").size());
    EXPECT_EQ(LongestPath({}, wide), 0u);
    // A destination's deepest path grows with its name, one for one.
    ArchiveEntries e;
    e.server = {"server/bin/httpd.exe"};
    const auto longest = [&](size_t n) {
        return LongestPath(ListLines("C:\\" + std::string(n, 'd') + "\\", A, e), wide);
    };
    // The deepest line is the fixed www\InstallerLangConfig path, not the archive entry. With 50
    // d's it is 3 + 50 + 35 = 88 units long, so the fixed overhead is 38.
    EXPECT_EQ(longest(50), ("C:\\" + std::string(50, 'd') + "\\TVQ-Editor\\www\\InstallerLangConfig").size());
    // atLimit is the name length that makes the deepest path exactly kPathLimit; one more
    // character goes over by one.
    const size_t atLimit = kPathLimit - (longest(50) - 50);
    EXPECT_EQ(longest(atLimit), kPathLimit);
    EXPECT_EQ(longest(atLimit + 1), kPathLimit + 1);
}
