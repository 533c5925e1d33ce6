#include "MessageCodes.h"
#include "LogSystem.h"
#include "LockFiles.h"
#include "MsgInterface.h"
#include "Process.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using tvqtest::ReadFile;
using tvqtest::TempDir;
using tvqtest::WriteFile;

namespace
{

namespace fs = std::filesystem;
using Attrs = std::map<std::string, std::string>;

// The file as the gateway reads it: root TVQ_Messages, then every element from the
// first Msg on. Fails the test when anything else than Msg elements stands there.
std::vector<Attrs> ReadMessages(const std::string& path)
{
    std::vector<Attrs> out;
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    EXPECT_NE(doc, nullptr) << "not well-formed: " << path;
    if (!doc)
        return out;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    EXPECT_TRUE(root && xmlStrcmp(root->name, BAD_CAST "TVQ_Messages") == 0);
    for (xmlNodePtr n = root ? root->children : nullptr; n; n = n->next)
    {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(n->name)), "Msg");
        Attrs a;
        for (xmlAttrPtr p = n->properties; p; p = p->next)
        {
            xmlChar* v = xmlNodeListGetString(doc, p->children, 1);
            a[reinterpret_cast<const char*>(p->name)] = v ? reinterpret_cast<const char*>(v) : "";
            xmlFree(v);
        }
        out.push_back(a);
    }
    xmlFreeDoc(doc);
    return out;
}

std::vector<std::string> Ids(const std::vector<Attrs>& messages)
{
    std::vector<std::string> ids;
    for (const Attrs& m : messages)
        ids.push_back(m.at("ID"));
    return ids;
}

// xmllint --noout accepts the file.
void ExpectXmllintAccepts(const std::string& path)
{
    int status = -1;
    const std::string err = path + ".xmllint";
    ASSERT_EQ(QExecArgv({"xmllint", "--noout", path}, 10, &status, nullptr, err.c_str()), 0);
    EXPECT_EQ(status, 0) << ReadFile(err);
    fs::remove(err);
}

class MsgLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        file = dir + "/editor.msg";
        ASSERT_EQ(lib.Load(TVQ_NOTIX_PATH), EMsgLibResult::Ok) << lib.Error();
        ASSERT_NE(lib.Bind(file, root), nullptr);
    }
    void TearDown() override
    {
        lib.Unload();
    }
    // Empties the file as the gateway does (opened for writing and closed).
    void Truncate()
    {
        std::ofstream(file, std::ios::trunc).close();
        ASSERT_EQ(fs::file_size(file), 0u);
    }

    TempDir tmp{"msglib"};
    TempDir rootTmp{"msglib-root"};  // the data root given; the file lies outside it, its lock beside it
    QMsgLibrary lib;
    std::string dir = tmp.path();
    std::string root = rootTmp.path();
    std::string file;
};

