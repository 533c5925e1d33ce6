// The message library: keeps the user messages of one manager in an XML file
// ("editor.msg" or "printer.msg", root element TVQ_Messages) that the web
// gateway reads and empties.
//
// File layout: the root holds only Msg elements, one per message, with the
// attributes Type ("E", "W", "I"), ID (code name such as "E1100"), Priority
// (1 error, 2 warning, 3 information), Time (seconds since 1970), Text, UID
// (unique within the file), then ObjectID for a message about one label object.
//
// A post keeps at most MaxMessages messages: the oldest are dropped, with a
// log line.
//
// The gateway may truncate the file to zero bytes at any time, so every
// operation reads the file anew; a missing, empty or unreadable file holds no
// messages. Every change is written whole and atomically. A link in the file's
// place is never followed: it reads as no messages, every change fails, and the
// console says so.
#pragma once

#include "MsgInterface.h"

#include <cstddef>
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

private:
    struct Message
    {
        std::vector<std::pair<std::string, std::string>> attrs;  // in file order
        int uid = 0;
        std::string Get(const std::string& name) const;
        void Set(const std::string& name, const std::string& value);
    };

    std::vector<Message> Load() const;
    bool Save(const std::vector<Message>& messages) const;
    int Post(int code, const int* object, const std::string& text);
    int RemoveWhere(int uid);
    int RemoveType(char type);
    int SetAttribute(int uid, const std::string& name, int value);

    std::string path_;
    int lastUid_ = 0;  // never reused while the object lives, even after the file is emptied
};

extern "C" {
QMsgClass* create_object(std::string path);
void destroy_object(QMsgClass* object);
}
