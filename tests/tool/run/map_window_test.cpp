// SPDX-License-Identifier: MIT
// The mapped run's window grows with the run, by powers of two, while every
// worker keeps at least four windows, and stops at its largest.
#include <gtest/gtest.h>

#include "tool/run/mapped_run.h"

namespace {

constexpr long long kMiB = 1024 * 1024;

TEST(MapWindow, GrowsWhileEveryWorkerKeepsFourWindows) {
  struct Case {
    long long whole;
    int workers;
    std::size_t window;
  };
  const Case cases[] = {
      {0, 1, 8 * kMiB},           {8 * kMiB, 4, 8 * kMiB},      {64 * kMiB - 16, 1, 8 * kMiB},
      {64 * kMiB, 1, 16 * kMiB},  {128 * kMiB, 1, 32 * kMiB},   {256 * kMiB - 16, 4, 8 * kMiB},
      {256 * kMiB, 4, 16 * kMiB}, {512 * kMiB, 4, 32 * kMiB},   {1024 * kMiB, 4, 32 * kMiB},
      {2147483632, 1, 32 * kMiB}, {1024 * kMiB, 16, 16 * kMiB}, {1024 * kMiB, 64, 8 * kMiB},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kaltor::mapWindowBytes(c.whole, c.workers), c.window)
        << c.whole << " bytes on " << c.workers << " workers";
  }
}

}  // namespace
