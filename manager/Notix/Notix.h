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
// The gateway reads the file under a shared flock and empties it (truncates
// it) under an exclusive one; every change here holds the exclusive lock of
// the file it read. A missing, empty or unreadable file holds no messages. The
// library remembers the file as it last wrote it (inode, size, UIDs) and reads
// it anew whenever it is not that file any more. Every change but an append is
// written whole and atomically. A link in the file's place is never followed:
// it reads as no messages, every change fails, and the log says so once.
//
// UIDs go on from the highest one posted or found; after 2147483647 they start
// again at the lowest one the file does not hold.
#pragma once

#include "MsgInterface.h"

#include <sys/types.h>

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QNotix final : public QMsgClass
{
public:
    explicit QNotix(std::string path);

    int Add(int code, std::string text) override;
    int Add(int code, int object, std::string text) override;
    int Remove(int uid) override;
    int RemoveAll(char type) override;
    std::string Print(int uid) override;
    std::string PrintVersion() override;
    int InsertAtribute(int uid, std::string name, int value) override;

    const std::string& Path() const { return path_; }

    static constexpr std::size_t MaxMessages = 1000;
    static constexpr std::size_t DropBatch = MaxMessages / 10;

    // Where notes for the host's log go (one line each, no newline); null: nowhere.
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
    class Locked;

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
    bool Append(Locked& file, const std::string& element);
    void Remember(std::vector<int> uids, bool appendable, off_t size);
    int NextUid() const;
    int Post(int code, const int* object, const std::string& text);
    // Reads the locked file and writes what AChange made of its messages;
    // AChange returns false to leave the file as it is.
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
};

extern "C" {
QMsgClass* create_object(std::string path);
void destroy_object(QMsgClass* object);
// Optional: the host's log for the library's notes (see QNotix::NoteSink).
void set_note_sink(void (*sink)(const char* text));
}
