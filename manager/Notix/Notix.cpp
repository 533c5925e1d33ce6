#include "Notix.h"

#include "Files.h"
#include "LogSystem.h"
#include "MessageCodes.h"
#include "XmlAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

namespace
{

const char* const RootName = "TVQ_Messages";
const char* const MsgName = "Msg";
const char* const Version = "Notix 1.0";

struct DocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Says on the console that the message file is a link and is left alone.
void RefuseLink(const std::string& path)
{
    std::fprintf(stderr, "Notix: %s is a link, not a message file: refused\n", path.c_str());
}

// Whole file as text; empty when it is missing, unreadable or not a regular
// file. A link is never followed.
std::string ReadWhole(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
    {
        if (errno == ELOOP)
            RefuseLink(path);
        return {};
    }
    std::string data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    {
        char buffer[8192];
        for (;;)
        {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            data.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return data;
}

// Strict decimal UID; 0 (no valid UID) for anything else.
int ParseUid(const std::string& text)
{
    if (text.empty())
        return 0;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 1 || v > INT_MAX)
        return 0;
    return static_cast<int>(v);
}

// Type letter for the numeric types of RemoveAll: 0 all (returns '*'), 1 E, 2 W, 3 I.
char TypeLetter(char type)
{
    switch (type)
    {
    case 0: return '*';
    case 1: return 'E';
    case 2: return 'W';
    case 3: return 'I';
    default: return '\0';
    }
}

// Runs one operation; a failure inside (out of memory) becomes the failure result,
// since posting must never end the caller.
template <typename T, typename F>
T Guard(T failure, F&& operation)
{
    try
    {
        return operation();
    }
    catch (...)
    {
        return failure;
    }
}

int PriorityOf(char severity)
{
    return severity == 'E' ? 1 : severity == 'W' ? 2 : 3;
}

} // namespace

std::string QNotix::Message::Get(const std::string& name) const
{
    for (const auto& a : attrs)
        if (a.first == name)
            return a.second;
    return {};
}

void QNotix::Message::Set(const std::string& name, const std::string& value)
{
    for (auto& a : attrs)
        if (a.first == name)
        {
            a.second = value;
            return;
        }
    attrs.emplace_back(name, value);
}

// libxml2 is initialised here but never cleaned up: this library may be unloaded
// while the host still uses libxml2, and the host releases it once at exit.
QNotix::QNotix(std::string path) : path_(std::move(path))
{
    xmlInitParser();
}

std::vector<QNotix::Message> QNotix::Load() const
{
    std::vector<Message> messages;
    const std::string data = ReadWhole(path_);
    if (data.empty() || data.size() > static_cast<std::size_t>(INT_MAX))
        return messages;
    // Safe options (no entities, no DTD, no network), and silent: a bad file is no event.
    DocPtr doc(xmlReadMemory(data.data(), static_cast<int>(data.size()), nullptr, nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc)
        return messages;
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    if (!root || xmlStrcmp(root->name, BAD_CAST RootName) != 0)
        return messages;
    for (xmlNodePtr n = root->children; n; n = n->next)
    {
        if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST MsgName) != 0)
            continue;
        Message m;
        for (xmlAttrPtr a = n->properties; a; a = a->next)
        {
            xmlChar* v = xmlNodeListGetString(doc.get(), a->children, 1);
            m.attrs.emplace_back(reinterpret_cast<const char*>(a->name), v ? reinterpret_cast<const char*>(v) : "");
            xmlFree(v);
        }
        m.uid = ParseUid(m.Get("UID"));
        messages.push_back(std::move(m));
    }
    return messages;
}

bool QNotix::Save(const std::vector<Message>& messages) const
{
    DocPtr doc(xmlNewDoc(BAD_CAST "1.0"));
    if (!doc)
        return false;
    xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST RootName, nullptr);
    if (!root)
        return false;
    xmlDocSetRootElement(doc.get(), root);
    for (const Message& m : messages)
    {
        xmlNodePtr node = xmlNewChild(root, nullptr, BAD_CAST MsgName, nullptr);
        if (!node)
            return false;
        for (const auto& a : m.attrs)
            if (!xmlSetProp(node, BAD_CAST a.first.c_str(), BAD_CAST a.second.c_str()))
                return false;
    }
    std::string text;
    if (!XML_Serialise(doc.get(), text))
        return false;
    // A link planted at the name is refused and left there (the write below would
    // only replace it, never write through it).
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    {
        RefuseLink(path_);
        return false;
    }
    return WriteFileAtomic(path_, text);
}

