// SPDX-License-Identifier: MIT
#include "tool/format/progress_line.h"

#include <unistd.h>

#include <cstdio>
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

void write2(const std::string& text) { (void)writeAll(posixFileOps, 2, text.data(), text.size()); }

// "\r", the text, and the rest of the terminal's line erased. Built by
// appending, where g++ 12 warns falsely about "\r" + a string.
void draw(double at) {
  std::string line = "\r";
  line += progressText(gProgress.files, gProgress.total, gProgress.bytes, at - gProgress.start);
  line += "\033[K";
  write2(line);
  gProgress.shown = true;
  gProgress.lastDrawn = at;
}

std::string mebibytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  return text;
}

}  // namespace

std::string progressText(long long files, long long total, long long bytes, double seconds) {
  char count[64];
  if (total >= 0) {
    std::snprintf(count, sizeof count, "%lld of %lld files", files, total);
  } else {
    std::snprintf(count, sizeof count, "%lld files", files);
  }
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  std::string text = count;
  text += ", ";
  text += mebibytes(static_cast<double>(bytes));
  text += ", ";
  text += mebibytes(rate);
  text += "/s";
  return text;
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
