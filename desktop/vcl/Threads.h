#pragma once
// Worker threads of the class library: created suspended, started with
// Start; Synchronize runs a method on the GUI thread and waits for it;
// WaitFor, called on the GUI thread, keeps serving Synchronize and paint
// messages while it waits, so that a worker's updates never deadlock it.

#include <windows.h>

#include <atomic>
#include <functional>

class TThread {
public:
    explicit TThread(bool createSuspended);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    // Returns the thread's exit code.
    DWORD WaitFor();
    bool Finished() const { return finished_; }
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    DWORD ThreadID() const { return id_; }

    // Runs method on the GUI thread; returns when it has run.
    void Synchronize(const std::function<void()>& method);
    // Runs every pending Synchronize call; the GUI thread's message loop
    // calls it when it is woken.
    static void CheckSynchronize();
    // The thread that owns the windows (the one that created the first TThread
    // or called SetMainThread).
    static void SetMainThread();

protected:
    virtual void Execute() = 0;

private:
    static DWORD WINAPI Entry(void* self);
    HANDLE handle_ = nullptr;
    DWORD id_ = 0;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    bool started_ = false;
    bool cancelled_ = false;
};
