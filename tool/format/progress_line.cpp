// SPDX-License-Identifier: MIT
#include "tool/format/progress_line.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "tool/io/file_ops.h"

namespace kaltor {

namespace {

struct Progress {
  bool on;
  bool shown;
  long long total;
  long long files;
  long long bytes;
  double start;
  double lastDrawn;
};

Progress gProgress{};

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void write2(const char* text) { (void)writeAll(posixFileOps, 2, text, std::strlen(text)); }

// "\r", the text, and the rest of the terminal's line erased.
void draw(double at) {
  char text[kProgressTextBytes];
  progressText(text, sizeof text, gProgress.files, gProgress.total, gProgress.bytes,
               at - gProgress.start);
  char line[kProgressTextBytes + 8];
  std::snprintf(line, sizeof line, "\r%s\033[K", text);
  write2(line);
  gProgress.shown = true;
  gProgress.lastDrawn = at;
}

}  // namespace

void progressText(char* text, std::size_t size, long long files, long long total, long long bytes,
                  double seconds) {
  const double mib = 1024.0 * 1024.0;
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  if (total >= 0) {
    std::snprintf(text, size, "%lld of %lld files, %.1f MiB, %.1f MiB/s", files, total,
                  static_cast<double>(bytes) / mib, rate / mib);
  } else {
    std::snprintf(text, size, "%lld files, %.1f MiB, %.1f MiB/s", files,
                  static_cast<double>(bytes) / mib, rate / mib);
  }
}

void startProgress(bool wanted, long long total) {
  gProgress = Progress{};
  gProgress.on = wanted && isatty(2) == 1;
  gProgress.total = total;
  gProgress.start = now();
}

void progressFileDone(long long bytes) {
  ++gProgress.files;
  gProgress.bytes += bytes;
  if (!gProgress.on) return;
  const double at = now();
  if (at - gProgress.start < 1.0 || (gProgress.shown && at - gProgress.lastDrawn < 0.2)) return;
  draw(at);
}

void clearProgress() {
  if (!gProgress.shown) return;
  write2("\r\033[K");
  gProgress.shown = false;
}

void endProgress() {
  clearProgress();
  gProgress.on = false;
}

}  // namespace kaltor
