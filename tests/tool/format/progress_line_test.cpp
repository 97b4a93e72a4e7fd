// SPDX-License-Identifier: MIT
// The progress line's text.
#include "tool/format/progress_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ProgressLine, SaysFilesBytesAndRate) {
  struct Case {
    long long files;
    long long total;
    long long bytes;
    double seconds;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, 40, 0, 1.0, "0 of 40 files, 0.0 MiB, 0.0 MiB/s"},
      {12, 40, 3 * 1048576 + 104858, 2.5, "12 of 40 files, 3.1 MiB, 1.2 MiB/s"},
      {7, -1, 1048576, 0.5, "7 files, 1.0 MiB, 2.0 MiB/s"},
      {1, 1, 1024, 0.0, "1 of 1 files, 0.0 MiB, 0.0 MiB/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char text[kaltor::kProgressTextBytes];
    kaltor::progressText(text, sizeof text, c.files, c.total, c.bytes, c.seconds);
    EXPECT_STREQ(text, c.text);
  }
}

}  // namespace
