#include "MsgInterface.h"

#include <dlfcn.h>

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
    explicit QLockedMsg(QMsgClass* AInner) : Inner(AInner) {}
    int Add(int code, std::string text) override
    {
        // The print thread never waits on the message file.
        if (HandOffPost(code, 0, false, text))
            return 0;
        std::lock_guard<QPiMutex> hold(Lock);
        return Inner->Add(code, std::move(text));
    }
    int Add(int code, int object, std::string text) override
    {
        if (HandOffPost(code, object, true, text))
            return 0;
        std::lock_guard<QPiMutex> hold(Lock);
        return Inner->Add(code, object, std::move(text));
    }
    int Remove(int uid) override
    {
        std::lock_guard<QPiMutex> hold(Lock);
        return Inner->Remove(uid);
    }
    int RemoveAll(char type) override
    {
        std::lock_guard<QPiMutex> hold(Lock);
        return Inner->RemoveAll(type);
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
        return Inner->InsertAtribute(uid, std::move(name), value);
    }

private:
    QMsgClass* Inner;
    QPiMutex Lock;
};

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
    dlerror();
    create_ = reinterpret_cast<create_object_t>(create);
    destroy_ = reinterpret_cast<destroy_object_t>(destroy);
    return EMsgLibResult::Ok;
}

QMsgClass* QMsgLibrary::Bind(const std::string& messageFile)
{
    if (!handle_)
        return nullptr;
    Destroy();
    object_ = create_(messageFile);
    if (!object_)
        return nullptr;
    locked_ = new QLockedMsg(object_);
    Msg = locked_;
    return locked_;
}

void QMsgLibrary::Destroy()
{
    if (!object_)
        return;
    if (Msg == locked_ || Msg == object_)
        Msg = SilentMsg();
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
}
