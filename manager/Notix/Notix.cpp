/*
 * Keeps coded messages as Msg elements under one root element in an XML file, so callers can post,
 * remove and re-attribute them. Each request becomes a Change that Apply runs under a lock file.
 * When another process holds the lock, the change is queued in waiting_ and later written in
 * arrival order by PostWaiting, by a later Apply, or by the destructor. A post appends one element
 * in place before the closing tag when the file still has the device, inode and size that known_
 * recorded after the last write here; otherwise it reads, parses and rewrites the whole file,
 * cutting the oldest messages once MaxMessages is reached. Plain C entry points create and destroy
 * objects and set the lock root, lock wait and note sink those objects use.
 */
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

#include <algorithm>
#include <memory>

#include "LockFiles.h"

namespace
{

// Name of the root element. OpenTag and CloseTag are built from it, and Append and the full-file
// cut match the file's text against them byte for byte.
const char* const RootName = "TVQ_Messages";
const char* const MsgName = "Msg";
const char* const Version = "Notix 1.0";

// Deleter that lets DocPtr free a libxml2 document on every return path, including the early
// returns in Document and Parse.
struct DocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Whole contents of a descriptor from its start; false on a read error.
bool ReadFd(int fd, std::string& data)
{
    // The output is cleared first, so a failed read never leaves stale text behind.
    data.clear();
    char buffer[8192];
    for (off_t at = 0;;)
    {
        // pread reads from an explicit offset starting at 0, so the whole file is read however far
        // earlier reads on the same descriptor moved its own offset.
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        // A read interrupted by a signal is retried at the same offset.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        data.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

// Writes all of data at the offset.
bool WriteAllAt(int fd, const std::string& data, off_t at)
{
    for (std::size_t done = 0; done < data.size();)
    {
        // pwrite writes at an explicit offset and may write only part of the data, so the loop
        // continues from where the last call stopped.
        const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure, so the loop cannot spin forever.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Whole file as text (the caller holds its lock); empty when it is missing,
// unreadable or not a regular file. A link is never followed (errno ELOOP then).
std::string ReadWhole(const std::string& path)
{
    // O_NONBLOCK keeps an open of a FIFO at the name from hanging; the fstat check below then
    // rejects anything that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::string data;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ReadFd(fd, data))
        data.clear();
    ::close(fd);
    return data;
}

// These exact strings, including the trailing newline, mark where the message elements start and
// end in a serialised file.
const std::string OpenTag = std::string("<") + RootName + ">\n";
const std::string CloseTag = std::string("</") + RootName + ">\n";

bool EndsWithCloseTag(const std::string& text)
{
    // Needs an exact match at the end. A file whose last line is the closing tag without a
    // newline, or with trailing whitespace, does not count, and posts then rewrite that file whole
    // instead of appending.
    return text.size() >= CloseTag.size() && text.compare(text.size() - CloseTag.size(), CloseTag.size(), CloseTag) == 0;
}

// Strict decimal UID; 0 (no valid UID) for anything else.
int ParseUid(const std::string& text)
{
    if (text.empty())
        return 0;
    errno = 0;
    char* end = nullptr;
    // Rejects trailing text, values below 1 and overflow (ERANGE). For example, "42" gives 42,
    // while "42x", "0" and "-3" each give 0.
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 1 || v > INT_MAX)
        return 0;
    return static_cast<int>(v);
}

// Type letter for the numeric types of RemoveAll: 0 all (returns '*'), 1 E, 2 W, 3 I.
char TypeLetter(char type)
{
    // Any other value gives '\0', which RemoveAll and RemoveType treat as nothing to do and return
    // 0.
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
    // Any exception, not only a failed allocation, becomes the failure value.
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
    // E gives 1 and W gives 2. Every other severity letter gives 3.
    return severity == 'E' ? 1 : severity == 'W' ? 2 : 3;
}

} // namespace

// Linear search that returns the first match. A missing attribute and an empty one both give the
// empty string.
std::string QNotix::Message::Get(const std::string& name) const
{
    for (const auto& a : attrs)
        if (a.first == name)
            return a.second;
    return {};
}

// Replaces the first match in place and otherwise appends. Attributes are written in this order,
// so the order of the calls to Set decides the order of attributes in the file.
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

namespace
{

void NoteToStderr(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
}

} // namespace

// Shared by all objects. Note checks it for null, so setting it to null silences every note.
void (*QNotix::NoteSink)(const char* text) = &NoteToStderr;

// The message file opened for one change under its lock; fd -1 when it is
// missing.
class QNotix::OpenFile
{
public:
    int fd = -1;
    bool link = false;      // a link stands at the name
    bool writable = false;  // opened for writing (an append may go in place)
    struct stat st {};

    // Opens for read and write first, so Append can write in place. If that is refused with
    // EACCES, it opens read-only, so the file can still be read and replaced whole.
    explicit OpenFile(const std::string& path)
    {
        fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        writable = fd >= 0;
        if (fd < 0 && errno == EACCES)
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        // O_NOFOLLOW makes the open fail with ELOOP when the name is a link. That errno comes from
        // the last open attempt.
        if (fd < 0)
        {
            link = errno == ELOOP;
            return;
        }
        // A failed fstat zeroes st, so Regular() then reports false and the file's contents are
        // ignored.
        if (::fstat(fd, &st) != 0)
            st = {};
    }
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    bool Regular() const { return fd >= 0 && S_ISREG(st.st_mode); }
};

// libxml2 is initialised here but never cleaned up: this library may be unloaded
// while the host still uses libxml2, and the host releases it once at exit.
QNotix::QNotix(std::string path, std::string lockRoot, std::chrono::milliseconds lockWait)
    : path_(std::move(path)), lockWait_(lockWait)
{
    xmlInitParser();
    // With no root given, one is derived from the path's layout. If that gives nothing, lockDir_
    // stays empty and is only made by TakeLock if LockPlace yields a name.
    rootGiven_ = !lockRoot.empty();
    lockRoot_ = rootGiven_ ? std::move(lockRoot) : DataRootOf(path_);
    if (!lockRoot_.empty())
        lockDir_.emplace(LockFolderOf(lockRoot_));
}

// Makes the path absolute with the working directory and normalises it. A known tail is then cut
// off, so "/srv/data/tmp/editor/editor.msg" gives "/srv/data". Any other path gives empty, or is
// retried once its folder is resolved.
std::string QNotix::DataRootOf(const std::string& path)
{
    if (path.empty())
        return {};
    std::string absolute = path;
    if (path[0] != '/')
    {
        char* current = ::getcwd(nullptr, 0);
        if (!current)
            return {};
        absolute = std::string(current) + "/" + path;
        std::free(current);
    }
    std::string normal;
    if (!LockPathNormalForm(absolute, normal))
        return {};
    // The comparison is strict (greater than), so a path that is exactly a tail, with nothing
    // before it, yields no root here.
    for (const std::string tail : {"/tmp/editor/editor.msg", "/tmp/printer/printer.msg"})
        if (normal.size() > tail.size() && normal.compare(normal.size() - tail.size(), tail.size(), tail) == 0)
            return normal.substr(0, normal.size() - tail.size());
    // Reached through a link: the layout of the path it leads to.
    const std::size_t slash = normal.rfind('/');
    // Only the folder is resolved and the file name is kept, so a link at the file name itself is
    // not followed.
    char* real = slash == std::string::npos ? nullptr : ::realpath(normal.substr(0, slash).c_str(), nullptr);
    if (!real)
        return {};
    const std::string resolved = std::string(real) + normal.substr(slash);
    std::free(real);
    // The recursion stops when resolving changes nothing. A path already in its real form that has
    // no known tail gives empty.
    return resolved == normal ? std::string() : DataRootOf(resolved);
}

QNotix::~QNotix()
{
    // Last attempt to write the queued changes, waiting up to FinalWait. Any change still queued
    // afterwards is noted one by one and lost. Guard keeps the destructor from throwing.
    Guard(0, [&] {
        if (PostWaiting(FinalWait) == 0)
            return 0;
        for (const Change& change : waiting_)
            Note("(Notix) " + path_ + ": its lock stayed taken; not written: " + Describe(change));
        return 0;
    });
}

std::pair<std::string, std::string> QNotix::LockPlace() const
{
    // An empty Name means no lock can be taken, and TakeLock then fails every change.
    QLockPlace place = MessageLockPlace(lockRoot_, path_);
    if (!rootGiven_ && !place.Name.empty())
    {
        // Given no root, nothing is made for a file whose folder is missing (no
        // lock folder either).
        const std::size_t slash = path_.rfind('/');
        // The folder of path_: "msg.xml" gives ".", "/msg.xml" gives "/", and "/a/b.xml" gives
        // "/a".
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            place.Name.clear();
    }
    return {place.Folder, place.Name};
}

ELock QNotix::TakeLock(HeldLock& held, std::chrono::milliseconds wait)
{
    QLockFile& lock = held.lock;
    const auto [folder, name] = LockPlace();
    // The lock folder object is replaced when LockPlace now gives a different folder from the one
    // held.
    if (!name.empty() && (!lockDir_ || lockDir_->Path() != folder))
        lockDir_.emplace(folder);
    // A wait of zero or less becomes a single try, with no waiting.
    const ELock result = name.empty() ? ELock::Failed
                                      : lock.Take(*lockDir_, name, wait.count() > 0 ? QLockWait::For(wait)
                                                                                    : QLockWait::None());
    if (result == ELock::Failed && !lockReported_)
        Note("(Notix) " + path_ + ": its lock cannot be taken in " + folder + ": changes fail");
    // A failure is noted once; the flag clears on any result other than Failed, so a later failure
    // is noted again.
    lockReported_ = result == ELock::Failed;
    return result;
}

std::string QNotix::Describe(const Change& change)
{
    return change.kind == Change::EKind::Post
               ? "message " + change.message.Get("ID") + " \"" + change.message.Get("Text") + "\""
               : std::string("a removal");
}

void QNotix::Keep(Change change)
{
    // At the limit, the oldest queued post is dropped to make room and counted for PostWaiting's
    // summary note. Queued removals are never dropped for a new change.
    if (waiting_.size() >= WaitingLimit)
    {
        const auto post = std::find_if(waiting_.begin(), waiting_.end(),
                                       [](const Change& c) { return c.kind == Change::EKind::Post; });
        if (post == waiting_.end())
        {
            Note("(Notix) " + path_ + ": too many changes wait for its lock; not written: " + Describe(change));
            return;  // only removals wait: the newest one goes
        }
        Note("(Notix) " + path_ + ": too many changes wait for its lock; the oldest waiting one goes: " +
             Describe(*post));
        waiting_.erase(post);
        ++droppedWaiting_;
    }
    // Noted once per waiting episode; PostWaiting clears the flag once the queue is written.
    if (!waitReported_)
        Note("(Notix) " + path_ + ": its lock is taken by another process; changes wait for it");
    waitReported_ = true;
    // The arrival time lets NoteLongWaits find changes that have waited at least LongWait.
    change.since = std::chrono::steady_clock::now();
    waiting_.push_back(std::move(change));
}

void QNotix::NoteLongWaits()
{
    const auto now = std::chrono::steady_clock::now();
    // The queue is in arrival order, so the loop can stop at the first change that is younger than
    // LongWait.
    for (Change& change : waiting_)
    {
        if (now - change.since < LongWait)
            break;  // in the order they came: the rest waited less
        // Each post is noted at most once; removals and attribute changes are never noted here.
        if (change.noted || change.kind != Change::EKind::Post)
            continue;
        change.noted = true;
        Note("(Notix) " + path_ + ": its lock stayed taken for " + std::to_string(LongWait.count()) +
             " s; still waiting to be written: " + Describe(change));
    }
}

int QNotix::Apply(Change change)
{
    // Queued changes go first. A new change joins the queue if any remain, so it never overtakes
    // an earlier one.
    if (!waiting_.empty())
        PostWaiting(std::chrono::milliseconds(0));
    if (!waiting_.empty())
    {
        Keep(std::move(change));
        // A return of 0 means the change was queued. A post then has no UID yet.
        return 0;
    }
    HeldLock lock;
    switch (TakeLock(lock, lockWait_))
    {
    case ELock::Held:
        return Make(change);
    case ELock::Busy:
    case ELock::TimedOut:
        Keep(std::move(change));
        return 0;
    case ELock::Failed:
        break;
    }
    // Only ELock::Failed reaches here; the change is neither written nor queued.
    return -1;
}

std::size_t QNotix::PostWaiting(std::chrono::milliseconds wait)
{
    if (waiting_.empty())
        return 0;
    HeldLock lock;
    // If the lock is not taken, the result is the number of changes still queued.
    if (TakeLock(lock, wait) != ELock::Held)
    {
        NoteLongWaits();
        return waiting_.size();
    }
    while (!waiting_.empty())
    {
        Change change = std::move(waiting_.front());
        waiting_.pop_front();
        // Changes run in arrival order. A failed post is noted, while a failed removal or
        // attribute change is dropped without a note.
        if (Make(change) < 0 && change.kind == Change::EKind::Post)
            Note("(Notix) " + path_ + ": a waiting message could not be written: " + change.message.Get("ID"));
    }
    if (droppedWaiting_)
        Note("(Notix) " + path_ + ": " + std::to_string(droppedWaiting_) +
             " oldest waiting message(s) were dropped while its lock was taken");
    droppedWaiting_ = 0;
    if (waitReported_)
        Note("(Notix) " + path_ + ": its lock is free again; the waiting changes are written");
    waitReported_ = false;
    return 0;
}

// Returns the result of the change's own method: for a post, the new UID or -1.
int QNotix::Make(Change& change)
{
    switch (change.kind)
    {
    case Change::EKind::Post:
        return WritePost(std::move(change.message));
    case Change::EKind::Remove:
        return RemoveWhere(change.uid);
    case Change::EKind::RemoveType:
        return RemoveType(change.type);
    case Change::EKind::Attribute:
        return SetAttribute(change.uid, change.name, change.value);
    }
    return -1;
}

void QNotix::Note(const std::string& text) const
{
    if (NoteSink)
        NoteSink(text.c_str());
}

// Clears known_ so the next post reads the file anew. The link is noted once, until a successful
// Write clears the flag.
void QNotix::RefuseLink()
{
    known_.valid = false;
    if (!linkReported_)
        Note("(Notix) " + path_ + " is a link, not a message file: refused");
    linkReported_ = true;
}

std::vector<QNotix::Message> QNotix::Parse(const std::string& data) const
{
    std::vector<Message> messages;
    // xmlReadMemory takes an int size, so larger data is not parsed. An empty, unreadable or
    // malformed file gives no messages, just as a missing one does.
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
    // Only Msg elements directly under the root count; text, comments and other elements are
    // skipped.
    for (xmlNodePtr n = root->children; n; n = n->next)
    {
        if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST MsgName) != 0)
            continue;
        Message m;
        for (xmlAttrPtr a = n->properties; a; a = a->next)
        {
            xmlChar* v = xmlNodeListGetString(doc.get(), a->children, 1);
            // Attributes keep their order from the file. A missing value becomes an empty string.
            m.attrs.emplace_back(reinterpret_cast<const char*>(a->name), v ? reinterpret_cast<const char*>(v) : "");
            xmlFree(v);
        }
        // A message without a valid UID gets uid 0. RemoveWhere and SetAttribute never match it by
        // a UID of 1 or more.
        m.uid = ParseUid(m.Get("UID"));
        messages.push_back(std::move(m));
    }
    return messages;
}

std::vector<QNotix::Message> QNotix::Load() const
{
    return Parse(ReadWhole(path_));
}

namespace
{

// The document of the messages; null when one cannot be made.
DocPtr Document(const std::vector<std::pair<std::string, std::string>>* const* lists, std::size_t count)
{
    // Builds a document from pointers to attribute lists, so a whole file (Save) and a single
    // element (WritePost) come from one builder. On any failure the part already built is freed by
    // DocPtr.
    DocPtr doc(xmlNewDoc(BAD_CAST "1.0"));
    if (!doc)
        return nullptr;
    xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST RootName, nullptr);
    if (!root)
        return nullptr;
    xmlDocSetRootElement(doc.get(), root);
    for (std::size_t i = 0; i < count; ++i)
    {
        xmlNodePtr node = xmlNewChild(root, nullptr, BAD_CAST MsgName, nullptr);
        if (!node)
            return nullptr;
        for (const auto& a : *lists[i])
            if (!xmlSetProp(node, BAD_CAST a.first.c_str(), BAD_CAST a.second.c_str()))
                return nullptr;
    }
    return doc;
}

} // namespace

