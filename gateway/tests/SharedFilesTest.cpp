#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "EditorPaths.h"
#include "GatewayDataRoot.h"
#include "SharedFiles.h"
#include "SocketLink.h"
#include "TempDir.h"
#include "XmlAccess.h"

namespace {

bool AddUser(xmlDocPtr, xmlNodePtr root) {
  xmlNewChild(root, nullptr, BAD_CAST "User", nullptr);
  return true;
}

TEST(EditXmlFile, CasesOfTheFileOnDisk) {
  tvqtest::GatewayDataRoot root("tvq_shared");
  tvqtest::TempDir dir;
  const std::string path = dir / "Users.xml";
  const struct {
    const char* name;
    const char* before;  // null: missing
    bool create;
    EXmlEdit result;
    const char* after;   // null: missing; "" : unchanged
  } cases[] = {
      {"missing, created", nullptr, true, EXmlEdit::Saved, "<TVQ_EditorUsers><User/></TVQ_EditorUsers>"},
      {"missing, not created", nullptr, false, EXmlEdit::Missing, nullptr},
      {"does not parse", "<TVQ_EditorUsers><User", true, EXmlEdit::Unreadable, ""},
      {"another root", "<Other/>", true, EXmlEdit::Unreadable, ""},
      {"changed", "<TVQ_EditorUsers><User/></TVQ_EditorUsers>", true, EXmlEdit::Saved,
       "<TVQ_EditorUsers><User/><User/></TVQ_EditorUsers>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    if (c.before) tvqtest::WriteFile(path, c.before);
    EXPECT_EQ(EditXmlFile(path, "TVQ_EditorUsers", c.create, AddUser), c.result);
    if (c.after == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(path));
    } else if (*c.after == '\0') {
      EXPECT_EQ(tvqtest::ReadFile(path), c.before);
    } else {
      std::string text = tvqtest::ReadFile(path);
      std::string compact;
      for (char ch : text.substr(text.find("?>") + 2))
        if (ch != '\n' && ch != ' ') compact += ch;
      EXPECT_EQ(compact, c.after);
    }
  }
  // An edit that changes nothing writes nothing.
  tvqtest::WriteFile(path, "<TVQ_EditorUsers/>");
  EXPECT_EQ(EditXmlFile(path, "TVQ_EditorUsers", true, [](xmlDocPtr, xmlNodePtr) { return false; }),
            EXmlEdit::Unchanged);
  EXPECT_EQ(tvqtest::ReadFile(path), "<TVQ_EditorUsers/>");
  struct stat st;
  ASSERT_EQ(stat(SharedLockPath(path).c_str(), &st), 0);
  // Nothing lies beside the file but the file.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "Users.xml");
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// Cycles in an open folder under a lock held for several of them: each sees the
// file as it is now, whoever wrote it last.
TEST(EditLockedXmlFile, CyclesSeeTheFileAsItIs) {
  tvqtest::GatewayDataRoot root("tvq_shared");
  tvqtest::TempDir dir;
  QEditFolder folder(dir.path());
  const std::string path = folder.PathOf("P.tmp");
  tvqtest::WriteFile(path, "<P><S w=\"1\"/></P>");
  const auto setAttribute = [](const char* name, const char* value) {
    return [=](xmlDocPtr, xmlNodePtr root) {
      xmlSetProp(XML_FindNode("S", root->children, false), BAD_CAST name, BAD_CAST value);
      return true;
    };
  };
  const auto attributes = [&] {
    std::string found;
    EXPECT_EQ(ReadXmlFile(folder, "P.tmp", "P",
                          [&](xmlNodePtr root) {
                            for (xmlAttrPtr a = XML_FindNode("S", root->children, false)->properties; a; a = a->next)
                              found += std::string(reinterpret_cast<const char*>(a->name)) + "=" +
                                       xml2string(a->parent, reinterpret_cast<const char*>(a->name), "") + " ";
                          }),
              EXmlLoad::Loaded);
    return found;
  };
  {
    const QSharedFileLock other(dir / "other.tmp");
    EXPECT_EQ(EditLockedXmlFile(other, folder, "P.tmp", "P", false, setAttribute("w", "2"), EFileKind::Work),
              EXmlEdit::NotLocked);
  }
  const QSharedFileLock lock(path);
  EXPECT_EQ(EditLockedXmlFile(lock, folder, "P.tmp", "P", false, setAttribute("w", "2"), EFileKind::Work),
            EXmlEdit::Saved);
  EXPECT_EQ(attributes(), "w=2 ");
  // Another writer (the manager) replaces the file between two cycles.
  tvqtest::WriteFile(path, "<P><S w=\"3\" h=\"9\"/></P>");
  EXPECT_EQ(EditLockedXmlFile(lock, folder, "P.tmp", "P", false, setAttribute("y", "0"), EFileKind::Work),
            EXmlEdit::Saved);
  EXPECT_EQ(attributes(), "w=3 h=9 y=0 ");
  EXPECT_EQ(EditLockedXmlFile(lock, folder, "P.tmp", "Q", false, setAttribute("y", "1"), EFileKind::Work),
            EXmlEdit::Unreadable);
  QEditFolder missing(dir / "none");
  EXPECT_EQ(ReadXmlFile(missing, "P.tmp", "P", [](xmlNodePtr) {}), EXmlLoad::Unreadable);
}

// A record as older builds' CommitFilesAsOne wrote it: "TVQ-Intent 1", then per
// file its path below the data root, the sizes before ("-": no file) and after,
// and the bytes. It is always put back.
std::string IntentText(const std::vector<std::array<std::string, 3>>& files) {
  std::string text = "TVQ-Intent 1\n";
  for (const auto& [key, before, after] : files)
    text += key + "\n" + (before == "-" ? "-" : std::to_string(before.size())) + " " + std::to_string(after.size()) +
            "\n" + (before == "-" ? "" : before) + after;
  return text + "end\n";
}

TEST(SettleIntent, PutsBackWhatAChangeCutOffLeft) {
  tvqtest::GatewayDataRoot root("tvq_intent");
  std::filesystem::create_directories(HOME_PATH + "/etc/var");
  const std::string a = HOME_PATH + "/etc/var/A.xml", b = HOME_PATH + "/etc/var/B.xml";
  const std::string intent = HOME_PATH + "/etc/var/AB.intent";
  const std::string record = IntentText({{"etc/var/A.xml", "a0", "a1"}, {"etc/var/B.xml", "-", "b1"}});
  const struct {
    const char* name;
    std::string record;
    const char* a;  // before the settle; null: missing
    const char* b;
    std::vector<std::string> files;  // the files it may touch
    const char* aAfter;
    const char* bAfter;
  } cases[] = {
      {"cut before the first write", record, "a0", nullptr, {a, b}, "a0", nullptr},
      {"cut after the first write", record, "a1", nullptr, {a, b}, "a0", nullptr},
      {"cut after the last write", record, "a1", "b1", {a, b}, "a0", nullptr},
      {"another writer changed a file since", record, "hand", "b1", {a, b}, "hand", nullptr},
      // Written in place by the builds that wrote this form, before any file: dropped.
      {"a record cut short: nothing was written yet", record.substr(0, record.size() - 6), "a1", "b1", {a, b},
       "a1", "b1"},
      {"a file it may not touch", record, "a1", "b1", {b}, "a1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [path, text] : {std::pair{a, c.a}, std::pair{b, c.b}}) {
      std::filesystem::remove(path);
      if (text) tvqtest::WriteFile(path, text);
    }
    tvqtest::WriteFile(intent, c.record);
    // What killed writes left: the new file before its swap, the old one after.
    tvqtest::WriteFile(HOME_PATH + "/etc/var/.A.xml.tvqtmp0", "a1");
    tvqtest::WriteFile(HOME_PATH + "/etc/var/.B.xml.tvqtmp0", "b1");
    tvqtest::WriteFile(HOME_PATH + "/etc/var/.C.xml.tvqtmp0", "c");
    EXPECT_TRUE(IntentRecordPending(intent));
    EXPECT_TRUE(SettleIntent(intent, c.files));
    EXPECT_FALSE(IntentRecordPending(intent));
    for (const auto& [path, text] : {std::pair{a, c.aAfter}, std::pair{b, c.bAfter}}) {
      EXPECT_EQ(std::filesystem::exists(path), text != nullptr) << path;
      if (text) {
        EXPECT_EQ(tvqtest::ReadFile(path), text);
      }
    }
    EXPECT_EQ(std::filesystem::exists(HOME_PATH + "/etc/var/.A.xml.tvqtmp0"), c.files.size() == 1);
    EXPECT_FALSE(std::filesystem::exists(HOME_PATH + "/etc/var/.B.xml.tvqtmp0"));
    EXPECT_TRUE(std::filesystem::exists(HOME_PATH + "/etc/var/.C.xml.tvqtmp0"));
    std::filesystem::remove(HOME_PATH + "/etc/var/.A.xml.tvqtmp0");
  }
  EXPECT_TRUE(SettleIntent(intent, {a, b}));  // no record: nothing to do
}

// A change of the users and groups files that a kill left: kept when both files
// hold what it was writing, else put back; a record naming another file stops
// the settle and is kept aside.
TEST(SettleIntent, ARecordIsSettledByItsOwnOutcome) {
  tvqtest::GatewayDataRoot root("tvq_intent");
  std::filesystem::create_directories(HOME_PATH + "/etc/var");
  const std::string a = HOME_PATH + "/etc/var/A.xml", b = HOME_PATH + "/etc/var/B.xml";
  const std::string intent = HOME_PATH + "/etc/var/AB.intent";
  const std::vector<QIntentFile> change{{a, "", true, "a0", "a1"}, {b, "", true, "b0", "b1"}};
  for (const auto& [bNow, aAfter, bAfter, kept] :
       {std::tuple{"b1", "a1", "b1", true}, std::tuple{"b0", "a0", "b0", false}}) {
    tvqtest::WriteFile(a, "a1");
    tvqtest::WriteFile(b, bNow);
    ASSERT_TRUE(WriteIntentRecord(intent, HOME_PATH, change));
    QIntentSettle settle;
    EXPECT_TRUE(SettleIntent(intent, {a, b}, &settle));
    EXPECT_EQ(settle.Result, kept ? EIntentSettled::Kept : EIntentSettled::PutBack);
    EXPECT_EQ(tvqtest::ReadFile(a), aAfter);
    EXPECT_EQ(tvqtest::ReadFile(b), bAfter);
    EXPECT_FALSE(IntentRecordPending(intent));
  }
  ASSERT_TRUE(WriteIntentRecord(intent, HOME_PATH, change));
  tvqtest::WriteFile(a, "a1");
  EXPECT_FALSE(SettleIntent(intent, {a}));
  EXPECT_EQ(tvqtest::ReadFile(a), "a1");
  // It may hold password hashes: removed, not kept aside; the next change goes on.
  EXPECT_FALSE(std::filesystem::exists(intent));
  EXPECT_FALSE(std::filesystem::exists(intent + ".bad"));
  EXPECT_TRUE(SettleIntent(intent, {a, b}));
  // One cut short was cut by hand, not by a kill: removed too, the files left as they are.
  ASSERT_TRUE(WriteIntentRecord(intent, HOME_PATH, change));
  std::filesystem::resize_file(intent, std::filesystem::file_size(intent) - 3);
  tvqtest::WriteFile(b, "b0");
  EXPECT_FALSE(SettleIntent(intent, {a, b}));
  EXPECT_FALSE(std::filesystem::exists(intent));
  EXPECT_EQ(tvqtest::ReadFile(a), "a1");
  EXPECT_EQ(tvqtest::ReadFile(b), "b0");
}

TEST(CommitFilesAsOne, AllOrNothing) {
  tvqtest::GatewayDataRoot root("tvq_intent");
  std::filesystem::create_directories(HOME_PATH + "/etc/var");
  std::filesystem::create_directories(HOME_PATH + "/etc/static");
  const std::string a = HOME_PATH + "/etc/static/A.xml", b = HOME_PATH + "/etc/var/B.xml";
  const std::string intent = HOME_PATH + "/etc/var/AB.intent";
  const std::string a0 = "a0", b0 = "b0";
  tvqtest::WriteFile(a, a0);
  tvqtest::WriteFile(b, b0);
  EXPECT_EQ(CommitFilesAsOne(intent, {{a, &a0, "a1"}, {b, &b0, "b1"}}), EWriteIf::Written);
  EXPECT_EQ(tvqtest::ReadFile(a), "a1");
  EXPECT_EQ(tvqtest::ReadFile(b), "b1");
  EXPECT_FALSE(IntentRecordPending(intent));
  // The second file changed by a writer that takes no lock: the first goes back.
  const std::string a1 = "a1", stale = "b1 as read";
  EXPECT_EQ(CommitFilesAsOne(intent, {{a, &a1, "a2"}, {b, &stale, "b2"}}), EWriteIf::Changed);
  EXPECT_EQ(tvqtest::ReadFile(a), "a1");
  EXPECT_EQ(tvqtest::ReadFile(b), "b1");
  EXPECT_FALSE(IntentRecordPending(intent));
  // A file that was missing goes again.
  const std::string c = HOME_PATH + "/etc/var/C.xml";
  EXPECT_EQ(CommitFilesAsOne(intent, {{c, nullptr, "c1"}, {b, &stale, "b2"}}), EWriteIf::Changed);
  EXPECT_FALSE(std::filesystem::exists(c));
  // Nothing but the files lies in their folders.
  for (const auto* folder : {"/etc/var", "/etc/static"})
    for (const auto& entry : std::filesystem::directory_iterator(HOME_PATH + folder))
      EXPECT_TRUE(entry.path() == a || entry.path() == b) << entry.path();
}

TEST(SharedLockName, OneNamePerPathInTheLocksFolder) {
  tvqtest::GatewayDataRoot root("tvq_shared");
  EXPECT_EQ(SharedLockName(EDITOR_USERS_FILE), "etc%2Fvar%2FUsers.xml.lock");
  EXPECT_EQ(SharedLockPath(EDITOR_USERS_FILE), TMP_PATH + "/locks/etc%2Fvar%2FUsers.xml.lock");
  EXPECT_EQ(SharedLockName(HOME_PATH + "//projects/./a/b.par"), "projects%2Fa%2Fb.par.lock");
  // The normal form has no leading "/" (a path relative to the data root may come as "/x").
  EXPECT_EQ(SharedLockName("/other/x%2Fy"), "other%2Fx%252Fy.lock");
  EXPECT_EQ(SharedLockName("/projects//./a/b.par"), "projects%2Fa%2Fb.par.lock");
  EXPECT_EQ(SharedLockName(HOME_PATH + "/projects/../b.par"), "");
  // Same-named files of two folders, and names that a plain "/" to "_" would join.
  const std::string names[] = {
      SharedLockName(HOME_PATH + "/projects/a/line2.par"), SharedLockName(HOME_PATH + "/projects/b/line2.par"),
      SharedLockName(HOME_PATH + "/projects/a_b"),          SharedLockName(HOME_PATH + "/projects/a/b"),
      SharedLockName(HOME_PATH + "/projects/a%2Fb"),        SharedLockName(HOME_PATH + "/x/" + std::string(300, 'n')),
      SharedLockName(HOME_PATH + "/y/" + std::string(300, 'n')),
  };
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_LE(names[i].size(), 255u) << i;
    EXPECT_EQ(names[i].find('/'), std::string::npos) << i;
    for (size_t j = i + 1; j < std::size(names); ++j) EXPECT_NE(names[i], names[j]) << i << " " << j;
  }
}

TEST(QSharedFileLock, NotHeldWhenTheLockFileCannotBeMade) {
  tvqtest::GatewayDataRoot root("tvq_shared");
  // A folder in the lock file's place: root's rights do not help here.
  std::filesystem::create_directories(SharedLockPath(EDITOR_USERS_FILE));
  EXPECT_FALSE(QSharedFileLock(EDITOR_USERS_FILE).Held());
  EXPECT_EQ(EditXmlFile(EDITOR_USERS_FILE, "TVQ_EditorUsers", true, AddUser), EXmlEdit::NotLocked);
  EXPECT_FALSE(std::filesystem::exists(EDITOR_USERS_FILE));
  EXPECT_TRUE(QSharedFileLock(EDITOR_GROUPS_FILE).Held());
}

TEST(QSharedFileLock, SecondHolderWaits) {
  tvqtest::GatewayDataRoot root("tvq_shared");
  tvqtest::TempDir dir;
  const std::string a = dir / "a.xml", b = dir / "b.xml";
  tvqtest::WriteFile(a, "<a/>");  // existing files keep their lock files
  tvqtest::WriteFile(b, "<b/>");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  if (child == 0) {
    QSharedFileLock lock({b, a});
    char c = 1;
    if (!lock.Held() || write(ready[1], &c, 1) != 1) _exit(2);
    if (read(release[0], &c, 1) != 1) _exit(3);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // While the other process holds both, neither can be taken.
  for (const std::string& f : {a, b}) {
    const int fd = open(SharedLockPath(f).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
  }
  ASSERT_EQ(write(release[1], &c, 1), 1);
  {
    QSharedFileLock lock(a);  // waits until the child is gone
    EXPECT_TRUE(lock.Held());
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat st;
  ASSERT_EQ(stat(SharedLockPath(a).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0006, 0u);
}

// Another process that holds the lock files of `files` (as the gateway takes them)
// until it is let go.
class QOtherProcessHolds {
public:
  explicit QOtherProcessHolds(const std::vector<std::string>& files) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      std::vector<std::unique_ptr<QMessageFileLock>> messages;
      std::vector<std::unique_ptr<QSharedFileLock>> shared;
      for (const std::string& f : files) {
        const bool held = f.ends_with(".msg") ? messages.emplace_back(std::make_unique<QMessageFileLock>(f))->Held()
                                              : shared.emplace_back(std::make_unique<QSharedFileLock>(f))->Held();
        if (!held) _exit(2);
      }
      char c = 1;
      if (write(ready_[1], &c, 1) != 1 || read(release_[0], &c, 1) != 1) _exit(3);
      _exit(0);
    }
    char c;
    held_ = read(ready_[0], &c, 1) == 1;
  }
  ~QOtherProcessHolds() {
    char c = 1;
    if (child_ > 0) {
      (void)!write(release_[1], &c, 1);
      waitpid(child_, nullptr, 0);
    }
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) close(fd);
  }
  bool Held() const { return held_; }

private:
  int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
  pid_t child_ = -1;
  bool held_ = false;
};

// Inside a web command every lock wait ends by the command's one deadline, the
// message files' locks too; a lock that is free is still taken past it.
TEST(QSharedFileLock, WaitsEndByTheCommandsDeadline) {
  tvqtest::GatewayDataRoot root("tvq_shared");
  const std::string users = HOME_PATH + "/etc/var/Users.xml", other = HOME_PATH + "/etc/var/other.xml";
  std::filesystem::create_directories(HOME_PATH + "/etc/var");
  std::filesystem::create_directories(TMP_PATH + "/printer");
  tvqtest::WriteFile(users, "<TVQ_EditorUsers/>");
  QOtherProcessHolds holder({users, PRINTER_MSG_FILE});
  ASSERT_TRUE(holder.Held());
  struct Deadline {
    explicit Deadline(std::chrono::steady_clock::time_point at) { SetLinkDeadline(at); }
    ~Deadline() { SetLinkDeadline(std::chrono::steady_clock::time_point::max()); }
  } deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
  EXPECT_FALSE(QSharedFileLock(users).Held());
  const QMessageFileLock message(PRINTER_MSG_FILE);
  EXPECT_EQ(message.State(), ELock::TimedOut);
  // Past the deadline: a free lock is had, a taken one is not waited for.
  EXPECT_TRUE(QSharedFileLock(other).Held());
  EXPECT_FALSE(QSharedFileLock({other, users}).Held());
  EXPECT_TRUE(QMessageFileLock(EDITOR_MSG_FILE).Held());
}

// The printer's message file is one lock whether it is reached through the data
// root's "tmp/printer" link (the gateway) or in the printer's work folder (the
// manager), and it is the lock that a poster given the file's path alone takes:
// the one beside the file.
TEST(QMessageFileLock, OneLockThroughTheLinkAndAtItsFolder) {
  tvqtest::GatewayDataRoot root("tvq_shared");
  const std::string work = root.dir / "sys/tmp/tvq/printer";
  std::filesystem::create_directories(work);
  std::filesystem::create_symlink(work, TMP_PATH + "/printer");
  const QLockPlace place = MessageLockPlace(HOME_PATH, PRINTER_MSG_FILE);
  EXPECT_EQ(place.Name, "printer.msg.lock");
  for (const QLockPlace& other : {MessageLockPlace(HOME_PATH, work + "/printer.msg"),
                                  MessageLockPlace(HOME_PATH + "/", HOME_PATH + "/tmp/printer/./printer.msg"),
                                  MessageLockPlace("", work + "/printer.msg")}) {
    EXPECT_EQ(other.Folder, place.Folder);
    EXPECT_EQ(other.Name, place.Name);
  }
  EXPECT_EQ(MessageLockPlace(HOME_PATH, EDITOR_MSG_FILE).Folder, SharedLockFolder());
  QOtherProcessHolds holder({work + "/printer.msg"});
  ASSERT_TRUE(holder.Held());
  SetLinkDeadline(std::chrono::steady_clock::now());
  EXPECT_EQ(QMessageFileLock(PRINTER_MSG_FILE).State(), ELock::TimedOut);
  SetLinkDeadline(std::chrono::steady_clock::time_point::max());
}

// A lock file stays only for a file that exists once the lock is let go, and one
// that the holder made only for a file it changed; a refused or failed change
// leaves none.
TEST(QSharedFileLock, LockFilesOfUnchangedFilesGo) {
  tvqtest::GatewayDataRoot root("tvq_shared");
  tvqtest::TempDir dir;
  const std::string kept = dir / "kept.xml", unchanged = dir / "unchanged.xml", written = dir / "written.xml",
                    missing = dir / "missing.xml";
  tvqtest::WriteFile(kept, "<k/>");
  tvqtest::WriteFile(unchanged, "<TVQ_EditorUsers/>");
  std::filesystem::create_directories(SharedLockFolder());
  tvqtest::WriteFile(SharedLockPath(kept), "");  // a lock file that was there before
  {
    QSharedFileLock lock({kept, unchanged, written, missing});
    ASSERT_TRUE(lock.Held());
    for (const std::string& f : {kept, unchanged, written, missing})
      EXPECT_TRUE(std::filesystem::exists(SharedLockPath(f)));
    tvqtest::WriteFile(written, "<w/>");
  }
  EXPECT_TRUE(std::filesystem::exists(SharedLockPath(kept)));
  EXPECT_FALSE(std::filesystem::exists(SharedLockPath(unchanged)));
  EXPECT_TRUE(std::filesystem::exists(SharedLockPath(written)));
  EXPECT_FALSE(std::filesystem::exists(SharedLockPath(missing)));
  // A change that is refused or fails writes neither the file nor a lock file.
  const auto lockFiles = [] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(SharedLockFolder())) names.push_back(e.path());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = lockFiles();
  EXPECT_EQ(EditXmlFile(missing, "TVQ_EditorUsers", false, AddUser), EXmlEdit::Missing);
  EXPECT_EQ(EditXmlFile(dir / "none/x.xml", "TVQ_EditorUsers", true, AddUser), EXmlEdit::WriteFailed);
  const auto unwritable = [](xmlDocPtr, xmlNodePtr root) {
    xmlSetProp(root, BAD_CAST "v", BAD_CAST "\x01");  // refused before it is written
    return true;
  };
  EXPECT_EQ(EditXmlFile(unchanged, "TVQ_EditorUsers", false, unwritable), EXmlEdit::WriteFailed);
  { QSharedFileLock refused(dir / "never.xml"); }
  EXPECT_EQ(lockFiles(), before);
  // A file removed under its lock takes its lock file along.
  {
    QSharedFileLock lock(kept);
    std::filesystem::remove(kept);
  }
  EXPECT_FALSE(std::filesystem::exists(SharedLockPath(kept)));
}

// Whether process `pid` waits for a flock (a "->" line of /proc/locks).
bool WaitsForLock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string owner = " " + std::to_string(pid) + " ";
  while (std::getline(locks, line))
    if (line.find("->") != std::string::npos && line.find(owner) != std::string::npos) return true;
  return false;
}

