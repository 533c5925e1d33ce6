// Nested stopwatch for trace timings. Both functions share one nesting level
// (1 to 10); each keeps its own table of start times, so a level must be stopped
// by the function that started it. Times come from the monotonic clock.
#pragma once

// mode 0: start a new level (at level 10 the level is restarted), returns 0.
// Other modes: stop the innermost level and return its elapsed milliseconds
// (truncated); -1 when no level is running or the clock cannot be read.
int QmsPerformanceTest(int mode);

// The same in microseconds (32-bit result: up to about 2147 seconds).
int QusPerformanceTest(int mode);