bool QNotix::Save(const std::vector<Message>& messages, std::string* written)
{
    // Only pointers to each message's attributes are collected; the messages themselves are not
    // copied.
    std::vector<const std::vector<std::pair<std::string, std::string>>*> lists;
    lists.reserve(messages.size());
    for (const Message& m : messages)
        lists.push_back(&m.attrs);
    DocPtr doc = Document(lists.data(), lists.size());
    std::string text;
    if (!doc || !XML_Serialise(doc.get(), text))
        return false;
    // On success, written receives the exact text, so callers can record its size in known_.
    return Write(text, written);
}

bool QNotix::Write(std::string& text, std::string* written)
{
    // A link planted at the name is refused and left there (the write below would
    // only replace it, never write through it).
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    {
        RefuseLink();
        return false;
    }
    // Cleared before writing because, whether the write succeeds or not, the file may no longer
    // match what known_ holds.
    known_.valid = false;
    if (!WriteFileAtomic(path_, text))
        return false;
    // A later link at the name will be noted again.
    linkReported_ = false;
    if (written)
        *written = std::move(text);
    return true;
}

// In file order, with 0 for messages that lack a valid UID.
std::vector<int> QNotix::UidsOf(const std::vector<Message>& messages)
{
    std::vector<int> uids;
    uids.reserve(messages.size());
    for (const Message& m : messages)
        uids.push_back(m.uid);
    return uids;
}