TEST_F(MsgLibrary, PostRemoveAndTruncateKeepExactlyTheExpectedMessages)
{
    const long long t0 = std::time(nullptr);
    const int u1 = Msg->Add(E1100, "");
    const int u2 = Msg->Add(E10000, 2, "");
    const int u3 = Msg->Add(W11040, "");
    const int u4 = Msg->Add(I99024, "");
    const long long t1 = std::time(nullptr);
    EXPECT_EQ((std::set<int>{u1, u2, u3, u4}.size()), 4u);
    EXPECT_GE(std::min({u1, u2, u3, u4}), 1);

    ExpectXmllintAccepts(file);
    std::vector<Attrs> m = ReadMessages(file);
    ASSERT_EQ(m.size(), 4u);
    struct Expected
    {
        int uid;
        EMessageCode code;
        const char* type;
        const char* priority;
        const char* object;  // nullptr: no ObjectID
    };
    const Expected expected[] = {
        {u1, E1100, "E", "1", nullptr},
        {u2, E10000, "E", "1", "2"},
        {u3, W11040, "W", "2", nullptr},
        {u4, I99024, "I", "3", nullptr},
    };
    for (std::size_t i = 0; i < m.size(); ++i)
    {
        SCOPED_TRACE(i);
        const Expected& e = expected[i];
        EXPECT_EQ(m[i]["Type"], e.type);
        EXPECT_EQ(m[i]["ID"], MessageCodeName(e.code));
        EXPECT_EQ(m[i]["Priority"], e.priority);
        EXPECT_EQ(m[i]["Text"], MessageCodeText(e.code));
        EXPECT_EQ(m[i]["UID"], std::to_string(e.uid));
        const long long t = std::atoll(m[i]["Time"].c_str());
        EXPECT_GE(t, t0);
        EXPECT_LE(t, t1);
        EXPECT_EQ(m[i].count("ObjectID"), e.object ? 1u : 0u);
        if (e.object)
        {
            EXPECT_EQ(m[i]["ObjectID"], e.object);
        }
    }
    EXPECT_EQ(Msg->Print(u2), MessageCodeText(E10000));

    // Remove one.
    EXPECT_EQ(Msg->Remove(u2), 1);
    EXPECT_EQ(Ids(ReadMessages(file)), (std::vector<std::string>{"E1100", "W11040", "I99024"}));
    EXPECT_EQ(Msg->Print(u2), "");
    EXPECT_EQ(Msg->Remove(u2), 0);

    // Emptied by the gateway: the old messages never come back and UIDs are not reused.
    Truncate();
    const int u5 = Msg->Add(W2000, "");
    m = ReadMessages(file);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["ID"], "W2000");
    EXPECT_EQ(m[0]["UID"], std::to_string(u5));
    EXPECT_GT(u5, std::max({u1, u2, u3, u4}));
    ExpectXmllintAccepts(file);

    // Remove a type.
    Msg->Add(E1002, "");
    Msg->Add(I99130, "");
    EXPECT_EQ(Msg->RemoveAll(2), 1);
    EXPECT_EQ(Ids(ReadMessages(file)), (std::vector<std::string>{"E1002", "I99130"}));
    ExpectXmllintAccepts(file);

    // Truncated between changes again, then a removal: nothing reappears.
    Truncate();
    EXPECT_EQ(Msg->RemoveAll(1), 0);
    EXPECT_EQ(ReadFile(file), "");
    Msg->Add(E01010, "");
    Msg->Add(W1111, "");

    // Remove all (UID below 1).
    EXPECT_EQ(Msg->Remove(-1), 2);
    EXPECT_TRUE(ReadMessages(file).empty());
    ExpectXmllintAccepts(file);
}

