#include "MsgInterface.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "HandOff.h"
#include "LogSystem.h"
#include "PiMutex.h"

namespace
{

// Stands in for the library until one is bound: stores nothing, reports nothing.
class QSilentMsg final : public QMsgClass
{
public:
    int Add(int, std::string) override { return -1; }
    int Add(int, int, std::string) override { return -1; }
    int Remove(int) override { return 0; }
    int RemoveAll(char) override { return 0; }
    std::string Print(int) override { return ""; }
    std::string PrintVersion() override { return ""; }
    int InsertAtribute(int, std::string, int) override { return -1; }
};

// The library's object with every call made one at a time.
class QLockedMsg final : public QMsgClass
{
public:
    QLockedMsg(QMsgClass* AInner, post_waiting_t APostWaiting) : Inner(AInner), PostWaitingOf(APostWaiting) {}
    int Add(int code, std::string text) override
    {
        // The print thread never waits on the message file.
        if (HandOffPost(code, 0, false, text))
            return 0;
        std::lock_guard<QPiMutex> hold(Lock);
        return Counted(Inner->Add(code, std::move(text)));
    }
    int Add(int code, int object, std::string text) override
    {
        if (HandOffPost(code, object, true, text))
            return 0;
        std::lock_guard<QPiMutex> hold(Lock);
        return Counted(Inner->Add(code, object, std::move(text)));
    }
    int Remove(int uid) override
    {
        std::lock_guard<QPiMutex> hold(Lock);
        return Counted(Inner->Remove(uid));
    }
    int RemoveAll(char type) override
    {
        std::lock_guard<QPiMutex> hold(Lock);
        return Counted(Inner->RemoveAll(type));
    }
    std::string Print(int uid) override
    {
        std::lock_guard<QPiMutex> hold(Lock);
        return Inner->Print(uid);
    }
    std::string PrintVersion() override
    {
        std::lock_guard<QPiMutex> hold(Lock);
        return Inner->PrintVersion();
    }
    int InsertAtribute(int uid, std::string name, int value) override
    {
        std::lock_guard<QPiMutex> hold(Lock);
        return Counted(Inner->InsertAtribute(uid, std::move(name), value));
    }

    bool Waiting() const { return Waits.load(); }
    bool PostWaiting(int AWaitMs)
    {
        std::lock_guard<QPiMutex> hold(Lock);
        if (PostWaitingOf)
            Waits = PostWaitingOf(Inner, AWaitMs) > 0;
        return !Waits;
    }

private:
    // A change's result, after the library said whether changes wait for the lock.
    int Counted(int AResult)
    {
        if (PostWaitingOf)
            Waits = PostWaitingOf(Inner, -1) > 0;
        return AResult;
    }

    QMsgClass* Inner;
    post_waiting_t PostWaitingOf;
    QPiMutex Lock;
    std::atomic<bool> Waits{false};
};

// The bound object, for the command loop's retries.
QLockedMsg* Bound = nullptr;

std::string LastDlError(const char* fallback)
{
    const char* e = dlerror();
    return e ? e : fallback;
}

// The library's notes (a full message file, a link in its place) go to the main log.
void NoteToLog(const char* text)
{
    lcout << text << std::endl;
}

using set_note_sink_t = void (*)(void (*)(const char*));

// Constant-initialised, so Msg is valid before any dynamic initialisation runs.
constinit QSilentMsg SilentObject;

} // namespace

QMsgClass* SilentMsg()
{
    return &SilentObject;
}

constinit QMsgClass* Msg = &SilentObject;

QMsgLibrary::~QMsgLibrary()
{
    Unload();
}

EMsgLibResult QMsgLibrary::Load(const std::string& absolutePath)
{
    Unload();
    error_.clear();
    if (absolutePath.empty() || absolutePath.front() != '/')
    {
        error_ = absolutePath + ": not an absolute path";
        return EMsgLibResult::CannotOpen;
    }
    dlerror();
    void* handle = dlopen(absolutePath.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
    {
        error_ = LastDlError("cannot open library");
        return EMsgLibResult::CannotOpen;
    }
    dlerror();
    void* create = dlsym(handle, "create_object");
    std::string createError = create ? "" : LastDlError("create_object not found");
    dlerror();
    void* destroy = dlsym(handle, "destroy_object");
    std::string destroyError = destroy ? "" : LastDlError("destroy_object not found");
    if (!create || !destroy)
    {
        error_ = !create ? createError : destroyError;
        dlclose(handle);
        return EMsgLibResult::MissingSymbol;
    }
    handle_ = handle;
    // Optional: a library without it keeps its notes to itself.
    if (void* sink = dlsym(handle, "set_note_sink"))
        reinterpret_cast<set_note_sink_t>(sink)(&NoteToLog);
    // Optional: a library without them locks (and waits) as it does.
    setLockRoot_ = reinterpret_cast<set_lock_root_t>(dlsym(handle, "set_lock_root"));
    postWaiting_ = reinterpret_cast<post_waiting_t>(dlsym(handle, "post_waiting"));
    dlerror();
    create_ = reinterpret_cast<create_object_t>(create);
    destroy_ = reinterpret_cast<destroy_object_t>(destroy);
    return EMsgLibResult::Ok;
}

QMsgClass* QMsgLibrary::Bind(const std::string& messageFile, const std::string& dataRoot)
{
    if (!handle_)
        return nullptr;
    Destroy();
    if (setLockRoot_)
        setLockRoot_(dataRoot.c_str(), 0);  // the command loop never waits for it
    object_ = create_(messageFile);
    if (!object_)
        return nullptr;
    auto* locked = new QLockedMsg(object_, postWaiting_);
    locked_ = locked;
    Bound = locked;
    Msg = locked_;
    return locked_;
}

bool MessagesWaiting()
{
    return Bound && Bound->Waiting();
}

bool PostWaitingMessages(int waitMs)
{
    return !Bound || Bound->PostWaiting(waitMs);
}

void QMsgLibrary::Destroy()
{
    if (!object_)
        return;
    if (Msg == locked_ || Msg == object_)
        Msg = SilentMsg();
    if (Bound == locked_)
        Bound = nullptr;
    delete locked_;
    locked_ = nullptr;
    destroy_(object_);
    object_ = nullptr;
}

void QMsgLibrary::Unload()
{
    Destroy();
    if (handle_)
        dlclose(handle_);
    handle_ = nullptr;
    create_ = nullptr;
    destroy_ = nullptr;
    setLockRoot_ = nullptr;
    postWaiting_ = nullptr;
}
