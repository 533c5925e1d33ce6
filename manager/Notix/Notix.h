// The message library: keeps the user messages of one manager in an XML file
// ("editor.msg" or "printer.msg", root element TVQ_Messages) that the web
// gateway reads and empties.
//
// File layout: the root holds only Msg elements, one per message, with the
// attributes Type ("E", "W", "I"), ID (code name such as "E1100"), Priority
// (1 error, 2 warning, 3 information), Time (seconds since 1970), Text, UID
// (unique within the file), then ObjectID for a message about one label object.
//
// A post appends its message in place of the closing tag, so that it costs
// the same whatever the file holds. The file keeps at most MaxMessages
// messages: a post that finds it full drops the oldest tenth at once (the file
// is then written whole), so that a flood of posts rewrites it only every
// DropBatch posts. The host's log hears of it once per episode (until the file
// is emptied).
//
// Every change holds the file's lock, the system's lock of that file
// (MessageLockPlace in LockFiles.h), which the gateway takes too when it reads or
// empties the file: for a file in the data root a lock file in its "tmp/locks/",
// named after the file's resolved path; for any other (the printer's, which the
// data root reaches through a link) "NAME.lock" beside it in its resolved folder,
// so that every process posting to it, by whichever path, with or without a data
// root, takes the same lock. The data root is the one the host gave
// (set_lock_root); given none, it is the one the path lies in
// ("ROOT/tmp/editor/editor.msg", "ROOT/tmp/printer/printer.msg"). A change that
// finds the lock taken waits for it at most the object's bound (none in the
// manager, whose command loop must not stop): then it waits in memory instead, in
// order behind the changes already waiting, and is made by the next change that
// has the lock or by PostWaiting (the manager's loop calls it on a timer). A post
// keeps the time it was made at. The host's log hears of each post that has
// waited LongWait, once, and of each one dropped because too many wait. A
// destroyed object posts what waits, waiting for the lock a few seconds; what is
// still left then is noted in the host's log.
//
// The library remembers the file as it last wrote it (inode, size, UIDs) and reads
// it anew whenever it is not that file any more. Every change but an append is
// written whole and atomically. A link in the file's place is never followed: it
// reads as no messages, every change fails, and the log says so once.
//
// UIDs go on from the highest one posted or found; after 2147483647 they start
// again at the lowest one the file does not hold.
#pragma once

