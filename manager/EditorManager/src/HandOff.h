// Work that printer mode's print thread hands to the command loop. The print
// thread must never wait on a file: its log entries, its message posts and the
// file work of the driver events go through one queue, in order, and the
// command loop runs them between requests. Log entries and posts are bounded
// (what does not fit is counted and reported in a log line); actions are never
// dropped (the driver's event queue bounds them).
#pragma once

#include <chrono>
#include <functional>
#include <string>

class QLogSystem;

// The calling thread hands its log entries and posts on from now on.
void HandOffThisThread();
// True on a thread that hands its work on.
bool HandsOff();
// Called after each item is queued, to wake the thread that runs them
// (the command loop's self-pipe). Must be safe on any thread.
void SetHandOffWake(void (*AWake)());

// Queues one log entry of ALog; false (nothing queued) off a handing thread.
bool HandOffLog(QLogSystem& ALog, const std::string& AText);
// Queues one message post (Msg->Add); false off a handing thread.
bool HandOffPost(int ACode, int AObject, bool AHasObject, const std::string& AText);
// Queues an action for the command loop (on any thread).
void HandOffAction(std::function<void()> AAction);
// Queues an action that goes before everything else queued (the store's
// reservation, which the line waits for; it never waits behind posts).
void HandOffUrgent(std::function<void()> AAction);

// Runs everything queued, in order. A failing action is logged; the others
// still run.
void RunHandedOff();
// The command loop's form: runs what is queued, in order, until the queue is
// empty or AFor has passed (at least one item). What is left waits for the next
// call and the loop is woken again, so requests are served in between however
// slow the files are. True when the queue was emptied.
bool RunHandedOffFor(std::chrono::steady_clock::duration AFor);

// How long the command loop runs handed-on work before it serves a request.
constexpr std::chrono::milliseconds HandOffSlice{20};

// Log entries and posts that may wait at one time.
constexpr size_t HandOffCapacity = 1024;
