/*
 * Checks the nested stopwatch behind QusPerformanceTest and QmsPerformanceTest. An argument of 0
 * starts a level and returns 0. An argument of 1 stops the innermost level and returns the time
 * since its start, in microseconds or whole milliseconds, or -1 when nothing can be stopped.
 * Eleven starts allow only ten timed stops. The two functions share the levels, while each times
 * only its own starts.
 */
#include "Stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(Stopwatch, NestedLevelsStopInnermostFirst) {
  ASSERT_EQ(QusPerformanceTest(0), 0);  // outer
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(QusPerformanceTest(0), 0);  // inner
  const int inner = QusPerformanceTest(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int outer = QusPerformanceTest(1);
  EXPECT_GE(inner, 0);
  EXPECT_GE(outer, 20000);
  EXPECT_GT(outer, inner);
}

TEST(Stopwatch, MillisecondsTruncate) {
  ASSERT_EQ(QmsPerformanceTest(0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  EXPECT_GE(QmsPerformanceTest(1), 15);
}

TEST(Stopwatch, ElevenStartsAndStops) {
  for (int i = 0; i < 11; ++i) ASSERT_EQ(QusPerformanceTest(0), 0);
  for (int i = 0; i < 10; ++i) EXPECT_GE(QusPerformanceTest(1), 0) << "stop " << i + 1;
  EXPECT_EQ(QusPerformanceTest(1), -1);  // no level running
  EXPECT_EQ(QmsPerformanceTest(1), -1);
}

TEST(Stopwatch, LevelBelongsToItsStarter) {
  ASSERT_EQ(QmsPerformanceTest(0), 0);
  EXPECT_EQ(QusPerformanceTest(1), -1);  // shared level, but no start in this table
  EXPECT_EQ(QmsPerformanceTest(1), -1);  // the level was left by the stop above
}

}  // namespace