#include "LockFiles.h"
#include "MsgInterface.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QNotix final : public QMsgClass
{
public:
    // `lockRoot`: the data root whose "tmp/locks/" holds the file's lock when the
    // file lies in it (empty: the one the path lies in, else none); any other
    // file's lock lies beside it;
    // `lockWait`: how long a change waits for it.
    QNotix(std::string path, std::string lockRoot, std::chrono::milliseconds lockWait);

    // The data root that a message file's path lies in by the layout of a data
    // root ("ROOT/tmp/editor/editor.msg" or "ROOT/tmp/printer/printer.msg", a
    // relative path taken from the current folder), or the path its folder leads
    // to through links; empty when it lies in none.
    static std::string DataRootOf(const std::string& path);
    ~QNotix() override;
    QNotix(const QNotix&) = delete;
    QNotix& operator=(const QNotix&) = delete;

    int Add(int code, std::string text) override;
    int Add(int code, int object, std::string text) override;
    int Remove(int uid) override;
    int RemoveAll(char type) override;
    std::string Print(int uid) override;
    std::string PrintVersion() override;
    int InsertAtribute(int uid, std::string name, int value) override;

    const std::string& Path() const { return path_; }

    // Makes the changes that wait for the lock, waiting for it at most `wait`;
    // the number still waiting.
    std::size_t PostWaiting(std::chrono::milliseconds wait);
    std::size_t Waiting() const { return waiting_.size(); }

    // Changes that may wait at one time; past it the oldest waiting post goes (the
    // file would drop it anyway), counted in the log.
    static constexpr std::size_t WaitingLimit = 1000;
    // How long a destroyed object waits for the lock to post what waits.
    static constexpr std::chrono::milliseconds FinalWait{3000};
    // A post that has waited this long for the lock is noted in the host's log.
    static constexpr std::chrono::seconds LongWait{20};

    static constexpr std::size_t MaxMessages = 1000;
    static constexpr std::size_t DropBatch = MaxMessages / 10;

    // Where notes for the host's log go (one line each, no newline): the standard
    // error until the host sets its own; null: nowhere.
    static void (*NoteSink)(const char* text);

private:
    struct Message
    {
        std::vector<std::pair<std::string, std::string>> attrs;  // in file order
        int uid = 0;
        std::string Get(const std::string& name) const;
        void Set(const std::string& name, const std::string& value);
    };

    // The file as this object last wrote it; valid only while the file at the
    // path is that inode at that size.
    struct Known
    {
        bool valid = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        bool appendable = false;  // ends with the closing tag as written here
        std::vector<int> uids;    // in file order
        std::set<int> used;
    };
    // A change that waits for the file's lock.
    struct Change
    {
        enum class EKind { Post, Remove, RemoveType, Attribute } kind = EKind::Post;
        Message message;  // Post: the message without its UID
        int uid = 0;      // Remove, Attribute
        char type = 0;    // RemoveType
        std::string name; // Attribute
        int value = 0;    // Attribute
        std::chrono::steady_clock::time_point since{};  // when it began to wait
        bool noted = false;  // the log heard that it waits long
    };
    class OpenFile;

    // The file's lock while held; its lock file goes as it is let go, so that a
    // post leaves nothing new in "tmp/locks/".
    struct HeldLock
    {
        QLockFile lock;
        ~HeldLock() { lock.Release(true); }
    };
    // Takes the file's lock, waiting at most `wait` (zero: not at all).
    ELock TakeLock(HeldLock& held, std::chrono::milliseconds wait);
    // The folder and name of the file's lock file now (empty name: none can be had).
    std::pair<std::string, std::string> LockPlace() const;
    // Makes the change now when the lock is had (the ones waiting first), else
    // keeps it waiting: its result, 0 when it waits.
    int Apply(Change change);
    // Makes one change under the held lock.
    int Make(Change& change);
    void Keep(Change change);
    // Notes the posts that have waited LongWait, once each.
    void NoteLongWaits();
    static std::string Describe(const Change& change);

    std::vector<Message> Load() const;
    std::vector<Message> Parse(const std::string& data) const;
    bool Save(const std::vector<Message>& messages, std::string* written = nullptr);
    // Writes the text whole over the file (never through a link); `written` takes it.
    bool Write(std::string& text, std::string* written);
    static std::vector<int> UidsOf(const std::vector<Message>& messages);
    // Counts messages dropped from a full file; the first of an episode is noted.
    void Dropped(std::size_t count);
    // Ends an episode of drops when the file holds fewer than a drop leaves.
    void EndOfEpisode(std::size_t count);
    bool Append(OpenFile& file, const std::string& element);
    void Remember(std::vector<int> uids, bool appendable, off_t size);
    int NextUid() const;
    int Post(int code, const int* object, const std::string& text);
    // Writes the message (given its UID here) into the locked file.
    int WritePost(Message m);
    // Reads the locked file and writes what AChange made of its messages;
    // AChange returns 0 or less to leave the file as it is.
    template <typename F> int Rewrite(F&& change);
    int RemoveWhere(int uid);
    int RemoveType(char type);
    int SetAttribute(int uid, const std::string& name, int value);
    void Note(const std::string& text) const;
    void RefuseLink();

    std::string path_;
    int lastUid_ = 0;  // never reused while the object lives, even after the file is emptied
    Known known_;
    bool dropping_ = false;      // an episode of full-file drops is on
    std::size_t droppedSoFar_ = 0;
    bool linkReported_ = false;  // the log heard that a link stands in the file's place
    std::string lockRoot_;  // empty: none known, the lock lies beside the file
    bool rootGiven_ = false;  // by the host (else found from the path, or none)
    std::chrono::milliseconds lockWait_;
    std::optional<QLockDir> lockDir_;  // the folder of the lock file last taken
    std::deque<Change> waiting_;
    bool waitReported_ = false;  // the log heard that changes wait for the lock
    bool lockReported_ = false;  // the log heard that the lock cannot be taken
    std::size_t droppedWaiting_ = 0;
};

extern "C" {
QMsgClass* create_object(std::string path);
void destroy_object(QMsgClass* object);
// Optional: the host's log for the library's notes (see QNotix::NoteSink).
void set_note_sink(void (*sink)(const char* text));
// Optional: for the objects created from now on, the data root whose "tmp/locks/"
// holds the message file's lock, and how long a change waits for it (milliseconds;
// 0: never) before it waits in memory. Without it (or with an empty root): the
// data root the file's path lies in, else the lock beside the file; DefaultLockWait.
void set_lock_root(const char* root, int waitMs);
// Optional: makes what waits for the lock, waiting for it at most `waitMs` (below 0:
// not trying, only counting); the number of changes still waiting.
int post_waiting(QMsgClass* object, int waitMs);
}

// How long a change waits for the message file's lock by default (a tool posting).
constexpr std::chrono::milliseconds DefaultLockWait{10000};
