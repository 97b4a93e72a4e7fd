// SPDX-License-Identifier: MIT
// The line a many-files call keeps up to date on a terminal: files done (of
// all, where that is known), bytes and rate, shown once the call has run for a
// second and cleared at its end and before every message.
#pragma once

#include <cstddef>

namespace kaltor {

// The most bytes of the line's text, its terminator included.
inline constexpr std::size_t kProgressTextBytes = 128;

// Writes into the `size` bytes at `text` the line's text for `files` done of
// `total` (-1: not known, as while a folder is walked), `bytes` of input done,
// after `seconds`: "12 of 40 files, 3.1 MiB, 1.2 MiB/s".
void progressText(char* text, std::size_t size, long long files, long long total, long long bytes,
                  double seconds);

// Starts the line for this process: shown only when `wanted` and standard
// error is a terminal. `total` as for progressText.
void startProgress(bool wanted, long long total);

// Counts a file done with `bytes`, and redraws the line when it is due (a
// second after the start, then at most five times a second).
void progressFileDone(long long bytes);

// Clears the line where it is shown, so that a message starts a line of its
// own; the next redraw shows it again.
void clearProgress();

// Clears the line for good.
void endProgress();

}  // namespace kaltor
