// SPDX-License-Identifier: MIT
// Whether a run's output is a terminal, asked before the run starts, so that
// enciphered bytes are refused there before a passphrase is asked or an input
// read (age and ccrypt refuse the same way).
#pragma once

#include "tool/io/file_ops.h"

namespace kaltor {

// True when the output named `outName` (null: standard output) is a terminal:
// standard output or an inherited descriptor's name (/dev/stdout, /dev/fd/N)
// whose descriptor is one, or a character device that is one. Opens only such
// a device, without making it the controlling terminal, and closes it again;
// creates nothing.
bool outputIsTerminal(const char* outName, const FileOps& ops);

}  // namespace kaltor
