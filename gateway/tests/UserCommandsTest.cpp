/*
 * Checks the user, group and auto-login command handlers against files in a test data root, and
 * pins the password digest. The fixture's Run feeds a request body to a handler through the shared
 * instream and jsonOutput objects and returns the serialized answer. Each malformed-file case
 * writes the users and groups files and calls a handler as a caller whose address matches the
 * login lock. It then compares the answer and both files byte for byte. The auto-login test takes
 * the settings file from absent, to truncated, to well formed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CgiReaders.h"
#include "CommandHandlers.h"
#include "EditorPaths.h"
#include "GatewayDataRoot.h"
#include "JsonWriter.h"
#include "LoginLock.h"
#include "TempDir.h"
#include "UserCommands.h"

namespace fs = std::filesystem;

namespace {

TEST(PasswordHash, Md5OfGroupAndPassword) {
  // Known MD5 digests of "g1_secret", "_secret" and "_".
  EXPECT_EQ(PasswordHash("g1", "secret"), "ee2d9cd2952db122c60edc55968b49a5");
  // Empty group text and an empty password are still hashed, never rejected, and each input pair
  // gives its own fixed digest.
  EXPECT_EQ(PasswordHash("", "secret"), "9e7899e3cca9b150883a769c291e8b04");
  EXPECT_EQ(PasswordHash("", ""), "b1f1d63744db90cd8c5cb72f92c30712");
}

// A data root whose users, groups or settings file does not parse: the handlers
// refuse (no rights are known from such files) and write nothing.
class MalformedFilesTest : public GatewayDataRootTest {
protected:
  std::string Run(CmdHandler handler, const std::string& body, const QCaller& caller = QCaller()) {
    // jsonOutput is shared by every run, so clearing it first keeps answers of earlier calls out
    // of the result; Assign replaces the body the CGI readers consume.
    jsonOutput.Clear();
    instream.Assign(body);
    handler(caller);
    return jsonOutput.Serialize();
  }
};

TEST_F(MalformedFilesTest, NothingIsWritten) {
  const std::string badUsers = "<TVQ_EditorUsers><User id=\"1\" login=\"anna\"";
  const std::string badGroups = "<TVQ_EditorGroups><Group id=\"g1\" priority=";
  const std::string goodUsers = "<TVQ_EditorUsers><User id=\"1\" login=\"anna\"><Group id=\"g1\"/></User></TVQ_EditorUsers>";
  const std::string goodGroups = "<TVQ_EditorGroups><Group id=\"g1\" name=\"A\" priority=\"1\"/></TVQ_EditorGroups>";
  // anna holds the lock: with both files good she is the strongest user.
  tvqtest::WriteFile(LoginLockPath(), "127.0.0.1\nanna\n1");
  QCaller anna;
  // This address equals the first line of the lock file written above, so with readable files the
  // handlers would take anna as the logged-in user.
  anna.Address = "127.0.0.1";
  // In every case below a malformed users file yields NotLoggedIn and a malformed groups file
  // yields UserPriorityIsTooLow, except update user, which answers a plain Error.
  const std::string notLoggedIn = "{\"Status\":\"Error:NotLoggedIn\"}";
  const std::string tooLow = "{\"Status\":\"Error:UserPriorityIsTooLow\"}";
  const struct {
    const char* name;
    CmdHandler handler;
    std::string body;
    std::string users, groups;
    std::string answer;
  } cases[] = {
      {"add user", Handle_CMD_ADD_USER, "CMD=20400 id=3 mode=add login=carl passwd=x groups=g1 image=", badUsers,
       goodGroups, notLoggedIn},
      {"edit user", Handle_CMD_ADD_USER, "CMD=20401 id=1 mode=edit login=anna passwd=x groups=g1 image=", badUsers,
       goodGroups, notLoggedIn},
      {"delete user", Handle_CMD_DELETE_USER, "CMD=20402 userID=1", badUsers, goodGroups, notLoggedIn},
      {"update user", Handle_CMD_UPDATE_USER, "CMD=20406 id=1 login=anna l=0 o= n=a n2=a image=", badUsers,
       goodGroups, notLoggedIn},
      {"update user, groups malformed", Handle_CMD_UPDATE_USER, "CMD=20406 id=1 login=anna l=0 o= n=a n2=a image=",
       goodUsers, badGroups, "{\"Status\":\"Error\"}"},
      {"add group", Handle_CMD_ADD_GROUP, "CMD=20403 id=g2 mode=add name=B image=", goodUsers, badGroups, tooLow},
      {"edit group", Handle_CMD_ADD_GROUP, "CMD=20404 id=g1 mode=edit name=C image=", goodUsers, badGroups, tooLow},
      {"delete group, groups malformed", Handle_CMD_DELETE_GROUP, "CMD=20405 groupID=g1", goodUsers, badGroups,
       tooLow},
      {"delete group, users malformed", Handle_CMD_DELETE_GROUP, "CMD=20405 groupID=g1", badUsers, goodGroups,
       notLoggedIn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvqtest::WriteFile(EDITOR_USERS_FILE, c.users);
    tvqtest::WriteFile(EDITOR_GROUPS_FILE, c.groups);
    EXPECT_EQ(Run(c.handler, c.body, anna), c.answer);
    // Each case writes both files afresh, so matching them afterwards shows that neither file, the
    // well-formed one included, was rewritten.
    EXPECT_EQ(tvqtest::ReadFile(EDITOR_USERS_FILE), c.users);
    EXPECT_EQ(tvqtest::ReadFile(EDITOR_GROUPS_FILE), c.groups);
  }
}

TEST_F(MalformedFilesTest, AutoLoginSettingIsNeverCreatedOrBroken) {
  const std::string body = "CMD=20409 autoLoginEnabled=1 autoLoginUsername=a%26b";
  // With no settings file the handler answers Error and, as the next line checks, does not create
  // one.
  EXPECT_EQ(Run(Handle_CMD_CHANGE_AUTOLOGIN_INFO, body), "{\"Status\":\"Error\"}");
  EXPECT_FALSE(fs::exists(XML_DEVICE_SETTINGS_FILE));
  const std::string bad = "<TVQ_DeviceSettings><AutoLoginEnabled>0</AutoLoginEnabled>";
  // A file without its closing root tag is refused and left exactly as it was.
  tvqtest::WriteFile(XML_DEVICE_SETTINGS_FILE, bad);
  EXPECT_EQ(Run(Handle_CMD_CHANGE_AUTOLOGIN_INFO, body), "{\"Status\":\"Error\"}");
  EXPECT_EQ(tvqtest::ReadFile(XML_DEVICE_SETTINGS_FILE), bad);
  // Only existing elements change; the text is stored escaped.
  tvqtest::WriteFile(XML_DEVICE_SETTINGS_FILE,
                     "<TVQ_DeviceSettings><AutoLoginEnabled>0</AutoLoginEnabled><Other/></TVQ_DeviceSettings>");
  EXPECT_EQ(Run(Handle_CMD_CHANGE_AUTOLOGIN_INFO, body), "{\"Status\":\"OK\"}");
  const std::string saved = tvqtest::ReadFile(XML_DEVICE_SETTINGS_FILE);
  EXPECT_NE(saved.find("<AutoLoginEnabled>1</AutoLoginEnabled>"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("AutoLoginUsername"), std::string::npos) << saved;
  tvqtest::WriteFile(XML_DEVICE_SETTINGS_FILE,
                     "<TVQ_DeviceSettings><AutoLoginUsername>x</AutoLoginUsername></TVQ_DeviceSettings>");
  // The body's %26 arrives as '&' and is written as &amp;, replacing the old element text x.
  EXPECT_EQ(Run(Handle_CMD_CHANGE_AUTOLOGIN_INFO, body), "{\"Status\":\"OK\"}");
  EXPECT_NE(tvqtest::ReadFile(XML_DEVICE_SETTINGS_FILE).find("<AutoLoginUsername>a&amp;b</AutoLoginUsername>"),
            std::string::npos);
}

}  // namespace