// A waiter whose lock file is removed by the holder takes the lock anew on the
// file now at that name: it never holds a lock that no one else can see.
TEST(QSharedFileLock, WaiterOnARemovedLockFileTakesTheNewOne) {
  tvqtest::GatewayDataRoot root("tvq_shared");
  tvqtest::TempDir dir;
  const std::string missing = dir / "missing.xml";
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  // Both sides are children: a forked copy of a held lock would share it.
  const pid_t holder = fork();
  if (holder == 0) {
    char c = 1;
    {
      QSharedFileLock lock(missing);
      if (!lock.Held() || write(ready[1], &c, 1) != 1) _exit(2);
      if (read(release[0], &c, 1) != 1) _exit(3);
    }
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const pid_t waiter = fork();
  if (waiter == 0) {
    int code = 2;
    {
      QSharedFileLock lock(missing);
      const int fd = open(SharedLockPath(missing).c_str(), O_RDWR);
      // The lock file at the name is the one held here.
      if (lock.Held() && fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) code = 0;
      if (fd >= 0) close(fd);
    }
    _exit(code);
  }
  // Let go only once the waiter waits (bounded by the event, not by a clock).
  for (int i = 0; i < 100000 && !WaitsForLock(waiter); ++i) usleep(1000);
  EXPECT_TRUE(WaitsForLock(waiter));
  ASSERT_EQ(write(release[1], &c, 1), 1);
  for (const pid_t pid : {holder, waiter}) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << (pid == holder ? "holder" : "waiter");
  }
  EXPECT_FALSE(std::filesystem::exists(SharedLockPath(missing)));
}

}  // namespace