// Records the file only if a regular file of exactly the given size now stands at the name;
// otherwise known_ stays invalid. uids keeps file order for cutting the oldest, and used is a set
// for UID lookups.
void QNotix::Remember(std::vector<int> uids, bool appendable, off_t size)
{
    known_.valid = false;
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size)
        return;  // changed meanwhile: read anew at the next post
    known_.dev = st.st_dev;
    known_.ino = st.st_ino;
    known_.size = size;
    known_.appendable = appendable;
    known_.used = std::set<int>(uids.begin(), uids.end());
    known_.uids = std::move(uids);
    known_.valid = true;
}

// Starts past the larger of lastUid_ and the highest UID in the file. For example, lastUid_ 7 and
// used {3, 9} give 10. At INT_MAX it wraps to lastUid_ + 1 or to 1, then skips used UIDs; with
// lastUid_ 5 and used {6}, that gives 7.
int QNotix::NextUid() const
{
    int highest = lastUid_;
    if (!known_.used.empty())
        highest = std::max(highest, *known_.used.rbegin());
    // The next one up, or from the lowest after the last; the file holds at
    // most MaxMessages, so a free one is near.
    int uid = highest == INT_MAX ? 1 : highest + 1;
    if (highest == INT_MAX && lastUid_ < INT_MAX)
        uid = lastUid_ + 1;
    while (known_.used.count(uid))
        uid = uid == INT_MAX ? 1 : uid + 1;
    return uid;
}

