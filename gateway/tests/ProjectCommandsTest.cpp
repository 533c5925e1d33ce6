/*
 * Checks how ParseContinueReply reads the ProjectPath and IsSaved lines of a reply, and how
 * FormatModificationTime prints a time in day/month/year and hours:minutes:seconds order.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "ProjectCommands.h"
#include "TempDir.h"

namespace {

// Complete is true only once a full IsSaved line follows ProjectPath. A reply cut short keeps the
// path read so far with IsSaved 0. A reply without ProjectPath yields an empty path.
TEST(ContinueReply, PathAndSavedFlag) {
  const struct {
    const char* name;
    std::string reply;
    std::string path;
    int saved;
    bool complete;
  } cases[] = {
      {"whole", "ProjectPath=/Line/A.prj\nIsSaved=1\n__END__\n", "/Line/A.prj", 1, true},
      {"not saved", "ProjectPath=a.prj\nIsSaved=0\n", "a.prj", 0, true},
      {"cut before IsSaved", "ProjectPath=/" + std::string(87, 'x'), "/" + std::string(87, 'x'), 0, false},
      {"cut inside IsSaved", "ProjectPath=a.prj\nIsSa", "a.prj", 0, false},
      {"empty path", "ProjectPath=\nIsSaved=1\n", "", 0, true},
      {"another reply", "Status=Error\n", "", 0, false},
      {"empty", "", "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QContinueReply r = ParseContinueReply(c.reply);
    EXPECT_EQ(r.ProjectPath, c.path);
    EXPECT_EQ(r.IsSaved, c.saved);
    EXPECT_EQ(r.Complete, c.complete);
  }
}

TEST(ModificationTime, LocalDayMonthYear) {
  // TZ is set to UTC and tzset is called so that local time equals UTC and the expected texts hold
  // on any machine.
  tvqtest::ScopedEnv tz("TZ", "UTC");
  tzset();
  EXPECT_EQ(FormatModificationTime(0), "01/01/1970 00:00:00");
  EXPECT_EQ(FormatModificationTime(1700000000), "14/11/2023 22:13:20");
}

}  // namespace