int QNotix::Post(int code, const int* object, const std::string& text)
{
    const QMessageCodeInfo* info = MessageCodeFind(code);
    if (!info || !XML_CanHold(text))
        return -1;
    std::vector<Message> messages = Load();
    int maxUid = lastUid_;
    for (const Message& m : messages)
        if (m.uid > maxUid)
            maxUid = m.uid;
    if (maxUid == INT_MAX)
        return -1;
    const int uid = maxUid + 1;

    Message m;
    m.Set("Type", std::string(1, info->severity));
    m.Set("ID", info->name);
    m.Set("Priority", std::to_string(PriorityOf(info->severity)));
    m.Set("Time", std::to_string(static_cast<long long>(std::time(nullptr))));
    m.Set("Text", text.empty() ? std::string(info->text) : text);
    m.Set("UID", std::to_string(uid));
    if (object)
        m.Set("ObjectID", std::to_string(*object));
    m.uid = uid;
    messages.push_back(std::move(m));
    // Bounded, so that a post never rewrites an ever-growing file: the oldest
    // messages make room.
    const std::size_t dropped = messages.size() > MaxMessages ? messages.size() - MaxMessages : 0;
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(dropped));
    if (!Save(messages))
        return -1;
    if (dropped)
        lcout << "(Notix) " << path_ << ": " << dropped << " oldest message(s) dropped, " << MaxMessages
              << " kept" << std::endl;
    lastUid_ = uid;
    return uid;
}

int QNotix::Add(int code, std::string text)
{
    return Guard(-1, [&] { return Post(code, nullptr, text); });
}

int QNotix::Add(int code, int object, std::string text)
{
    return Guard(-1, [&] { return Post(code, &object, text); });
}

int QNotix::Remove(int uid)
{
    return Guard(-1, [&] { return RemoveWhere(uid); });
}

int QNotix::RemoveWhere(int uid)
{
    std::vector<Message> messages = Load();
    const std::size_t before = messages.size();
    if (uid < 1)
        messages.clear();
    else
        std::erase_if(messages, [uid](const Message& m) { return m.uid == uid; });
    const int removed = static_cast<int>(before - messages.size());
    if (removed == 0)
        return 0;
    return Save(messages) ? removed : -1;
}

int QNotix::RemoveAll(char type)
{
    return Guard(-1, [&] { return RemoveType(type); });
}

int QNotix::RemoveType(char type)
{
    const char letter = TypeLetter(type);
    if (letter == '\0')
        return 0;
    std::vector<Message> messages = Load();
    const std::size_t before = messages.size();
    if (letter == '*')
        messages.clear();
    else
        std::erase_if(messages, [letter](const Message& m) { return m.Get("Type") == std::string(1, letter); });
    const int removed = static_cast<int>(before - messages.size());
    if (removed == 0)
        return 0;
    return Save(messages) ? removed : -1;
}

std::string QNotix::Print(int uid)
{
    return Guard(std::string(), [&] {
        if (uid >= 1)
            for (const Message& m : Load())
                if (m.uid == uid)
                    return m.Get("Text");
        return std::string();
    });
}

std::string QNotix::PrintVersion()
{
    return Version;
}

int QNotix::InsertAtribute(int uid, std::string name, int value)
{
    return Guard(-1, [&] { return SetAttribute(uid, name, value); });
}

int QNotix::SetAttribute(int uid, const std::string& name, int value)
{
    if (uid < 1 || name.empty() || name == "UID" || name == "Type" || name == "ID" ||
        xmlValidateNameValue(BAD_CAST name.c_str()) == 0)
        return -1;
    std::vector<Message> messages = Load();
    bool found = false;
    for (Message& m : messages)
        if (m.uid == uid)
        {
            m.Set(name, std::to_string(value));
            found = true;
        }
    if (!found)
        return -1;
    return Save(messages) ? 0 : -1;
}

extern "C" QMsgClass* create_object(std::string path)
{
    try
    {
        return new QNotix(std::move(path));
    }
    catch (...)
    {
        return nullptr;
    }
}

extern "C" void destroy_object(QMsgClass* object)
{
    delete object;
}