bool QNotix::Append(OpenFile& file, const std::string& element)
{
    // Offset where the closing tag should begin. For example, a file of 1000 bytes and a 16-byte
    // tag give 984. An offset of zero or less means there is no room for any element before the
    // tag.
    const off_t at = file.st.st_size - static_cast<off_t>(CloseTag.size());
    char tail[64];
    // The last bytes are checked to still be the closing tag, so text is never written over
    // something else.
    if (at <= 0 || CloseTag.size() > sizeof tail ||
        ::pread(file.fd, tail, CloseTag.size(), at) != static_cast<ssize_t>(CloseTag.size()) ||
        CloseTag.compare(0, CloseTag.size(), tail, CloseTag.size()) != 0)
        return false;
    const std::string data = element + CloseTag;
    // The new element and a fresh closing tag replace the old tag, and fdatasync makes the data
    // durable before success is reported.
    const bool whole = WriteAllAt(file.fd, data, at) && ::fdatasync(file.fd) == 0;
    if (!whole)
    {
        // The file as it was: cut back and closed again (a reader holds no lock
        // on a half-written message).
        known_.valid = false;
        // Truncating to the old size and rewriting the tag at the same offset restore the original
        // bytes.
        if (::ftruncate(file.fd, file.st.st_size) == 0)
            WriteAllAt(file.fd, CloseTag, at);
        return false;
    }
    // Device and inode are unchanged; only the recorded size moves forward, so the next post can
    // append again.
    known_.size = at + static_cast<off_t>(data.size());
    return true;
}

