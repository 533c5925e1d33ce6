#include "IntentFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"

using tvqtest::ReadFile;
using tvqtest::TempDir;
using tvqtest::WriteFile;

namespace fs = std::filesystem;

namespace {

// A change of two files of a data root: "a" (held "a0", written "a1") and "b"
// (no file before, written "b1").
struct Change {
  TempDir root{"tvq_intent"};
  std::string a = root / "etc/A.xml";
  std::string b = root / "etc/B.xml";
  std::string intent = root / "etc/AB.intent";
  std::vector<QIntentFile> files{{a, "", true, "a0", "a1"}, {b, "", false, "", "b1"}};

  Change() { fs::create_directories(root / "etc"); }

  // Puts the file at `path` (null: none).
  static void Put(const std::string& path, const char* text) {
    fs::remove_all(path);
    if (text) WriteFile(path, text);
  }

  QIntentSettle Settle() {
    return SettleIntentRecord(intent, root.path(), [&](const std::string& key, QIntentFile& file) {
      for (const std::string& path : {a, b})
        if (IntentFileKey(root.path(), path) == key) {
          file.Path = path;
          return true;
        }
      return false;
    });
  }

  std::string Record() {
    EXPECT_TRUE(WriteIntentRecord(intent, root.path(), files));
    std::string text = ReadFile(intent);
    fs::remove(intent);
    return text;
  }
};

// What a file holds: its bytes, or "-" for none.
std::string Holds(const std::string& path) { return fs::exists(path) ? ReadFile(path) : "-"; }

}  // namespace

// A record left behind is settled by its own outcome: kept when every file holds
// what the change was writing, else every file that holds it is put back, and a
// file that another writer changed since is left as that writer left it.
TEST(IntentFiles, SettledByItsOwnOutcome) {
  const struct {
    const char* name;
    const char* a;  // what the files hold when the record is settled; null: none
    const char* b;
    EIntentSettled result;
    const char* aAfter;
    const char* bAfter;
  } cases[] = {
      {"every file written", "a1", "b1", EIntentSettled::Kept, "a1", "b1"},
      {"killed before the first write", "a0", nullptr, EIntentSettled::PutBack, "a0", "-"},
      {"killed between the writes", "a1", nullptr, EIntentSettled::PutBack, "a0", "-"},
      {"only the last file written", "a0", "b1", EIntentSettled::PutBack, "a0", "-"},
      {"changed since by another writer", "hand", "b1", EIntentSettled::PutBack, "hand", "-"},
      {"made since by another writer", "a1", "other", EIntentSettled::PutBack, "a0", "other"},
      {"removed since by another writer", nullptr, "b1", EIntentSettled::PutBack, "-", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Change change;
    ASSERT_TRUE(WriteIntentRecord(change.intent, change.root.path(), change.files));
    EXPECT_TRUE(IntentRecordPending(change.intent));
    EXPECT_EQ(IntentRecordKeys(change.intent, change.root.path()),
              (std::vector<std::string>{"etc/A.xml", "etc/B.xml"}));
    Change::Put(change.a, c.a);
    Change::Put(change.b, c.b);
    const QIntentSettle settle = change.Settle();
    EXPECT_EQ(settle.Result, c.result);
    EXPECT_TRUE(settle.Settled());
    EXPECT_EQ(settle.Pid, std::to_string(getpid()));
    EXPECT_FALSE(IntentRecordPending(change.intent));
    EXPECT_EQ(Holds(change.a), c.aAfter);
    EXPECT_EQ(Holds(change.b), c.bAfter);
  }
}

// A record is written whole before it has its name, so anything else there is
// damage: one cut anywhere (emptied included), in another form, or naming a file
// its settler may not touch is never acted on and stays where it is, so that
// every settle finds it again; one whose file cannot be read stays, and stops
// its settler.
TEST(IntentFiles, CutShortDamagedAndUnreadableRecords) {
  Change change;
  const std::string whole = change.Record();
  for (size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    WriteFile(change.intent, whole.substr(0, size));
    Change::Put(change.a, "a1");
    Change::Put(change.b, nullptr);
    const QIntentSettle settle = change.Settle();
    EXPECT_EQ(settle.Result, EIntentSettled::Damaged);
    EXPECT_FALSE(settle.Settled());
    EXPECT_TRUE(IntentRecordKeys(change.intent, change.root.path()).empty());
    EXPECT_EQ(ReadFile(change.intent), whole.substr(0, size));
    EXPECT_EQ(Holds(change.a), "a1");
    EXPECT_EQ(Holds(change.b), "-");
    ASSERT_FALSE(HasFailure());
  }

  std::string stranger = whole;
  stranger.replace(stranger.find("etc/B.xml"), 9, "etc/C.xml");
  const auto sized = [&](const char* item, const char* as) {
    std::string record = whole;
    return record.replace(record.find(item), std::strlen(item), as);
  };
  std::string garbage = whole;
  for (size_t i = 0; i < garbage.size(); i += 3) garbage[i] = static_cast<char>(0xA5 ^ i);
  const struct {
    const char* name;
    std::string record;
  } damaged[] = {
      {"another head", "TVQ intent 9\n" + whole.substr(13)},
      {"overwritten with garbage", garbage},
      {"its head alone left", std::string("TVQ intent 2\n") + std::string(40, '\0')},
      {"a length that is no number", "TVQ intent 2\npid x\n1\n"},
      {"an item out of place", "TVQ intent 2\npid 1\n1\nafter 2\na1\nend 0\n\n"},
      {"an item of no known kind", "TVQ intent 2\npid 1\n1\nfiel 9\netc/A.xml\n"},
      {"a cut that begins no item", "TVQ intent 2\npid 1\n1\nxyz"},
      {"a length short of its bytes", sized("after 2\na1", "after 1\na1")},
      {"a length into the next item", sized("after 2\na1", "after 3\na1")},
      {"a length that runs to the end", sized("after 2\na1", "after 9\na1")},
      {"a length past the end", sized("after 2\na1", "after 99\na1")},
      {"bytes after its end", whole + "x"},
      {"a file it may not touch", stranger},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.name);
    WriteFile(change.intent, c.record);
    Change::Put(change.a, "a1");
    Change::Put(change.b, nullptr);
    for (int again = 0; again < 2; ++again) {
      const QIntentSettle settle = change.Settle();
      EXPECT_EQ(settle.Result, EIntentSettled::Damaged);
      EXPECT_FALSE(settle.Settled());
      EXPECT_NE(settle.Cause.find(change.intent), std::string::npos) << settle.Cause;
      EXPECT_EQ(ReadFile(change.intent), c.record);
      EXPECT_FALSE(fs::exists(change.intent + ".bad"));
      EXPECT_EQ(Holds(change.a), "a1");
      EXPECT_EQ(Holds(change.b), "-");
    }
    // What does not parse names no file (one naming a stranger parses).
    EXPECT_EQ(IntentRecordKeys(change.intent, change.root.path()).empty(), c.record != stranger);
  }
  // Once the user has removed it, nothing stops the files.
  fs::remove(change.intent);
  EXPECT_EQ(change.Settle().Result, EIntentSettled::None);

  // A folder in a file's place: it cannot be read, and nothing is touched.
  WriteFile(change.intent, whole);
  Change::Put(change.a, "a1");
  fs::create_directories(change.b);
  QIntentSettle settle = change.Settle();
  EXPECT_EQ(settle.Result, EIntentSettled::Failed);
  EXPECT_FALSE(settle.Settled());
  EXPECT_EQ(ReadFile(change.intent), whole);
  EXPECT_EQ(Holds(change.a), "a1");
  // Once it can be read, the record settles.
  fs::remove(change.b);
  EXPECT_EQ(change.Settle().Result, EIntentSettled::PutBack);
  EXPECT_EQ(Holds(change.a), "a0");
}