TEST_F(MsgLibrary, RemoveAllTakesNumericTypes)
{
    struct Case
    {
        int type;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {0, {}},
        {1, {"W3000", "I99200"}},
        {2, {"E1100", "E10000", "I99200"}},
        {3, {"E1100", "W3000", "E10000"}},
        {4, {"E1100", "W3000", "E10000", "I99200"}},
        {-1, {"E1100", "W3000", "E10000", "I99200"}},
        {'E', {"E1100", "W3000", "E10000", "I99200"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        Truncate();
        Msg->Add(E1100, "");
        Msg->Add(W3000, "");
        Msg->Add(E10000, 1, "");
        Msg->Add(I99200, "");
        EXPECT_EQ(Msg->RemoveAll(static_cast<char>(c.type)), static_cast<int>(4 - c.left.size()));
        EXPECT_EQ(Ids(ReadMessages(file)), c.left);
    }
}

TEST_F(MsgLibrary, ReservedOrUnknownCodesAreRefusedAndWriteNothing)
{
    for (int code : {24, 27, 44, -1, MessageCodeCount})
    {
        SCOPED_TRACE(code);
        EXPECT_EQ(Msg->Add(code, ""), -1);
        EXPECT_EQ(Msg->Add(code, 3, ""), -1);
    }
    // Posted texts that XML cannot carry would make the whole file unreadable.
    for (const std::string& text : {std::string("bad \x01 char"), std::string("cut \xc3"), std::string("nul\0", 4),
                                    std::string("\xed\xa0\x80 surrogate"), std::string("\xef\xbf\xbe")})
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(Msg->Add(E1100, text), -1);
    }
    EXPECT_FALSE(fs::exists(file));
    // Removing from a missing file creates none.
    EXPECT_EQ(Msg->Remove(-1), 0);
    EXPECT_EQ(Msg->RemoveAll(0), 0);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(MsgLibrary, UnreadableFilesHoldNoMessagesAndAreReplacedOnTheNextPost)
{
    const char* const contents[] = {
        "<TVQ_Messages><Msg Type=\"E\" UID=\"1\"",                 // cut short
        "<Other><Msg Type=\"E\" ID=\"E1100\" UID=\"1\"/></Other>",  // wrong root
        "not xml at all",
        "\xff\xfe<\x00",
    };
    for (const char* text : contents)
    {
        SCOPED_TRACE(text);
        WriteFile(file, text);
        EXPECT_EQ(Msg->Print(1), "");
        EXPECT_EQ(Msg->Remove(1), 0);
        const int uid = Msg->Add(E1003, "");
        EXPECT_GE(uid, 1);
        EXPECT_EQ(Ids(ReadMessages(file)), std::vector<std::string>{"E1003"});
        ExpectXmllintAccepts(file);
    }
}

TEST_F(MsgLibrary, KeepsMessagesWrittenBeforeAndContinuesTheirUids)
{
    WriteFile(file, "<?xml version=\"1.0\"?>\n<TVQ_Messages>\n"
                    "  <Msg Type=\"W\" ID=\"W3000\" Priority=\"2\" Time=\"5\" Text=\"a &amp; b\" UID=\"41\"/>\n"
                    "</TVQ_Messages>\n");
    EXPECT_EQ(Msg->Print(41), "a & b");
    EXPECT_EQ(Msg->Add(E1100, "own <text>\twith \"\xc3\xa9\""), 42);
    std::vector<Attrs> m = ReadMessages(file);
    ASSERT_EQ(m.size(), 2u);
    ExpectXmllintAccepts(file);
    EXPECT_EQ(m[0], (Attrs{{"Type", "W"}, {"ID", "W3000"}, {"Priority", "2"}, {"Time", "5"}, {"Text", "a & b"},
                           {"UID", "41"}}));
    EXPECT_EQ(m[1]["Text"], "own <text>\twith \"\xc3\xa9\"");
}

std::string FileOf(int from, int to, int extra = -1)
{
    std::string text = "<?xml version=\"1.0\"?>\n<TVQ_Messages>\n";
    for (int uid = from; uid <= to; ++uid)
        text += "  <Msg Type=\"W\" ID=\"W1111\" Priority=\"2\" Time=\"5\" Text=\"t\" UID=\"" + std::to_string(uid) +
                "\"/>\n";
    if (extra > 0)
        text += "  <Msg Type=\"W\" ID=\"W1111\" Priority=\"2\" Time=\"5\" Text=\"t\" UID=\"" +
                std::to_string(extra) + "\"/>\n";
    return text + "</TVQ_Messages>\n";
}

std::vector<int> Uids(const std::vector<Attrs>& messages)
{
    std::vector<int> uids;
    for (const Attrs& m : messages)
        uids.push_back(std::stoi(m.at("UID")));
    return uids;
}

std::vector<int> Range(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i <= to; ++i)
        out.push_back(i);
    return out;
}

// A file grown past the bound (10,000 unconfirmed messages) is cut to the
// newest 900 by the next post (a tenth of the bound makes room at once, so
// that the next 100 posts append); the UIDs go on.
TEST_F(MsgLibrary, APostKeepsAtMostAThousandMessagesDroppingTheOldest)
{
    WriteFile(file, FileOf(1, 10000));
    EXPECT_EQ(Msg->Add(E1100, ""), 10001);
    std::vector<Attrs> m = ReadMessages(file);
    ASSERT_EQ(m.size(), 900u);
    EXPECT_EQ(m.front()["UID"], "9102");
    EXPECT_EQ(m.back()["UID"], "10001");
    EXPECT_EQ(m.back()["ID"], "E1100");
    ExpectXmllintAccepts(file);
    // Up to the bound the posts append; the one past it drops the oldest tenth.
    for (int uid = 10002; uid <= 10101; ++uid)
        ASSERT_EQ(Msg->Add(W1111, ""), uid);
    EXPECT_EQ(Uids(ReadMessages(file)), Range(9102, 10101));
    EXPECT_EQ(Msg->Add(W1111, ""), 10102);
    EXPECT_EQ(Uids(ReadMessages(file)), Range(9203, 10102));
    ExpectXmllintAccepts(file);
    // Below the bound nothing is dropped.
    Truncate();
    EXPECT_EQ(Msg->Add(W1111, ""), 10103);
    EXPECT_EQ(ReadMessages(file).size(), 1u);
}

// A post appends in place: the file keeps its inode and every byte before the
// closing tag, whatever it holds; a file someone else changed (emptied, replaced,
// written by hand) is read anew first.
TEST_F(MsgLibrary, APostAppendsToTheFileItWrote)
{
    ASSERT_EQ(Msg->Add(E1100, "first"), 1);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        const std::string before = ReadFile(file);
        const ino_t inode = tvqtest::InodeOf(file);
        const int uid = Msg->Add(W1111, "next <&> \"" + std::to_string(round) + "\"");
        ASSERT_GT(uid, 0);
        const std::string after = ReadFile(file);
        EXPECT_EQ(tvqtest::InodeOf(file), inode);
        const std::string kept = before.substr(0, before.size() - std::string("</TVQ_Messages>\n").size());
        EXPECT_EQ(after.compare(0, kept.size(), kept), 0);
        std::vector<Attrs> m = ReadMessages(file);
        ASSERT_EQ(m.size(), static_cast<std::size_t>(round + 2));
        EXPECT_EQ(m.back()["Text"], "next <&> \"" + std::to_string(round) + "\"");
        EXPECT_EQ(m.back()["UID"], std::to_string(uid));
        ExpectXmllintAccepts(file);
    }
    // Emptied by the gateway, then replaced by a hand-made file of the same size.
    Truncate();
    EXPECT_EQ(Msg->Add(E1100, ""), 5);
    const std::string same = ReadFile(file);
    std::string other = same;
    other.replace(other.find("UID=\"5\""), 7, "UID=\"7\"");
    WriteFile(file + ".new", other);
    fs::rename(file + ".new", file);
    EXPECT_EQ(Msg->Add(E1100, ""), 8);
    EXPECT_EQ(Uids(ReadMessages(file)), (std::vector<int>{7, 8}));
    // A file that does not end as written here (no closing tag of its own line) is written whole.
    WriteFile(file, "<TVQ_Messages><Msg Type=\"E\" ID=\"E1100\" UID=\"20\"/></TVQ_Messages>");
    EXPECT_EQ(Msg->Add(E1100, ""), 21);
    EXPECT_EQ(Uids(ReadMessages(file)), (std::vector<int>{20, 21}));
    ExpectXmllintAccepts(file);
}

