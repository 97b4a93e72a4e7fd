// SPDX-License-Identifier: MIT
// The writing end of a FIFO that the program under test reads.
#pragma once

#include <string>

namespace testsupport {

// Opens the FIFO `path` for (blocking) writing once a reader has it open; -1
// when no reader came within 10 s.
int openFifoWriter(const std::string& path);

}  // namespace testsupport
