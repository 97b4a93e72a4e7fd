// SPDX-License-Identifier: MIT
// The output looked at before the passphrase is asked for, so that a run that
// cannot write where it was told to fails before the user types anything.
//
// openOutput itself may not run so early for a named output: it creates a
// temporary file beside it, and a FIFO's open waits for a reader. What it
// would refuse for a reason known without creating or opening anything for
// writing is found here instead: a name that cannot be resolved (missing or
// unsearchable folder, a folder as the output, a link the kernel refuses), a
// file or a folder the process may not write (EACCES, EROFS, ETXTBSY), and a
// spool folder where no spool can be made. What only the open can tell (a
// full disk, fs.protected_regular, a race with another process) is still
// found by openOutput, after the passphrase.
#pragma once

#include "tool/io/file_ops.h"
#include "tool/output/output_file.h"

namespace kaltor {

// True when openOutput(`path`) creates nothing and cannot block: standard
// output (`path` null) and the names of inherited descriptors. Such an output
// is opened at once, spool and all, rather than checked.
bool opensAtOnce(const char* path);

// Checks the named output `path` (not one that opensAtOnce) as described
// above, with `spoolStream` as openOutput takes it. Returns kOpened when no
// refusal is found, kRefused or kNoSpool otherwise, with `*error` the
// system's reason (0 where none). Changes nothing; every call goes through
// `ops`.
OutputOpen checkOutput(const char* path, bool spoolStream, const FileOps& ops, int* error);

}  // namespace kaltor
