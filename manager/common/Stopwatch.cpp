#include "Stopwatch.h"

#include <time.h>

#include <cstdint>

namespace {

constexpr int kLevels = 10;

struct TimeVal {
  long long sec = 0;
  long long usec = 0;
};

struct Slot {
  TimeVal start;
  TimeVal stop;
  bool started = false;
};

int PTIndex_ = 0;  // shared nesting level of both stopwatches

bool Now(TimeVal& tv) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  tv.sec = ts.tv_sec;
  tv.usec = ts.tv_nsec / 1000;
  return true;
}

// Starts a level (mode 0) or stops the innermost one; false when a stop finds no
// running level or the clock cannot be read. `us` is the elapsed time of a stop.
bool PerformanceTest(Slot (&TimeValTab)[kLevels + 1], int mode, int& us) {
  us = 0;
  if (mode == 0) {
    if (PTIndex_ < kLevels) ++PTIndex_;
    Slot& s = TimeValTab[PTIndex_];
    s.started = Now(s.start);
    return true;
  }
  const int i = PTIndex_;
  if (i > 0) --PTIndex_;
  Slot& s = TimeValTab[i];
  if (i == 0 || !s.started) return false;
  s.started = false;
  if (!Now(s.stop)) return false;
  const long long elapsed = (s.stop.sec - s.start.sec) * 1000000LL + (s.stop.usec - s.start.usec);
  us = static_cast<int32_t>(static_cast<uint32_t>(elapsed));  // 32-bit like the trace format
  return true;
}

Slot msTab[kLevels + 1];
Slot usTab[kLevels + 1];

}  // namespace

int QmsPerformanceTest(int mode) {
  int us;
  return PerformanceTest(msTab, mode, us) ? us / 1000 : -1;
}

int QusPerformanceTest(int mode) {
  int us;
  return PerformanceTest(usTab, mode, us) ? us : -1;
}
