// SPDX-License-Identifier: MIT
#include "tool/format/progress_line.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "tool/io/file_ops.h"
#include "tool/output/temp_cleanup.h"

namespace kaltor {

namespace {

// The first redraw a second after the start, then two a second.
constexpr double kFirstDraw = 1.0;
constexpr double kRedraw = 0.5;
// The clock touches no secret and calls only the C library.
constexpr std::size_t kClockStackBytes = 64 * 1024;

struct Progress {
  // Set by start only if the clock thread was created, and cleared by endProgress after the join;
  // while it is false there is no second thread, so the functions below return early or skip the
  // lock.
  bool on;  // standard error is a terminal: the clock runs
  bool oneRun;
  long long total;
  long long handSize;
  // Zero for a one-run line, so that all the bytes counted belong to the run.
  long long handFrom;  // bytes counted when the file in hand started
  double start;
  double handStart;
  pthread_t clock;
  bool stopping;
  // A count, not a flag, so that holds may nest: the clock draws only while it is 0.
  int held;
};

Progress gProgress{};
std::atomic<long long> gBytes{0};
std::atomic<long long> gFiles{0};
// Read by the signal handler that erases the line.
volatile sig_atomic_t gShown = 0;
// The clock's draws and a message's hold exclude each other.
pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
// Initialised in start rather than statically, because it has to measure its timeouts on the
// monotonic clock.
pthread_cond_t gWake;

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void write2(const char* text) { (void)writeAll(posixFileOps, 2, text, std::strlen(text)); }

// With gLock held: "\r", the text, and the rest of the terminal's line erased.
void draw(double at) {
  const Progress& p = gProgress;
  ProgressView v{};
  v.oneRun = p.oneRun;
  v.files = gFiles.load(std::memory_order_relaxed);
  v.total = p.total;
  v.bytes = gBytes.load(std::memory_order_relaxed);
  v.handSize = p.handSize;
  // With 100 MiB counted and handFrom at 40 MiB, the file in hand has taken 60 MiB; two seconds
  // after handStart that shows as 30.0 MiB/s.
  v.handBytes = v.bytes - p.handFrom;
  v.seconds = at - p.start;
  v.handSeconds = at - p.handStart;
  char text[kProgressTextBytes];
  progressText(text, sizeof text, v);
  // The "\r", the three bytes of "\033[K" and the terminator take 5 bytes beside at most 127 of
  // text: 132 of the 136 here.
  char line[kProgressTextBytes + 8];
  std::snprintf(line, sizeof line, "\r%s\033[K", text);
  write2(line);
  gShown = 1;
}

// With gLock held.
void erase() {
  if (gShown == 0) return;
  write2("\r\033[K");
  gShown = 0;
}

// Splits seconds into whole seconds and nanoseconds: 12.75 becomes 12 and 750000000. The fraction
// is cut, not rounded, so the result can fall just before `at`.
timespec clockTime(double at) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(at);
  t.tv_nsec = static_cast<long>((at - static_cast<double>(t.tv_sec)) * 1e9);
  return t;
}

void* clockMain(void*) {
  pthread_mutex_lock(&gLock);
  double due = gProgress.start + kFirstDraw;
  // The lock is held here except while pthread_cond_timedwait sleeps, so `stopping` and the fields
  // draw reads cannot change in the middle of a pass.
  while (!gProgress.stopping) {
    const timespec until = clockTime(due);
    // Zero means a signal or a spurious wakeup, not the deadline: `stopping` is looked at again
    // and the same `due` waited for.
    if (pthread_cond_timedwait(&gWake, &gLock, &until) == 0) continue;
    const double at = now();
    // The deadline was cut to whole nanoseconds, so the wait may end a hair early; it is then
    // repeated.
    if (at < due) continue;
    if (gProgress.held == 0) draw(at);
    // Counted from the actual time, not from the old `due`, so a late wakeup is not followed by a
    // burst of redraws. It moves on during a hold too.
    due = at + kRedraw;
  }
  pthread_mutex_unlock(&gLock);
  return nullptr;
}

// Starts the clock where standard error is a terminal and the line wanted.
void start(bool wanted, bool oneRun, long long total, long long handSize) {
  // Resets everything without the lock, so no clock may be running: an earlier line must have gone
  // through endProgress first.
  gProgress = Progress{};
  gBytes.store(0, std::memory_order_relaxed);
  gFiles.store(0, std::memory_order_relaxed);
  gProgress.oneRun = oneRun;
  gProgress.total = total;
  gProgress.handSize = handSize;
  gProgress.start = now();
  gProgress.handStart = gProgress.start;
  // The counters and sizes are already set, so progressFilesDone and progressTotal work without a
  // clock too.
  if (!wanted || isatty(2) != 1) return;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // clockMain's deadlines come from now(), which reads CLOCK_MONOTONIC. Against the default
  // realtime clock they would lie far in the past, and each wait would return at once.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&gWake, &attr);
  pthread_condattr_destroy(&attr);
  eraseLineOnSignal(&gShown);
  pthread_attr_t thread;
  pthread_attr_init(&thread);
  pthread_attr_setstacksize(&thread, kClockStackBytes);
  // Every signal stays the main thread's, as the cleanup expects.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  // A new thread inherits its creator's signal mask, so all is blocked before pthread_create and
  // the old mask put back right after it.
  pthread_sigmask(SIG_BLOCK, &all, &old);
  gProgress.on = pthread_create(&gProgress.clock, &thread, clockMain, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&thread);
  // endProgress returns early when `on` is false, so the condition has to be destroyed here.
  if (!gProgress.on) pthread_cond_destroy(&gWake);
}

// "m:ss", or "h:mm:ss" from an hour on.
void elapsedText(char* text, std::size_t size, double seconds) {
  // Fractions are dropped: 65.9 seconds give "1:05", and 3725 give "1:02:05" (3725 / 3600 = 1, 62
  // % 60 = 2, 3725 % 60 = 5).
  const auto s = static_cast<long long>(seconds);
  if (s < 3600) {
    std::snprintf(text, size, "%lld:%02lld", s / 60, s % 60);
  } else {
    std::snprintf(text, size, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  }
}

}  // namespace

void progressText(char* text, std::size_t size, const ProgressView& v) {
  const double mib = 1024.0 * 1024.0;
  char elapsed[32];
  elapsedText(elapsed, sizeof elapsed, v.seconds);
  char files[48] = "";
  if (!v.oneRun) {
    if (v.total >= 0) {
      std::snprintf(files, sizeof files, "%lld of %lld files, ", v.files, v.total);
    } else {
      std::snprintf(files, sizeof files, "%lld files, ", v.files);
    }
  }
  // A stream's run has handSize -1 yet still takes the byte forms below; in a many-files call -1
  // selects the files-per-second form.
  const bool inHand = v.oneRun || v.handSize >= 0;
  if (!inHand) {
    const double rate = v.seconds > 0 ? static_cast<double>(v.files) / v.seconds : 0;
    std::snprintf(text, size, "%s%.1f MiB, %.0f files/s, %s", files,
                  static_cast<double>(v.bytes) / mib, rate, elapsed);
    return;
  }
  // A file in hand is rated over its own time, so that the small files before it do not distort
  // its speed.
  const double seconds = v.oneRun ? v.seconds : v.handSeconds;
  const double rate = seconds > 0 ? static_cast<double>(v.handBytes) / seconds / mib : 0;
  const char* which = v.oneRun ? "" : "this one ";
  if (v.handSize >= 0) {
    std::snprintf(text, size, "%s%s%.1f of %.1f MiB, %.1f MiB/s, %s", files, which,
                  static_cast<double>(v.handBytes) / mib, static_cast<double>(v.handSize) / mib,
                  rate, elapsed);
  } else {
    std::snprintf(text, size, "%s%s%.1f MiB, %.1f MiB/s, %s", files, which,
                  static_cast<double>(v.handBytes) / mib, rate, elapsed);
  }
}

void startProgress(bool wanted, long long total) { start(wanted, false, total, -1); }

void startRunProgress(bool wanted, long long size) { start(wanted, true, -1, size); }

bool progressOnTerminal() { return gProgress.on; }

void progressTotal(long long total) {
  if (!gProgress.on) {
    gProgress.total = total;
    return;
  }
  pthread_mutex_lock(&gLock);
  gProgress.total = total;
  pthread_mutex_unlock(&gLock);
}

void progressBytes(long long bytes) { gBytes.fetch_add(bytes, std::memory_order_relaxed); }

void progressFileDone() { gFiles.fetch_add(1, std::memory_order_relaxed); }

long long progressFilesDone() { return gFiles.load(std::memory_order_relaxed); }

void progressFileInHand(long long size) {
  if (!gProgress.on || gProgress.oneRun) return;
  pthread_mutex_lock(&gLock);
  gProgress.handSize = size;
  // Bytes counted up to now belong to earlier files; draw subtracts them.
  gProgress.handFrom = gBytes.load(std::memory_order_relaxed);
  gProgress.handStart = now();
  pthread_mutex_unlock(&gLock);
}

void progressFileOutOfHand() {
  if (!gProgress.on || gProgress.oneRun) return;
  pthread_mutex_lock(&gLock);
  gProgress.handSize = -1;
  gProgress.handFrom = 0;
  pthread_mutex_unlock(&gLock);
}

void clearProgress() {
  if (!gProgress.on) return;
  pthread_mutex_lock(&gLock);
  erase();
  pthread_mutex_unlock(&gLock);
}

void holdProgress() {
  if (!gProgress.on) return;
  pthread_mutex_lock(&gLock);
  ++gProgress.held;
  // Erased under the same lock as the count is raised, so the clock cannot draw between the two,
  // and the caller can write its message after the unlock.
  erase();
  pthread_mutex_unlock(&gLock);
}

void releaseProgress() {
  if (!gProgress.on) return;
  pthread_mutex_lock(&gLock);
  // Nothing is drawn here: the line returns at the clock's next due time, once all holds are
  // released.
  --gProgress.held;
  pthread_mutex_unlock(&gLock);
}

void endProgress() {
  if (!gProgress.on) return;
  pthread_mutex_lock(&gLock);
  gProgress.stopping = true;
  erase();
  // Wakes the clock from its wait, so that the join below need not last until the next redraw is
  // due.
  pthread_cond_signal(&gWake);
  pthread_mutex_unlock(&gLock);
  // Joined only after the unlock: the clock must take gLock again to leave its wait, so joining
  // with it held would deadlock.
  pthread_join(gProgress.clock, nullptr);
  pthread_cond_destroy(&gWake);
  gProgress.on = false;
}

}  // namespace kaltor