// After 2147483647 the UIDs start again at the lowest one the file does not hold:
// a post is never refused for its number.
TEST_F(MsgLibrary, UidsWrapToTheNextFreeOne)
{
    const struct
    {
        const char* what;
        std::string file;
        std::vector<int> posted;
    } cases[] = {
        {"the highest stored", FileOf(1, 1, 2147483647), {2, 3, 4}},
        {"the highest alone", FileOf(1, 0, 2147483647), {1, 2, 3}},
        {"a run held after it", FileOf(1, 3, 2147483646), {2147483647, 4, 5}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        lib.Unload();
        ASSERT_EQ(lib.Load(TVQ_NOTIX_PATH), EMsgLibResult::Ok);
        ASSERT_NE(lib.Bind(file, root), nullptr);
        WriteFile(file, c.file);
        std::vector<int> posted;
        for (std::size_t i = 0; i < c.posted.size(); ++i)
            posted.push_back(Msg->Add(E1100, ""));
        EXPECT_EQ(posted, c.posted);
        std::set<int> unique;
        for (int uid : Uids(ReadMessages(file)))
            EXPECT_TRUE(unique.insert(uid).second) << uid;
    }
}

// The host's log hears of a full file once per episode: when the first drop
// happens, and with the count when the file is found emptied.
TEST_F(MsgLibrary, AFullFileIsNotedOncePerEpisode)
{
    const std::string log = dir + "/main.log";
    lcout.LogToFile(log);
    for (int episode = 0; episode < 2; ++episode)
    {
        SCOPED_TRACE(episode);
        WriteFile(file, FileOf(1, 1000));
        for (int i = 0; i < 350; ++i)
            ASSERT_GT(Msg->Add(W1111, ""), 0);
        const std::string text = ReadFile(log);
        auto count = [&](const std::string& what) {
            std::size_t n = 0;
            for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count(file + " holds 1000 messages"), static_cast<std::size_t>(episode + 1)) << text;
        EXPECT_EQ(count("were dropped"), static_cast<std::size_t>(episode)) << text;
        Truncate();
        ASSERT_GT(Msg->Add(W1111, ""), 0);
        // Posts 1, 102, 203 and 304 each found the file full and left 900.
        EXPECT_EQ(ReadMessages(file).size(), 1u);
        EXPECT_NE(ReadFile(log).find(file + ": 404 oldest message(s) were dropped"), std::string::npos)
            << ReadFile(log);
    }
    lcout.CloseLogFile();
}

TEST_F(MsgLibrary, InsertAtributeSetsAnIntegerOnOneMessage)
{
    const int uid = Msg->Add(E1100, "");
    EXPECT_EQ(Msg->InsertAtribute(uid, "Priority", 7), 0);
    EXPECT_EQ(Msg->InsertAtribute(uid, "Seen", 1), 0);
    for (const char* name : {"UID", "Type", "ID", "", "two words", "1st"})
        EXPECT_EQ(Msg->InsertAtribute(uid, name, 1), -1) << name;
    EXPECT_EQ(Msg->InsertAtribute(uid + 1, "Seen", 1), -1);
    std::vector<Attrs> m = ReadMessages(file);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["Priority"], "7");
    EXPECT_EQ(m[0]["Seen"], "1");
    EXPECT_EQ(m[0]["UID"], std::to_string(uid));
}

