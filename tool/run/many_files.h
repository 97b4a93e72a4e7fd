// SPDX-License-Identifier: MIT
// A call over many files under one passphrase: --suffix (each FILE into
// FILE+SUF, or back) and --test (each file checked, nothing written).
#pragma once

#include "tool/io/file_ops.h"
#include "tool/run/runs.h"
#include "tool/start/arguments.h"

namespace kaltor {

// True when `args` (a run) is a many-files call.
inline bool isManyFiles(const Arguments& args) {
  return args.request == Request::kRun && (args.suffix != nullptr || args.test);
}

// Runs the many-files call `args`, in this order:
// 1. KALTOR_CORE and KALTOR_THREADS, as for one file.
// 2. Every name looked up (operands.h), its problems said in argument order.
// 3. The passphrase, asked once (twice when enciphering) or read once; not at
//    all when no file is left to run.
// 4. Each file in turn, in argument order (a folder's in walk order,
//    folder_walk.h), its message said when its turn comes: under --suffix,
//    a new output gets its input's permission bits, an existing one is not
//    replaced without --force, and with --rm the input is removed once its
//    output is in place and synced (never an input with other names, without
//    --force); under --test nothing is written.
// The failure of one file does not stop the others. Returns the exit status:
// 0 when every file succeeded, 1 otherwise.
int runManyFiles(const Arguments& args, const FileOps& ops, const RunSettings& settings);

}  // namespace kaltor
