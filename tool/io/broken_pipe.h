// SPDX-License-Identifier: MIT
// A reader gone from the long forms' output ends the call as the coreutils,
// gzip and zstd end: by SIGPIPE, silent, once the output is undone, so that
// `kaltor --decipher f.kal | head` is no error in a script. The runs write
// with SIGPIPE ignored (temp_cleanup.h) and see EPIPE; where the caller
// started the process with SIGPIPE ignored, the write error is said instead.
#pragma once

namespace kaltor {

// Notes whether SIGPIPE is ignored now, as the caller started the process;
// before anything changes it.
void notePipeActionAtStart();

// True when a write that failed with `writeError` failed for a reader gone
// (EPIPE) and SIGPIPE was not ignored at the start: the call then ends by
// endByBrokenPipe.
bool endsByBrokenPipe(int writeError);

// Ends the process by SIGPIPE at its default action; does not return.
[[noreturn]] void endByBrokenPipe();

}  // namespace kaltor