TEST_F(MsgLibrary, AFolderThatCannotHoldTheFileReportsFailure)
{
    QMsgClass* other = lib.Bind(dir + "/missing/editor.msg", root);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(Msg, other);
    EXPECT_EQ(Msg->Add(E1100, ""), -1);
    EXPECT_FALSE(fs::exists(dir + "/missing"));
    EXPECT_FALSE(Msg->PrintVersion().empty());
}

// A link planted at the message file's name is never followed: nothing is read
// through it, no change is made, the link and what it names stay as they were,
// and the console says why.
TEST_F(MsgLibrary, ALinkAtTheFileIsRefused)
{
    const std::string messages = "<?xml version=\"1.0\"?>\n<TVQ_Messages><Msg Type=\"E\" ID=\"E1100\" "
                                 "Priority=\"1\" Time=\"1\" Text=\"secret\" UID=\"1\"/></TVQ_Messages>\n";
    const struct
    {
        const char* what;
        const char* content;  // nullptr: the link dangles
    } cases[] = {{"to a message file", messages.c_str()}, {"to a plain file", "canary\n"}, {"dangling", nullptr}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir other("msglib-other");
        const std::string target = other / "target";
        if (c.content)
            WriteFile(target, c.content);
        fs::remove(file);
        fs::create_symlink(target, file);

        testing::internal::CaptureStdout();
        EXPECT_EQ(Msg->Add(E1100, ""), -1);
        EXPECT_EQ(Msg->Add(E10000, 2, "text"), -1);
        EXPECT_EQ(Msg->Print(1), "");
        EXPECT_LE(Msg->Remove(1), 0);
        EXPECT_LE(Msg->RemoveAll(0), 0);
        EXPECT_EQ(Msg->InsertAtribute(1, "Seen", 1), -1);
        // The main log (here the standard output) hears of it once, not at every call.
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(console.find(file + " is a link") != std::string::npos, &c == &cases[0]) << console;
        EXPECT_EQ(console.find(file + " is a link"), console.rfind(file + " is a link")) << console;

        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(fs::read_symlink(file), target);
        if (c.content)
            EXPECT_EQ(ReadFile(target), c.content);
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary left
    }
    // Once the link is gone the library goes on as before.
    fs::remove(file);
    EXPECT_GE(Msg->Add(E1100, ""), 1);
    EXPECT_EQ(Ids(ReadMessages(file)), std::vector<std::string>{"E1100"});
}

