/*
 * Worker threads with a Synchronize that runs a function on the main thread. A worker's
 * Synchronize queues a pointer to the function and an event in g_pending, signals SyncEvent, posts
 * WM_NULL to the main thread and blocks until CheckSynchronize there runs the function and sets
 * the event. The main thread is the one that constructs the first TThread, unless SetMainThread
 * was called earlier. WaitFor on the main thread keeps serving the queue, so a worker blocked in
 * Synchronize can still finish.
 */
#include "Threads.h"

#include <deque>
#include <mutex>

namespace {

struct SyncCall {
    // Points to the caller's function, which stays alive because the caller waits on done.
    const std::function<void()>* method;
    HANDLE done;
};

std::mutex g_lock;
std::deque<SyncCall> g_pending;
DWORD g_mainThread = 0;
// Set while Synchronize calls wait; wakes WaitFor and the message loop.
HANDLE SyncEvent()
{
    // Auto-reset and created once on first use: each wake-up consumes one signal.
    static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

}  // namespace

void TThread::SetMainThread()
{
    g_mainThread = GetCurrentThreadId();
}

TThread::TThread(bool createSuspended)
{
    if (g_mainThread == 0)
        SetMainThread();
    // Always created suspended; Start resumes it at most once.
    handle_ = CreateThread(nullptr, 0, &TThread::Entry, this, CREATE_SUSPENDED, &id_);
    if (!createSuspended)
        Start();
}

TThread::~TThread()
{
    if (handle_ != nullptr) {
        // A thread never started is resumed with cancelled_ set, so Entry skips Execute and
        // WaitFor can join it.
        if (!started_) {
            // A thread never started ends without running Execute.
            cancelled_ = true;
            Start();
        }
        WaitFor();
        CloseHandle(handle_);
    }
}

void TThread::Start()
{
    if (!started_) {
        started_ = true;
        ResumeThread(handle_);
    }
}

DWORD WINAPI TThread::Entry(void* self)
{
    auto* thread = static_cast<TThread*>(self);
    try {
        if (!thread->cancelled_)
            thread->Execute();
    } catch (...) {
        // An exception ends the worker, not the program.
    }
    thread->finished_ = true;
    // Wakes the main thread's message wait.
    PostThreadMessageW(g_mainThread, WM_NULL, 0, 0);
    return 0;
}

void TThread::Synchronize(const std::function<void()>& method)
{
    // On the main thread the method runs at once, which keeps it from waiting on itself.
    if (GetCurrentThreadId() == g_mainThread) {
        method();
        return;
    }
    // Manual-reset, and signalled once by CheckSynchronize.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_pending.push_back({&method, done});
    }
    SetEvent(SyncEvent());
    PostThreadMessageW(g_mainThread, WM_NULL, 0, 0);
    WaitForSingleObject(done, INFINITE);
    CloseHandle(done);
}

void TThread::CheckSynchronize()
{
    while (true) {
        SyncCall call;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            if (g_pending.empty())
                return;
            // The call is taken out under the lock but run outside it, so workers can queue more
            // calls meanwhile.
            call = g_pending.front();
            g_pending.pop_front();
        }
        try {
            (*call.method)();
        } catch (...) {
            // The worker goes on; the method's failure stays with the GUI.
        }
        SetEvent(call.done);
    }
}

DWORD TThread::WaitFor()
{
    if (GetCurrentThreadId() == g_mainThread) {
        HANDLE handles[2] = {handle_, SyncEvent()};
        while (true) {
            CheckSynchronize();
            // Waits for the thread's end, a queued call (index 1, which loops back to
            // CheckSynchronize) or paint and sent messages (index 2). Only WM_PAINT is dispatched,
            // and other posted messages stay queued.
            const DWORD r = MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, QS_PAINT | QS_SENDMESSAGE);
            if (r == WAIT_OBJECT_0)
                break;
            if (r == WAIT_OBJECT_0 + 2) {
                MSG msg;
                while (PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE))
                    DispatchMessageW(&msg);
            }
        }
        // Runs calls still queued when the thread ended.
        CheckSynchronize();
    } else {
        // Off the main thread WaitFor just blocks and does not serve queued calls.
        WaitForSingleObject(handle_, INFINITE);
    }
    DWORD code = 0;
    // Entry always returns 0, so the exit code is 0.
    GetExitCodeThread(handle_, &code);
    return code;
}