int QNotix::Post(int code, const int* object, const std::string& text)
{
    const QMessageCodeInfo* info = MessageCodeFind(code);
    // An unknown code, or text the XML cannot hold, fails with -1 before any change is queued.
    if (!info || !XML_CanHold(text))
        return -1;
    Change change;
    Message& m = change.message;
    // Attributes are set in this order: Type, ID, Priority, Time, Text, then ObjectID. WritePost
    // later puts UID before ObjectID.
    m.Set("Type", std::string(1, info->severity));
    m.Set("ID", info->name);
    m.Set("Priority", std::to_string(PriorityOf(info->severity)));
    m.Set("Time", std::to_string(static_cast<long long>(std::time(nullptr))));
    // An empty text falls back to the code's own text.
    m.Set("Text", text.empty() ? std::string(info->text) : text);
    if (object)
        m.Set("ObjectID", std::to_string(*object));
    return Apply(std::move(change));
}

int QNotix::WritePost(Message m)
{
    OpenFile file(path_);
    if (file.link)
    {
        RefuseLink();
        return -1;
    }
    // True when the file has the same device, inode and size as after this object's last write, so
    // its contents are known without reading it.
    const bool same = known_.valid && file.Regular() && file.st.st_dev == known_.dev &&
                      file.st.st_ino == known_.ino && file.st.st_size == known_.size;
    std::vector<Message> messages;
    std::string data;
    bool read = false;    // data holds the file
    bool parsed = false;  // messages holds its messages
    if (!same)
    {
        // Someone else changed it (the gateway emptied it) or it is new to us.
        if (file.Regular() && !ReadFd(file.fd, data))
            data.clear();
        messages = Parse(data);
        read = parsed = true;
        // The file is appendable only if it is regular, holds at least one message, and ends
        // exactly with the closing tag.
        Remember(UidsOf(messages), file.Regular() && !messages.empty() && EndsWithCloseTag(data),
                 file.Regular() ? file.st.st_size : -1);
        // If Remember could not confirm the file, the parsed UIDs still go into used, so NextUid
        // does not reuse one. Clearing uids keeps known_ from describing a file it no longer
        // matches.
        if (!known_.valid)
        {
            known_.uids.clear();
            known_.used.clear();
            for (const Message& other : messages)
                known_.used.insert(other.uid);
        }
        // The count just read lets a drop episode end once the file has been emptied elsewhere.
        EndOfEpisode(messages.size());
    }
    const int uid = NextUid();
    // The UID goes after the attributes the post set, ObjectID last.
    std::string objectId = m.Get("ObjectID");
    std::erase_if(m.attrs, [](const auto& a) { return a.first == "ObjectID"; });
    m.Set("UID", std::to_string(uid));
    if (!objectId.empty())
        m.Set("ObjectID", objectId);
    m.uid = uid;

    // The element as the whole-file writer makes it (one line).
    std::string element;
    {
        const std::vector<std::pair<std::string, std::string>>* one = &m.attrs;
        // Serialises a one-message document and keeps the text between OpenTag and CloseTag, so
        // the appended element is formatted as Save would write it. If either tag is not found,
        // element stays empty and the post rewrites the whole file.
        DocPtr doc = Document(&one, 1);
        std::string single;
        const std::size_t from = doc && XML_Serialise(doc.get(), single) && EndsWithCloseTag(single)
                                     ? single.find(OpenTag)
                                     : std::string::npos;
        if (from != std::string::npos)
            element = single.substr(from + OpenTag.size(), single.size() - CloseTag.size() - from - OpenTag.size());
    }
    // Appending is allowed only when known_ matches the file and the file ends with the closing
    // tag.
    const bool ours = known_.valid && known_.appendable && !element.empty();

    // In place, before the closing tag.
    if (ours && file.writable && known_.uids.size() < MaxMessages && Append(file, element))
    {
        known_.uids.push_back(uid);
        known_.used.insert(uid);
        lastUid_ = uid;
        return uid;
    }

    // Full, and as written here: the oldest tenth is cut from the text (whole
    // elements: nothing to parse) and the new one goes at the end.
    if (ours && known_.uids.size() >= MaxMessages)
    {
        if (!read && (!file.Regular() || !ReadFd(file.fd, data)))
            data.clear();
        read = true;
        std::vector<std::size_t> starts;
        // Finds the start of each "<Msg " element. This is trusted only if the count equals the
        // number of UIDs recorded, which the check below confirms.
        for (std::size_t at = data.find("<Msg "); at != std::string::npos; at = data.find("<Msg ", at + 1))
            starts.push_back(at);
        // With M = MaxMessages and D = DropBatch, a file of M messages gives drop = D + 1. After
        // the new element is added, it holds M - D messages.
        const std::size_t drop = known_.uids.size() + 1 - (MaxMessages - DropBatch);
        const std::size_t end = data.size() - CloseTag.size();
        // Any mismatch here (element count, closing tag, too few elements, or an element start
        // past the tag) sends the post to the whole-file path below.
        if (starts.size() == known_.uids.size() && EndsWithCloseTag(data) && drop < starts.size() &&
            starts.back() < end)
        {
            // The text before the first element is kept, then the elements from starts[drop] up to
            // the closing tag, then the new element and a fresh tag.
            std::string text = data.substr(0, starts.front());
            text.append(data, starts[drop], end - starts[drop]);
            text += element;
            text += CloseTag;
            std::string written;
            if (!Write(text, &written))
                return -1;
            // The recorded UIDs lose the same first drop entries as the text, and the new UID is
            // added at the end.
            std::vector<int> uids(known_.uids.begin() + static_cast<std::ptrdiff_t>(drop), known_.uids.end());
            uids.push_back(uid);
            Remember(std::move(uids), true, static_cast<off_t>(written.size()));
            Dropped(drop);
            lastUid_ = uid;
            return uid;
        }
    }

    // Whole: the file is new, empty, or not as written here.
    if (!read && file.Regular() && !ReadFd(file.fd, data))
        data.clear();
    if (!parsed)
        messages = Parse(data);
    messages.push_back(std::move(m));
    // Bounded, so that a post never rewrites an ever-growing file: when it is
    // full the oldest tenth makes room, and the posts after it append again.
    const std::size_t dropped =
        messages.size() > MaxMessages ? messages.size() - (MaxMessages - DropBatch) : 0;
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(dropped));
    std::string written;
    if (!Save(messages, &written))
        return -1;
    // The new message is included, so written holds at least one element.
    Remember(UidsOf(messages), !messages.empty() && EndsWithCloseTag(written), static_cast<off_t>(written.size()));
    if (dropped)
        Dropped(dropped);
    lastUid_ = uid;
    return uid;
}

