// Interface of the message library ("Notix.dll") and the global message object.
#pragma once

#include <string>

// A user message store. The manager posts codes (values of EMessageCode) with an
// empty text; the library supplies the text from its own catalogue.
class QMsgClass
{
public:
    // Posts a message; returns its UID, 0 when it waits for the file's lock (to be
    // written later), or -1 when it could not be stored.
    virtual int Add(int code, std::string text) = 0;
    // Posts a message about one label object (its ObjectID).
    virtual int Add(int code, int object, std::string text) = 0;
    // Removes the message with that UID; a UID below 1 removes every message.
    // Returns the number of messages removed, or -1 when the file could not be written.
    virtual int Remove(int uid) = 0;
    // Removes every message of a type: 0 all, 1 errors, 2 warnings, 3 information.
    // Returns the number of messages removed, or -1 when the file could not be written.
    virtual int RemoveAll(char type) = 0;
    // Text of one message; empty when there is no message with that UID.
    virtual std::string Print(int uid) = 0;
    // Version text of the library.
    virtual std::string PrintVersion() = 0;
    // Sets an integer attribute on the message with that UID; returns 0, or -1
    // when there is no such message, the name is not allowed or the write failed.
    virtual int InsertAtribute(int uid, std::string name, int value) = 0;

    virtual ~QMsgClass() = default;
};

// Exported by the library (C linkage, so that the names are exactly these).
using create_object_t = QMsgClass* (*)(std::string path);
using destroy_object_t = void (*)(QMsgClass* object);
// Optional exports of the project's own library: where the message file's lock
// lies and how long a change waits for it; making the changes that wait for it.
using set_lock_root_t = void (*)(const char* root, int waitMs);
using post_waiting_t = int (*)(QMsgClass* object, int waitMs);

// The one message object every post goes through. Until a library is bound it
// points to a built-in object that stores nothing (every call succeeds silently,
// Add returns -1 and Print returns ""), so that code and unit tests can post
// without a library.
extern QMsgClass* Msg;

// The built-in object that does nothing.
QMsgClass* SilentMsg();

enum class EMsgLibResult
{
    Ok,
    CannotOpen,     // the file cannot be loaded (missing, not absolute, not a library)
    MissingSymbol,  // create_object or destroy_object is not exported
};

// Loads the message library by absolute path and binds the global Msg.
class QMsgLibrary
{
public:
    QMsgLibrary() = default;
    ~QMsgLibrary();
    QMsgLibrary(const QMsgLibrary&) = delete;
    QMsgLibrary& operator=(const QMsgLibrary&) = delete;

    // Opens the library and looks up both exports. Unloads any library loaded before.
    EMsgLibResult Load(const std::string& absolutePath);
    // Creates the message object for the message file, its lock in the data root
    // `dataRoot`, and makes it the global Msg (behind a lock, so that printer mode's
    // two threads can post). A change never waits for the file's lock: it waits in
    // the library until PostWaitingMessages finds the lock free. Returns the new
    // Msg, or nullptr (and leaves Msg unchanged) when no library is loaded.
    QMsgClass* Bind(const std::string& messageFile, const std::string& dataRoot);
    // Destroys the bound object; Msg returns to the silent object. The library stays open.
    void Destroy();
    // Destroy, then close the library.
    void Unload();

    bool Loaded() const { return handle_ != nullptr; }
    // The loader's error text of the last failed Load.
    const std::string& Error() const { return error_; }

private:
    void* handle_ = nullptr;
    create_object_t create_ = nullptr;
    destroy_object_t destroy_ = nullptr;
    set_lock_root_t setLockRoot_ = nullptr;
    post_waiting_t postWaiting_ = nullptr;
    QMsgClass* object_ = nullptr;
    QMsgClass* locked_ = nullptr;  // object_ behind a lock: what Msg points to
    std::string error_;
};

// True while changes of the bound message object wait for the message file's lock.
bool MessagesWaiting();
// Makes them when the lock is free, waiting for it at most `waitMs` (0: not at
// all); true when none waits any more.
bool PostWaitingMessages(int waitMs = 0);
