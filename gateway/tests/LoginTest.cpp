/*
 * Tests the login lock and the access rules built on it. The lock file holds an address, a login
 * and a level on separate lines. A login must be an acceptable name, and a user's level is the
 * lowest priority among their groups. IdentifyCaller combines REMOTE_ADDR, the lock and the users
 * and groups files into a QCaller. The command table tests check that every web command number is
 * unique and classed, and how CallerMayRun, LevelAllows and DispatchCommand answer each kind of
 * caller. Refusals are written into the shared jsonOutput, which is cleared around those checks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "CommandTable.h"
#include "EditorPaths.h"
#include "GatewayDataRoot.h"
#include "JsonWriter.h"
#include "LoginLock.h"
#include "TempDir.h"
#include "XmlAccess.h"

namespace fs = std::filesystem;

namespace {

TEST(LoginLock, ReadingRules) {
  const struct {
    std::string text;
    std::string address, login;
    int level;
  } cases[] = {
      {"127.0.0.1\nanna\n3", "127.0.0.1", "anna", 3},
      {"127.0.0.1\nanna\n3\n", "127.0.0.1", "anna", 3},
      {"127.0.0.1\nanna", "127.0.0.1", "anna", 0},
      {"127.0.0.1\n", "127.0.0.1", "", 0},
      {"", "", "", 0},
      {"a\nb\nx", "a", "b", 0},
      {"a\nb\n-2", "a", "b", -2},
  };
  // ParseLoginLock is lenient, as the cases show: missing lines read as empty and a non-numeric
  // level reads as 0.
  for (const auto& c : cases) {
    const QLoginLock lock = ParseLoginLock(c.text);
    EXPECT_EQ(lock.Address, c.address) << c.text;
    EXPECT_EQ(lock.Login, c.login) << c.text;
    EXPECT_EQ(lock.Level, c.level) << c.text;
  }
  // FormatLoginLock writes the three lines with no trailing newline.
  EXPECT_EQ(FormatLoginLock({"10.0.0.2", "bob", 1000}), "10.0.0.2\nbob\n1000");
  // A path that cannot be read gives an empty lock with level 0, not an error.
  const QLoginLock none = ReadLoginLock("/nonexistent/tvq_editor.lock");
  EXPECT_EQ(none.Address + none.Login, "");
  EXPECT_EQ(none.Level, 0);
  // Only the lock's own form with a login that is a name names a holder.
  const struct {
    std::string text;
    bool wellFormed;
  } forms[] = {
      {"127.0.0.1\nanna\n3", true},          {"127.0.0.1\nanna\n3\n", true},
      {"127.0.0.1\nadmin\nx\n1", false},     {"127.0.0.1\nadmin\n5\n1", false},
      {"127.0.0.1\nadmin\n\n1", false},      {"127.0.0.1\nanna\n3\n\n", false},
      {"127.0.0.1\nanna\r\n3", false},       {"127.0.0.1\nanna", false},
      {"127.0.0.1\n\n0", false},             {"a\nb\nx", false},
      {"a\nb\n05", false},                   {"127.0.0.1\n\xc3\xa9va \xe2\x82\xac\n-1", true},
  };
  // WellFormed is stricter than the fields. Any of these makes a lock ill-formed, as the forms
  // show: an extra line, a second trailing newline, a carriage return, an empty login, or a level
  // that is not plain digits (text or a leading zero). A leading minus is allowed.
  for (const auto& c : forms) EXPECT_EQ(ParseLoginLock(c.text).WellFormed, c.wellFormed) << c.text;
}

TEST(LoginLock, LoginIsAName) {
  const struct {
    std::string login;
    bool name;
  } cases[] = {
      {"admin", true},          {"Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {std::string(300, 'a'), true},  {"a b.c-d_e@f", true},
      {"", false},              {"admin\nx", false},
      {"admin\r", false},       {"a\tb", false},
      {"\x1b[31m", false},      {"del\x7f", false},
      {"csi\xc2\x9b", false},   {"nel\xc2\x85", false},
      {"nbsp\xc2\xa0", true},   {std::string("nul\0x", 5), false},
      {"bad\xff", false},       {"surrogate\xed\xa0\x80", false},
  };
  // As the cases show, any non-empty, well-formed UTF-8 text passes, including spaces, symbols and
  // a 300-byte name, and the non-breaking space case passes. Line breaks, tabs, escape and delete
  // bytes, NUL, the control cases named csi and nel, and ill-formed or surrogate-encoding
  // sequences fail.
  for (const auto& c : cases) EXPECT_EQ(IsLoginName(c.login), c.name) << c.login;
}

// Priorities 0, 5 twice, 999 and 1000, plus one group without a priority. Together they cover ties
// and both ends of the level rule.
const char* Groups =
    "<TVQ_EditorGroups>"
    "<Group id=\"g0\" name=\"Admins\" priority=\"0\"/>"
    "<Group id=\"g5\" name=\"Staff\" priority=\"5\"/>"
    "<Group id=\"g5b\" name=\"Staff2\" priority=\"5\"/>"
    "<Group id=\"g999\" name=\"Low\" priority=\"999\"/>"
    "<Group id=\"g1000\" name=\"Weak\" priority=\"1000\"/>"
    "<Group id=\"gnone\" name=\"NoPriority\"/>"
    "</TVQ_EditorGroups>";

TEST(UserLevel, StrongestGroupRule) {
  const struct {
    std::string groups;  // the user's Group entries, ids joined by ","
    int level;
    std::string strongest;
  } cases[] = {
      {"g5,g0", 0, "g0"},       {"g5b,g5", 5, "g5b"},   {"g999", 999, "g999"},
      {"g1000", 1000, ""},      {"gnone", 1000, ""},    {"missing", 1000, ""},
      {"", 1000, ""},           {"g1000,g999,g5", 5, "g5"},
  };
  xmlDocPtr groups = XML_ReadMemory(Groups);
  ASSERT_NE(groups, nullptr);
  for (const auto& c : cases) {
    std::string xml = "<TVQ_EditorUsers><User id=\"1\" login=\"u\">";
    // Turns the comma-joined ids into one Group element per id. An empty string adds none.
    for (size_t start = 0; !c.groups.empty() && start <= c.groups.size();) {
      size_t end = c.groups.find(',', start);
      if (end == std::string::npos) end = c.groups.size();
      xml += "<Group id=\"" + c.groups.substr(start, end - start) + "\"/>";
      start = end + 1;
    }
    xml += "</User></TVQ_EditorUsers>";
    xmlDocPtr users = XML_ReadMemory(xml);
    // As the cases show, the level is the lowest priority below 1000 among the user's existing
    // groups, and equal priorities keep the first group listed. A priority of 1000, a missing
    // priority or an unknown id counts as no group, which gives level 1000 and no strongest group.
    const QUserLevel level = UserLevelOf(FindUser(users, "login", "u"), groups);
    EXPECT_EQ(level.Level, c.level) << c.groups;
    EXPECT_EQ(level.StrongestGroup, c.strongest) << c.groups;
    // Without a groups file every group is missing.
    EXPECT_EQ(UserLevelOf(FindUser(users, "login", "u"), nullptr).Level, 1000);
    xmlFreeDoc(users);
  }
  xmlFreeDoc(groups);
}

// A data root with users, groups and a lock, and the caller's REMOTE_ADDR.
class CallerTest : public GatewayDataRootTest {
protected:
  // Every CallerTest starts from the shared groups file. Each test then writes its own users and
  // lock.
  void SetUp() override {
    GatewayDataRootTest::SetUp();
    tvqtest::WriteFile(EDITOR_GROUPS_FILE, Groups);
  }
  void Users(const std::string& body) {
    tvqtest::WriteFile(EDITOR_USERS_FILE, "<TVQ_EditorUsers>" + body + "</TVQ_EditorUsers>");
  }
  // IdentifyCaller takes the caller's address from REMOTE_ADDR, which is set here for this one
  // call.
  QCaller Caller(const char* address) {
    tvqtest::ScopedEnv remote("REMOTE_ADDR", address);
    return IdentifyCaller();
  }
};

TEST_F(CallerTest, HoldsTheLockOnlyByAddressAndKnownLogin) {
  Users("<User id=\"1\" login=\"anna\"><Group id=\"g5\"/></User><User id=\"2\" login=\"bob\"/>");
  const struct {
    const char* name;
    const char* lock;  // null: no lock file
    const char* address;
    bool holds;
    int level;
  } cases[] = {
      {"holder", "127.0.0.1\nanna\n1000", "127.0.0.1", true, 5},
      {"level from the files, not the lock", "127.0.0.1\nanna\n0", "127.0.0.1", true, 5},
      {"user without groups", "127.0.0.1\nbob\n0", "127.0.0.1", true, 1000},
      {"another address", "127.0.0.2\nanna\n5", "127.0.0.1", false, 1000},
      {"unknown login", "127.0.0.1\ncarl\n5", "127.0.0.1", false, 1000},
      {"address only", "127.0.0.1\n", "127.0.0.1", false, 1000},
      {"login split over lines", "127.0.0.1\nanna\nx\n5", "127.0.0.1", false, 1000},
      {"no lock", nullptr, "127.0.0.1", false, 1000},
      {"no REMOTE_ADDR", "\nanna\n5", nullptr, false, 1000},
      {"empty lock", "", "", false, 1000},
  };
  // The lock is held only when it is well formed, its address equals REMOTE_ADDR and its login is
  // a user in the users file. The level then comes from that user's groups, never from the lock's
  // third line, and is 1000 whenever the lock is not held.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the lock first keeps each case independent of the one before.
    fs::remove(LoginLockPath());
    if (c.lock) tvqtest::WriteFile(LoginLockPath(), c.lock);
    const QCaller caller = Caller(c.address);
    EXPECT_EQ(caller.HoldsLock, c.holds);
    EXPECT_EQ(caller.Level, c.level);
    EXPECT_FALSE(caller.NoUsers);
  }
}

// NoUsers is set only when the users file parses with the expected root and holds no User. A
// missing, broken or foreign file leaves it false. No case holds the lock, because its login is
// never a user of the expected root.
TEST_F(CallerTest, NobodyHoldsTheLockWithoutUsers) {
  tvqtest::WriteFile(LoginLockPath(), "127.0.0.1\nanna\n5");
  const struct {
    const char* name;
    const char* users;  // null: no file
    bool noUsers;
  } cases[] = {
      {"no users file", nullptr, false},  // missing is not empty: administration stays closed
      {"users file without User", "<TVQ_EditorUsers/>", true},
      {"users file that does not parse", "<TVQ_EditorUsers><User", false},
      {"another root", "<Other><User login=\"anna\"/></Other>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(EDITOR_USERS_FILE);
    if (c.users) tvqtest::WriteFile(EDITOR_USERS_FILE, c.users);
    const QCaller caller = Caller("127.0.0.1");
    EXPECT_FALSE(caller.HoldsLock);
    EXPECT_EQ(caller.NoUsers, c.noUsers);
  }
}

// StrongestLevel is the best level of any user in the files, here 0. Strongest() is true only when
// the caller holds the lock, the groups file was read, and the caller's own level equals that best
// level.
TEST_F(CallerTest, StrongestLevelFromTheFiles) {
  // anna: g5 (5); bob: none (1000); carl: g0 (0), dora: g0 too.
  Users("<User id=\"1\" login=\"anna\"><Group id=\"g5\"/></User><User id=\"2\" login=\"bob\"/>"
        "<User id=\"3\" login=\"carl\"><Group id=\"g0\"/></User>"
        "<User id=\"4\" login=\"dora\"><Group id=\"g1000\"/><Group id=\"g0\"/></User>");
  const struct {
    const char* login;
    bool strongest;
  } cases[] = {{"anna", false}, {"bob", false}, {"carl", true}, {"dora", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login);
    tvqtest::WriteFile(LoginLockPath(), std::string("127.0.0.1\n") + c.login + "\n0");
    const QCaller caller = Caller("127.0.0.1");
    EXPECT_TRUE(caller.HoldsLock);
    EXPECT_EQ(caller.StrongestLevel, 0);
    EXPECT_EQ(caller.Strongest(), c.strongest);
  }
  // Users without any group tie at 1000.
  Users("<User id=\"1\" login=\"anna\"/><User id=\"2\" login=\"bob\"/>");
  tvqtest::WriteFile(LoginLockPath(), "127.0.0.1\nbob\n5");
  EXPECT_TRUE(Caller("127.0.0.1").Strongest());
  EXPECT_FALSE(Caller("127.0.0.2").Strongest());  // no lock at this address
  // A groups file that is missing, empty or does not parse tells no level: nobody
  // is the strongest, though the holder still holds the lock.
  for (const char* groups : {static_cast<const char*>(nullptr), "", "<TVQ_EditorGroups><Group", "<Other/>"}) {
    SCOPED_TRACE(groups ? groups : "missing");
    fs::remove(EDITOR_GROUPS_FILE);
    if (groups) tvqtest::WriteFile(EDITOR_GROUPS_FILE, groups);
    const QCaller caller = Caller("127.0.0.1");
    EXPECT_TRUE(caller.HoldsLock);
    EXPECT_FALSE(caller.GroupsRead);
    EXPECT_FALSE(caller.Strongest());
  }
}

// The table has 106 rows in strictly increasing number order, with unique names. FindWebCommand
// must return the table's own row, and null for numbers that are not in it.
TEST(CommandTable, EveryNumberOnceWithItsClass) {
  const auto rows = WebCommands();
  EXPECT_EQ(rows.size(), 106u);
  std::map<ECmdAccess, int> count;
  std::set<std::string> names;
  int previous = 0;
  for (const QWebCommand& row : rows) {
    EXPECT_GT(row.Number, previous);
    previous = row.Number;
    names.insert(row.Name);
    ++count[row.Access];
    EXPECT_EQ(FindWebCommand(row.Number), &row);
  }
  EXPECT_EQ(names.size(), 106u);
  EXPECT_EQ(count[ECmdAccess::Login], 3);
  EXPECT_EQ(count[ECmdAccess::Read], 20);
  EXPECT_EQ(count[ECmdAccess::Change] + count[ECmdAccess::UserAdmin], 83);
  for (int n : {0, 99999, 1510, 20410, 30100, -1}) EXPECT_EQ(FindWebCommand(n), nullptr) << n;
  // The numbers that are open without the lock, which are exactly the Login and Read rows.
  const std::set<int> open = {20450, 20451, 20460, 10010, 20005, 20010, 20014, 20015, 20020, 20051, 20060,
                              20080, 20100, 20110, 20114, 20115, 20123, 20124, 20130, 20140, 20141, 20215,
                              20408};
  for (const QWebCommand& row : rows)
    EXPECT_EQ(row.Access == ECmdAccess::Login || row.Access == ECmdAccess::Read, open.count(row.Number) == 1)
        << row.Number;
  // 20400 to 20405 are the user administration commands.
  for (int n = 20400; n <= 20405; ++n) EXPECT_EQ(FindWebCommand(n)->Access, ECmdAccess::UserAdmin);
}

TEST(CommandTable, WhoMayRunWhat) {
  // A default QCaller holds no lock and has users. The holder and firstUser cases each set one
  // flag.
  QCaller stranger, holder, firstUser;
  holder.HoldsLock = true;
  firstUser.NoUsers = true;
  const struct {
    ECmdAccess access;
    bool stranger, holder, firstUser;
  } cases[] = {
      {ECmdAccess::Login, true, true, true},
      {ECmdAccess::Read, true, true, true},
      {ECmdAccess::Change, false, true, false},
      {ECmdAccess::UserAdmin, false, true, true},
  };
  for (const auto& c : cases) {
    // Only Access differs between these rows.
    const QWebCommand row{1, "X", c.access, nullptr, EOpenProject::None, ""};
    EXPECT_EQ(CallerMayRun(row, stranger), c.stranger);
    EXPECT_EQ(CallerMayRun(row, holder), c.holder);
    EXPECT_EQ(CallerMayRun(row, firstUser), c.firstUser);
  }
}

// For user administration, LevelAllows needs the lock holder's level to equal the strongest level
// with the groups file read, or needs there to be no users at all. A dispatch refused for level
// writes Error:UserPriorityIsTooLow.
TEST(CommandTable, UserAdministrationNeedsTheStrongestLevel) {
  QCaller weaker, strongest, firstUser;
  weaker.HoldsLock = strongest.HoldsLock = true;
  weaker.Level = 5;
  strongest.Level = weaker.StrongestLevel = strongest.StrongestLevel = 3;
  weaker.GroupsRead = strongest.GroupsRead = true;
  QCaller noGroups = strongest;  // no level is known without a groups file
  noGroups.GroupsRead = false;
  firstUser.NoUsers = true;
  for (int n = 20400; n <= 20405; ++n) {
    SCOPED_TRACE(n);
    const QWebCommand& row = *FindWebCommand(n);
    EXPECT_FALSE(LevelAllows(row, weaker));
    EXPECT_TRUE(LevelAllows(row, strongest));
    EXPECT_FALSE(LevelAllows(row, noGroups));
    EXPECT_TRUE(LevelAllows(row, firstUser));
    // jsonOutput is shared by every dispatch, so it is cleared before each check of its text.
    jsonOutput.Clear();
    EXPECT_EQ(DispatchCommand(n, weaker), EDispatch::Refused);
    EXPECT_EQ(jsonOutput.Serialize(), "{\"Status\":\"Error:UserPriorityIsTooLow\"}");
  }
  jsonOutput.Clear();
  // Own password (20406) and the pages' setting (20409) stay with the login.
  for (int n : {20406, 20409}) EXPECT_TRUE(LevelAllows(*FindWebCommand(n), weaker)) << n;
}

// An unknown number writes nothing and answers Unknown. A refusal writes only its status member.
TEST(CommandTable, RefusalIsTheOnlyAnswer) {
  QCaller stranger, holder;
  holder.HoldsLock = true;
  jsonOutput.Clear();
  EXPECT_EQ(DispatchCommand(99999, stranger), EDispatch::Unknown);
  EXPECT_EQ(jsonOutput.Serialize(), "{}");
  EXPECT_EQ(DispatchCommand(1050, stranger), EDispatch::Refused);
  EXPECT_EQ(jsonOutput.Serialize(), "{\"Status\":\"Error:NotLoggedIn\"}");
  jsonOutput.Clear();
  EXPECT_NE(DispatchCommand(20080, stranger), EDispatch::Refused);  // only reads: open
  // Cleared so the read command's answer does not reach later tests.
  jsonOutput.Clear();
}

}  // namespace