void QNotix::EndOfEpisode(std::size_t count)
{
    // Fewer than a drop leaves: the file was emptied since the episode began.
    if (!dropping_ || count >= MaxMessages - DropBatch)
        return;
    // The total dropped in the episode is noted once, and the counters are reset.
    Note("(Notix) " + path_ + ": " + std::to_string(droppedSoFar_) + " oldest message(s) were dropped while it was full");
    dropping_ = false;
    droppedSoFar_ = 0;
}

void QNotix::Dropped(std::size_t count)
{
    // Only the first cut of an episode is noted; later cuts only add to the count.
    if (!dropping_)
        Note("(Notix) " + path_ + " holds " + std::to_string(MaxMessages) +
             " messages: the oldest make room for new ones until it is emptied");
    dropping_ = true;
    droppedSoFar_ += count;
}

int QNotix::Add(int code, std::string text)
{
    // Returns the new UID, 0 if the post was queued, or -1 on failure, including any exception.
    return Guard(-1, [&] { return Post(code, nullptr, text); });
}

int QNotix::Add(int code, int object, std::string text)
{
    return Guard(-1, [&] { return Post(code, &object, text); });
}

int QNotix::Remove(int uid)
{
    return Guard(-1, [&] {
        Change change;
        change.kind = Change::EKind::Remove;
        change.uid = uid;
        return Apply(std::move(change));
    });
}

