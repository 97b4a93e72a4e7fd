// SPDX-License-Identifier: MIT
// The fake file system's seam with one lock around the calls a pipelined run
// makes from more than one thread (the reader reads while the writer writes and
// sets the output's flags): the fake serves one call at a time.
#pragma once

#include "tool/io/file_ops.h"

namespace testsupport {

// FakeFs::ops() of the current FakeFs, read, write, lseek, fcntl, pread and
// mmap locked.
kaltor::FileOps lockedFakeOps();

}  // namespace testsupport
