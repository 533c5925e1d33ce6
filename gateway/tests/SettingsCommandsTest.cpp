/*
 * Checks the settings helpers: the argument built to set the system clock, an HTML preview of a
 * text file, the removal of the data root from log lines, font list entries, and the request path
 * checks. The path checks cover how EntryBeneath, RemoveBeneath and LinkFreeBeneath treat slashes,
 * "..", missing parts and symbolic links relative to a folder. They also cover which names
 * IsPictureName and IsPlainName accept.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "RequestPaths.h"
#include "SettingsCommands.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// Day, month, hours, minutes and seconds take one or two digits and the year exactly four. Days
// must be 1 to 31, months 1 to 12, hours 0 to 23, minutes and seconds 0 to 59, and any sign,
// blank, control character or empty field is refused. The argument is month, day, hours and
// minutes as two digits each, then the year, a dot and the seconds: day "1", month "2", hours "9",
// minutes "5" begin with "02010905".
TEST(SystemTime, DateArgument) {
  const struct {
    std::string day, month, year, hours, minutes, seconds;
    const char* argument;  // null: refused
  } cases[] = {
      {"1", "2", "2025", "9", "5", "3", "020109052025.03"},
      {"31", "12", "1999", "23", "59", "59", "123123591999.59"},
      {"01", "01", "0000", "00", "00", "00", "010100000000.00"},
      {"0", "1", "2025", "0", "0", "0", nullptr},
      {"32", "1", "2025", "0", "0", "0", nullptr},
      {"1", "13", "2025", "0", "0", "0", nullptr},
      {"1", "1", "2025", "24", "0", "0", nullptr},
      {"1", "1", "2025", "0", "60", "0", nullptr},
      {"1", "1", "2025", "0", "0", "60", nullptr},
      {"1", "1", "25", "0", "0", "0", nullptr},
      {"1", "1", "20255", "0", "0", "0", nullptr},
      {"001", "1", "2025", "0", "0", "0", nullptr},
      {"1;", "1", "2025", "0", "0", "0", nullptr},
      {"1", "1\n", "2025", "0", "0", "0", nullptr},
      {"1", "1", "2025", "", "0", "0", nullptr},
      {"1", "1", "20 5", "0", "0", "0", nullptr},
      {"+1", "1", "2025", "0", "0", "0", nullptr},
  };
  for (const auto& c : cases) {
    // The argument starts as "unchanged" and is compared only when the call succeeds.
    std::string argument = "unchanged";
    const bool ok = SystemDateArgument(c.day, c.month, c.year, c.hours, c.minutes, c.seconds, argument);
    EXPECT_EQ(ok, c.argument != nullptr) << c.day << "." << c.month << "." << c.year;
    if (c.argument) {
      EXPECT_EQ(argument, c.argument);
    }
  }
}

// Each line ends in "<br/>", with a CR turned into a blank before it. A final line feed adds one
// more empty line, so "a\nb" and "a\nb\n" differ. The characters < > & " ' become entities.
TEST(TextPreview, LinesEscapedAndBroken) {
  const struct {
    std::string text, preview;
  } cases[] = {
      {"a\r\nb\r\n", "a <br/>b <br/><br/>"},
      {"a\nb", "a<br/>b<br/>"},
      {"", "<br/>"},
      {"<b>&\"'</b>", "&lt;b&gt;&amp;&quot;&#39;&lt;/b&gt;<br/>"},
      {"\n\n", "<br/><br/><br/>"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextFilePreview(c.text), c.preview) << c.text;
}

// The root is removed only as a whole path part, together with the slashes after it: root +
// "//projects/a.prj" gives "projects/a.prj". A root followed by a non-slash or by the end becomes
// ".". Root + "2" or a root preceded by other path text stays unchanged.
TEST(LogAnswer, PathsBelowTheDataRootRelative) {
  const std::string root = "/srv/AllUsers/TVQ/Editor";
  const struct {
    std::string log, answered;
  } cases[] = {
      {"ERROR: save - cannot write file: " + root + "/tmp/editor/Project.tmp\n",
       "ERROR: save - cannot write file: tmp/editor/Project.tmp\n"},
      {"cannot write file:\"" + root + "//projects/a.prj\" ***", "cannot write file:\"projects/a.prj\" ***"},
      {root + "/a " + root + "/b", "a b"},
      {"root " + root + ": missing", "root .: missing"},
      {"root " + root, "root ."},
      {root + "2/x and /other" + root + "/y", root + "2/x and /other" + root + "/y"},
      {"/sysroot/tmp/tvq/printer/x", "/sysroot/tmp/tvq/printer/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LogWithoutDataRoot(c.log, root), c.answered) << c.log;
}

TEST(FontList, Entry) {
  // The entry is the stem, then the folder/file path, then the folder again, separated by commas.
  EXPECT_EQ(FontListEntry("Font_7x5.xml", "Default"), "Font_7x5,Default/Font_7x5.xml,Default");
  EXPECT_EQ(FontListEntry("a.ttf", "User"), "a,User/a.ttf,User");
}

// Leading slashes are ignored. A folder is Other, and a missing entry or one with a missing parent
// is Missing. A link inside the folder is followed, while one that leads out is Refused. Any "..",
// even "sub/../a.txt", is refused, as are "" and "/".
TEST(RequestPaths, EntriesAndRemovalStayInTheirFolder) {
  tvqtest::TempDir dir;
  const std::string folder = dir / "in";
  fs::create_directories(folder + "/sub");
  tvqtest::WriteFile(folder + "/a.txt", "a");
  tvqtest::WriteFile(dir / "outside.txt", "keep");
  fs::create_symlink("../outside.txt", folder + "/out-link");
  fs::create_symlink("a.txt", folder + "/in-link");
  const struct {
    std::string path;
    EEntryKind kind;
  } kinds[] = {
      {"/a.txt", EEntryKind::File},   {"a.txt", EEntryKind::File},     {"//a.txt", EEntryKind::File},
      {"sub", EEntryKind::Other},     {"none", EEntryKind::Missing},   {"none/x", EEntryKind::Missing},
      {"in-link", EEntryKind::File},  {"out-link", EEntryKind::Refused}, {"../outside.txt", EEntryKind::Refused},
      {"sub/../a.txt", EEntryKind::Refused}, {"", EEntryKind::Refused}, {"/", EEntryKind::Refused},
  };
  for (const auto& c : kinds) EXPECT_EQ(EntryBeneath(folder, c.path), c.kind) << c.path;

  // Refused leaves paths that lead out alone. A folder gives Failed, and so does a link when only
  // regular files may go. A removed file gives Missing on the next try.
  const struct {
    std::string path;
    bool regularOnly;
    ERemove result;
  } removals[] = {
      {"../outside.txt", false, ERemove::Refused}, {"sub", false, ERemove::Failed},
      {"in-link", true, ERemove::Failed},          {"out-link", false, ERemove::Refused},
      {"/a.txt", true, ERemove::Removed},          {"a.txt", true, ERemove::Missing},
      {"none/x", false, ERemove::Missing},
  };
  for (const auto& c : removals) EXPECT_EQ(RemoveBeneath(folder, c.path, c.regularOnly), c.result) << c.path;
  EXPECT_EQ(tvqtest::ReadFile(dir / "outside.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(folder + "/in-link"));   // refused above: still there
  EXPECT_TRUE(fs::is_symlink(folder + "/out-link"));  // leads out: left alone
  // A folder that does not exist holds nothing to remove.
  EXPECT_EQ(RemoveBeneath(dir / "gone", "x.ttf", false), ERemove::Missing);
  EXPECT_EQ(EntryBeneath(dir / "gone", "x.ttf"), EEntryKind::Missing);
}

// Only png, jpg, jpeg, gif and bmp in any case are accepted, as the extension of the last part
// after a non-empty stem. A trailing slash, a bare ".png" or a further suffix such as ".lock" is
// rejected.
TEST(PictureNames, OnlyPictureExtensions) {
  for (const char* name : {"/a.png", "/x/b.JPG", "/c.jpeg", "/d.Gif", "/e.bmp", "f.PnG", "/g.tar.png"})
    EXPECT_TRUE(IsPictureName(name)) << name;
  for (const char* name : {"/etc/var/Users.xml", "/a.png/", "/x.png/b", "/.png", "/png", "/a.pngx", "/a.png.lock",
                           "/tmp/locks/etc%2Fvar%2FUsers.xml.lock", "", "/a.ttf", "/a.svg"})
    EXPECT_FALSE(IsPictureName(name)) << name;
}

// Any existing part that is a symbolic link fails the check, whether a folder ("via") or a file
// ("b.png"). Parts that do not exist pass, and so do repeated slashes.
TEST(RequestPaths, LinkFree) {
  tvqtest::TempDir dir;
  const std::string folder = dir / "in";
  fs::create_directories(folder + "/sub");
  tvqtest::WriteFile(folder + "/sub/a.png", "a");
  fs::create_symlink("sub", folder + "/via");
  fs::create_symlink("sub/a.png", folder + "/b.png");
  EXPECT_TRUE(LinkFreeBeneath(folder, "/sub/a.png"));
  EXPECT_TRUE(LinkFreeBeneath(folder, "/sub//none/x.png"));
  EXPECT_FALSE(LinkFreeBeneath(folder, "/via/a.png"));
  EXPECT_FALSE(LinkFreeBeneath(folder, "/b.png"));
}

// A plain name is non-empty, holds no '/', and is neither "." nor "..", so "..x" is accepted.
TEST(RequestPaths, PlainNames) {
  for (const char* name : {"MyFont", "a.b", "..x"}) EXPECT_TRUE(IsPlainName(name)) << name;
  for (const char* name : {"", ".", "..", "a/b", "/a"}) EXPECT_FALSE(IsPlainName(name)) << name;
}

}  // namespace
