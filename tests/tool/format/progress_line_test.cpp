// SPDX-License-Identifier: MIT
// The progress line's text.
#include "tool/format/progress_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kaltor::ProgressView;

constexpr long long kMiB = 1048576;

TEST(ProgressLine, SaysFilesBytesAndRate) {
  struct Case {
    ProgressView view;
    const char* text;
  };
  const std::vector<Case> cases = {
      // Small files: files per second.
      {{false, 0, 40, 0, 0, -1, 1.0, 0}, "0 of 40 files, 0.0 MiB, 0 files/s, 0:01"},
      {{false, 12, 40, 3 * kMiB + 104858, 0, -1, 2.5, 0},
       "12 of 40 files, 3.1 MiB, 5 files/s, 0:02"},
      {{false, 7, -1, kMiB, 0, -1, 0.5, 0}, "7 files, 1.0 MiB, 14 files/s, 0:00"},
      {{false, 1, 1, 1024, 0, -1, 0.0, 0}, "1 of 1 files, 0.0 MiB, 0 files/s, 0:00"},
      {{false, 2049, -1, 0, 0, -1, 4.5, 0}, "2049 files, 0.0 MiB, 455 files/s, 0:04"},
      // A large file in hand: its own bytes and rate, since it started.
      {{false, 3, 5, 500 * kMiB, 350 * kMiB, 1024 * kMiB, 65.0, 2.0},
       "3 of 5 files, this one 350.0 of 1024.0 MiB, 175.0 MiB/s, 1:05"},
      // One run: of all when the size is known.
      {{true, 0, -1, 350 * kMiB, 350 * kMiB, 1024 * kMiB, 2.0, 2.0},
       "350.0 of 1024.0 MiB, 175.0 MiB/s, 0:02"},
      {{true, 0, -1, 0, 0, -1, 1.0, 1.0}, "0.0 MiB, 0.0 MiB/s, 0:01"},
      {{true, 0, -1, 3 * kMiB, 3 * kMiB, -1, 3725.0, 3725.0}, "3.0 MiB, 0.0 MiB/s, 1:02:05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char text[kaltor::kProgressTextBytes];
    kaltor::progressText(text, sizeof text, c.view);
    EXPECT_STREQ(text, c.text);
  }
}

}  // namespace
