// The tool's entry routine: `kaltor -e|-d <key> <infile> [<outfile>]`.
#pragma once

#include "tool/file_ops.h"

namespace kaltor {

// Checks the command line (`argc` and `argv` as main receives them), opens the
// input and the output, makes the key text, then runs (runs.h) and puts the
// output in place. In this order, each failure printing its message: argument
// count, option ("-e" or "-d" exactly), empty passphrase (these three print the
// usage lines and touch no file), the input (opened here, a failure reported by
// the run), the output, the run, and the commit of the output. Overwrites the
// passphrase in `argv` as soon as the key text is made, so that the process
// list no longer shows it, and wipes the key text before returning. Returns the
// exit status: 0 after a complete run, 1 after any message.
int runCommandLine(int argc, char** argv, const FileOps& ops);

}  // namespace kaltor
