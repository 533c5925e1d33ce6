// Mutexes of printer mode's two threads. Priority inheritance: a command that
// holds a lock the real-time print thread waits for runs at the print thread's
// priority until it lets go, so a lower-priority thread cannot hold up a refill.
#pragma once

#include <pthread.h>

#include <atomic>
#include <thread>

class QPiMutex
{
public:
    QPiMutex();
    ~QPiMutex();
    QPiMutex(const QPiMutex&) = delete;
    QPiMutex& operator=(const QPiMutex&) = delete;

    void lock();
    void unlock();

private:
    pthread_mutex_t M;
};

// A priority-inheritance lock that the thread holding it may take again; the
// holder can let go of every hold for a while (Release, then Reacquire).
class QPiRecursiveMutex
{
public:
    void lock();
    void unlock();
    // Lets go of every hold of the calling thread; the count to give back to Reacquire.
    int Release();
    void Reacquire(int ADepth);

private:
    QPiMutex M;
    std::atomic<std::thread::id> Owner{};
    int Depth = 0;  // holds of the owner
};

// Runs its scope with the lock let go when the calling thread holds it.
class QUnlockedScope
{
public:
    explicit QUnlockedScope(QPiRecursiveMutex& ALock) : Lock(ALock), Depth(ALock.Release()) {}
    ~QUnlockedScope() { Lock.Reacquire(Depth); }
    QUnlockedScope(const QUnlockedScope&) = delete;
    QUnlockedScope& operator=(const QUnlockedScope&) = delete;

private:
    QPiRecursiveMutex& Lock;
    int Depth;
};