// Another process holding the message file's lock (as the gateway does while it
// reads or empties the file): the lock file of the system's lock routine, taken
// through a descriptor of its own.
class QOtherHolder
{
public:
    QOtherHolder(const std::string& root, const std::string& file)
        : place_(MessageLockPlace(root, file)), dir_(place_.Folder)
    {
        EXPECT_EQ(lock_.Take(dir_, place_.Name, QLockWait::None()), ELock::Held);
    }
    void Release() { lock_.Release(); }

private:
    QLockPlace place_;
    QLockDir dir_;
    QLockFile lock_;
};

// While another process holds the lock, posts and removals wait in memory, in
// order, and leave the file alone; once it is free the loop's retry writes each
// of them once, a post with the time it was made at.
TEST_F(MsgLibrary, ChangesWaitForATakenLockAndAreWrittenOnceItIsFree)
{
    ASSERT_EQ(Msg->Add(E1100, ""), 1);
    const std::string before = ReadFile(file);
    QOtherHolder other(root, file);
    const long long posted = std::time(nullptr);
    EXPECT_EQ(Msg->Add(W1111, ""), 0);
    EXPECT_EQ(Msg->Add(E10000, 4, ""), 0);
    EXPECT_EQ(Msg->Remove(1), 0);
    EXPECT_EQ(Msg->Print(1), "");  // not read under another's lock
    EXPECT_TRUE(MessagesWaiting());
    EXPECT_FALSE(PostWaitingMessages(0));
    EXPECT_EQ(ReadFile(file), before);
    // Made later than the posts, by a whole second.
    while (std::time(nullptr) <= posted + 1)
        usleep(50000);
    other.Release();

    EXPECT_TRUE(PostWaitingMessages(0));
    EXPECT_FALSE(MessagesWaiting());
    const std::vector<Attrs> written = ReadMessages(file);
    ASSERT_EQ(Ids(written), (std::vector<std::string>{"W1111", "E10000"}));
    EXPECT_EQ(written[0].at("UID"), "2");
    EXPECT_EQ(written[1].at("UID"), "3");
    EXPECT_EQ(written[1].at("ObjectID"), "4");
    for (const Attrs& m : written)
        EXPECT_LE(std::stoll(m.at("Time")), posted + 1);
    // Written once: a second retry and the next post add only the post.
    EXPECT_TRUE(PostWaitingMessages(0));
    EXPECT_EQ(Msg->Add(I99024, ""), 4);
    EXPECT_EQ(Ids(ReadMessages(file)), (std::vector<std::string>{"W1111", "E10000", "I99024"}));
}

// A post made while others wait goes behind them, and takes them along once the
// lock is free; a library destroyed with posts waiting writes them when the lock
// comes free within its final wait.
TEST_F(MsgLibrary, WaitingPostsKeepTheirOrderAndAreWrittenAtTheEnd)
{
    {
        QOtherHolder other(root, file);
        EXPECT_EQ(Msg->Add(E1001, ""), 0);
    }
    EXPECT_EQ(Msg->Add(E1002, ""), 2);  // the lock is free: the waiting one goes first
    EXPECT_EQ(Ids(ReadMessages(file)), (std::vector<std::string>{"E1001", "E1002"}));

    auto other = std::make_unique<QOtherHolder>(root, file);
    EXPECT_EQ(Msg->Add(W3000, ""), 0);
    std::thread release([&] {
        usleep(300000);
        other->Release();
    });
    lib.Destroy();  // waits for the lock, a bounded time
    release.join();
    EXPECT_EQ(Ids(ReadMessages(file)), (std::vector<std::string>{"E1001", "E1002", "W3000"}));
}