template <typename F>
int QNotix::Rewrite(F&& change)
{
    OpenFile file(path_);
    if (file.link)
    {
        RefuseLink();
        return -1;
    }
    std::string data;
    if (file.Regular() && !ReadFd(file.fd, data))
        data.clear();
    std::vector<Message> messages = Parse(data);
    // The callback returns the number of messages changed. Zero or a negative value skips the
    // write, so the file is left untouched.
    const int result = change(messages);
    if (result <= 0)
        return result;
    std::string written;
    if (!Save(messages, &written))
        return -1;
    // Recording the written file lets the next post append without reading it.
    Remember(UidsOf(messages), !messages.empty() && EndsWithCloseTag(written), static_cast<off_t>(written.size()));
    // Removals can empty the file, which ends an episode of dropping.
    EndOfEpisode(messages.size());
    return result;
}

int QNotix::RemoveWhere(int uid)
{
    return Rewrite([uid](std::vector<Message>& messages) {
        const std::size_t before = messages.size();
        // A uid below 1 removes every message. Otherwise every message with that uid is removed,
        // so duplicates go too.
        if (uid < 1)
            messages.clear();
        else
            std::erase_if(messages, [uid](const Message& m) { return m.uid == uid; });
        return static_cast<int>(before - messages.size());
    });
}