// A record is written only where none lies: one left behind is settled first.
TEST(IntentFiles, WrittenOnlyOverNoRecord) {
  Change change;
  ASSERT_TRUE(WriteIntentRecord(change.intent, change.root.path(), change.files));
  const std::string first = ReadFile(change.intent);
  EXPECT_FALSE(WriteIntentRecord(change.intent, change.root.path(), {{change.a, "", true, "x", "y"}}));
  EXPECT_EQ(ReadFile(change.intent), first);
  EXPECT_TRUE(RemoveIntentRecord(change.intent));
  EXPECT_FALSE(IntentRecordPending(change.intent));
  EXPECT_TRUE(RemoveIntentRecord(change.intent));  // none: nothing to do
  EXPECT_EQ(change.Settle().Result, EIntentSettled::None);
  EXPECT_FALSE(WriteIntentRecord(change.intent, change.root.path(), {}));
  EXPECT_FALSE(IntentRecordPending(change.intent));
}

// A file opened beneath its folder: a link that leads out is not followed, and
// the record stays.
TEST(IntentFiles, ConfinedFileIsNotReachedThroughALink) {
  Change change;
  TempDir outside("tvq_intent_out");
  WriteFile(outside / "A.xml", "a1");
  fs::create_directories(change.root / "store");
  fs::create_directory_symlink(outside.path(), change.root / "store/link");
  const std::string confined = change.root / "store/link/A.xml";
  ASSERT_TRUE(WriteIntentRecord(change.intent, change.root.path(), {{confined, "", true, "a0", "a1"}}));
  const QIntentSettle settle =
      SettleIntentRecord(change.intent, change.root.path(), [&](const std::string&, QIntentFile& file) {
        file.Path = confined;
        file.Folder = change.root / "store";
        return true;
      });
  EXPECT_EQ(settle.Result, EIntentSettled::Failed);
  EXPECT_EQ(ReadFile(outside / "A.xml"), "a1");
  EXPECT_TRUE(IntentRecordPending(change.intent));
}

TEST(IntentFiles, KeysAreRelativeToTheRootInNormalForm) {
  EXPECT_EQ(IntentFileKey("/data/root", "/data/root//etc/./Users.xml"), "etc/Users.xml");
  EXPECT_EQ(IntentFileKey("/data/root/", "/data/root/etc/Users.xml"), "etc/Users.xml");
  EXPECT_EQ(IntentFileKey("/data/root", "/elsewhere/x.prj"), "/elsewhere/x.prj");
  EXPECT_EQ(IntentFileKey("/data/root", "/data/root/../x"), "");
}