// What waits for the lock is bounded: past the limit the oldest waiting post goes,
// and the log names it; the rest are written in order once the lock is free.
TEST_F(MsgLibrary, APostDroppedWhileTooManyWaitIsNamedInTheLog)
{
    const std::string log = dir + "/main.log";
    lcout.LogToFile(log);
    {
        QOtherHolder other(root, file);
        EXPECT_EQ(Msg->Add(E1001, ""), 0);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(Msg->Add(W1111, ""), 0);
        const std::string text = ReadFile(log);
        EXPECT_NE(text.find("the oldest waiting one goes: message E1001"), std::string::npos) << text;
        EXPECT_EQ(text.find("message W1111"), std::string::npos) << text;
    }
    EXPECT_TRUE(PostWaitingMessages(0));
    const std::vector<Attrs> written = ReadMessages(file);
    ASSERT_EQ(written.size(), 1000u);
    EXPECT_EQ(written.front().at("ID"), "W1111");
    EXPECT_EQ(written.back().at("UID"), "1000");
    lcout.CloseLogFile();
}

TEST(MsgLoader, ResultsForEachKindOfLibrary)
{
    const TempDir tmp("msglib");
    const std::string& dir = tmp.path();
    const std::string text = dir + "/text.dll";
    WriteFile(text, "not a library");
    struct Case
    {
        std::string path;
        EMsgLibResult result;
        const char* errorPart;
    };
    const Case cases[] = {
        {TVQ_NOTIX_PATH, EMsgLibResult::Ok, ""},
        {dir + "/absent.dll", EMsgLibResult::CannotOpen, "absent.dll"},
        {text, EMsgLibResult::CannotOpen, "text.dll"},
        {"Notix.dll", EMsgLibResult::CannotOpen, "absolute"},
        {"", EMsgLibResult::CannotOpen, "absolute"},
        {TVQ_MSGLIB_NO_DESTROY_PATH, EMsgLibResult::MissingSymbol, "destroy_object"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        QMsgLibrary lib;
        EXPECT_EQ(lib.Load(c.path), c.result);
        EXPECT_EQ(lib.Loaded(), c.result == EMsgLibResult::Ok);
        EXPECT_NE(lib.Error().find(c.errorPart), std::string::npos) << lib.Error();
        if (c.result != EMsgLibResult::Ok)
        {
            EXPECT_EQ(lib.Bind(dir + "/editor.msg", dir), nullptr);
        }
        EXPECT_EQ(Msg, SilentMsg());
    }
}

TEST(MsgLoader, MsgIsSilentUntilBoundAndAgainAfterUnload)
{
    const TempDir tmp("msglib");
    const std::string& dir = tmp.path();
    const std::string file = dir + "/editor.msg";
    ASSERT_EQ(Msg, SilentMsg());
    EXPECT_EQ(Msg->Add(E1100, ""), -1);
    EXPECT_EQ(Msg->Add(E10000, 1, ""), -1);
    EXPECT_EQ(Msg->Remove(-1), 0);
    EXPECT_EQ(Msg->Print(1), "");
    {
        QMsgLibrary lib;
        ASSERT_EQ(lib.Load(TVQ_NOTIX_PATH), EMsgLibResult::Ok);
        ASSERT_NE(lib.Bind(file, dir), nullptr);
        EXPECT_NE(Msg, SilentMsg());
        EXPECT_EQ(Msg->Add(E1100, ""), 1);
        lib.Destroy();
        EXPECT_EQ(Msg, SilentMsg());
        EXPECT_TRUE(lib.Loaded());
        ASSERT_NE(lib.Bind(file, dir), nullptr);
        EXPECT_EQ(Msg->Print(1), MessageCodeText(E1100));
    }  // the library's destructor unloads it
    EXPECT_EQ(Msg, SilentMsg());
    EXPECT_EQ(Ids(ReadMessages(file)), std::vector<std::string>{"E1100"});
}

} // namespace