int QNotix::RemoveAll(char type)
{
    // An unknown type returns 0 at once and is never queued.
    if (TypeLetter(type) == '\0')
        return 0;
    return Guard(-1, [&] {
        Change change;
        change.kind = Change::EKind::RemoveType;
        change.type = type;
        return Apply(std::move(change));
    });
}

int QNotix::RemoveType(char type)
{
    const char letter = TypeLetter(type);
    if (letter == '\0')
        return 0;
    return Rewrite([letter](std::vector<Message>& messages) {
        const std::size_t before = messages.size();
        if (letter == '*')
            messages.clear();
        else
            std::erase_if(messages, [letter](const Message& m) { return m.Get("Type") == std::string(1, letter); });
        return static_cast<int>(before - messages.size());
    });
}

std::string QNotix::Print(int uid)
{
    return Guard(std::string(), [&] {
        // Read only while the lock is free: the text is for a log line.
        HeldLock lock;
        // A single try with no wait. A uid below 1, a busy lock or a missing message gives an
        // empty string.
        if (uid >= 1 && TakeLock(lock, std::chrono::milliseconds(0)) == ELock::Held)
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
    // UID, Type and ID cannot be changed, and any name libxml2 rejects as an XML name is refused
    // before any change is queued.
    if (uid < 1 || name.empty() || name == "UID" || name == "Type" || name == "ID" ||
        xmlValidateNameValue(BAD_CAST name.c_str()) == 0)
        return -1;
    return Guard(-1, [&] {
        Change change;
        change.kind = Change::EKind::Attribute;
        change.uid = uid;
        change.name = name;
        change.value = value;
        return Apply(std::move(change));
    });
}

int QNotix::SetAttribute(int uid, const std::string& name, int value)
{
    bool found = false;
    // Every message with that uid gets the attribute, and the file is saved only if at least one
    // was found.
    const int result = Rewrite([&](std::vector<Message>& messages) {
        for (Message& m : messages)
            if (m.uid == uid)
            {
                m.Set(name, std::to_string(value));
                found = true;
            }
        return found ? 1 : 0;
    });
    // Returns 0 only when a message was found and the file was saved. An unknown uid, or a failed
    // save, gives -1.
    return found && result == 1 ? 0 : -1;
}

namespace
{

// What set_lock_root gave, for the objects created after it.
std::string LockRoot;
// Read only when an object is created; later calls to set_lock_root do not affect existing
// objects.
std::chrono::milliseconds LockWait = DefaultLockWait;

} // namespace

extern "C" QMsgClass* create_object(std::string path)
{
    try
    {
        // The current lock root and wait are copied into the object. Any exception gives nullptr.
        return new QNotix(std::move(path), LockRoot, LockWait);
    }
    catch (...)
    {
        return nullptr;
    }
}

extern "C" void destroy_object(QMsgClass* object)
{
    // Deleting runs the destructor, which makes one last attempt to write the queued changes.
    delete object;
}

extern "C" void set_note_sink(void (*sink)(const char* text))
{
    QNotix::NoteSink = sink;
}

extern "C" void set_lock_root(const char* root, int waitMs)
{
    Guard(0, [&] {
        // A null root becomes empty, so objects created afterwards derive their root from their
        // own path.
        LockRoot = root ? root : "";
        // A zero or negative wait means a single try for the lock.
        LockWait = std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
        return 0;
    });
}

extern "C" int post_waiting(QMsgClass* object, int waitMs)
{
    // An object that is not a QNotix reports nothing waiting.
    auto* notix = dynamic_cast<QNotix*>(object);
    if (!notix)
        return 0;
    // A negative wait only reports the queue length, without trying the lock.
    if (waitMs < 0)
        return static_cast<int>(notix->Waiting());
    return static_cast<int>(
        Guard(notix->Waiting(), [&] { return notix->PostWaiting(std::chrono::milliseconds(waitMs)); }));
}
