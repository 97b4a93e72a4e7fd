// SPDX-License-Identifier: MIT
// The line a long call keeps up to date on a terminal, redrawn on a clock of
// its own (as zstd redraws): from the first second on, at least once a
// second whatever the files do, the elapsed time making each redraw differ.
// It is erased before every message, before a signal ends the process and at
// the end. The runs count their bytes into it from any thread through a
// relaxed atomic; off a terminal there is no clock and the count is all it
// costs.
#pragma once

#include <cstddef>

namespace kaltor {

// The most bytes of the line's text, its terminator included.
inline constexpr std::size_t kProgressTextBytes = 128;

// What the line shows.
struct ProgressView {
  bool oneRun;          // the one-file form: its bytes alone
  long long files;      // files done
  long long total;      // files of all; -1 while not known (a walk)
  long long bytes;      // input bytes the runs have taken
  long long handBytes;  // of the file in hand, or of the one run
  long long handSize;   // that file's size; -1: none in hand (a stream's run: not known)
  double seconds;       // since the start
  double handSeconds;   // since the file in hand started
};

// Writes the line's text for `v` into the `size` bytes at `text`:
//   "12 of 40 files, 3.1 MiB, 250 files/s, 0:05"            small files
//   "12 of 40 files, this one 350.0 of 1024.0 MiB, 120.0 MiB/s, 0:05"
//   "350.0 of 1024.0 MiB, 120.0 MiB/s, 0:05"                 one run
//   "350.0 MiB, 120.0 MiB/s, 0:05"                           one stream
void progressText(char* text, std::size_t size, const ProgressView& v);

// Starts the line of a many-files call, shown only when `wanted` and standard
// error is a terminal; `total` files, or -1 while not known.
void startProgress(bool wanted, long long total);

// Starts the line of one run of `size` input bytes (-1: a stream).
void startRunProgress(bool wanted, long long size);

// True when the line is shown: standard error is a terminal and it was wanted.
bool progressOnTerminal();

// The number of files, once a walk has found them all.
void progressTotal(long long total);

// Counts `bytes` of input taken by a run; any thread.
void progressBytes(long long bytes);

// Counts a file done.
void progressFileDone();

// Files done so far.
long long progressFilesDone();

// A file of `size` bytes, one the route runs on its own (larger than
// kOneThreadBytes), starts its run: the line then shows its bytes; then it ends.
void progressFileInHand(long long size);
void progressFileOutOfHand();

// Erases the line where it is shown, so that a message starts a line of its
// own; the next redraw shows it again.
void clearProgress();

// Erases the line and keeps it off until releaseProgress, around a message.
void holdProgress();
void releaseProgress();

// Erases the line for good and stops its clock.
void endProgress();

}  // namespace kaltor
