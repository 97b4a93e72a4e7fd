// SPDX-License-Identifier: MIT
// The tool's entry routine: the forms of arguments.h, in this order of steps.
#pragma once

#include "tool/io/file_ops.h"
#include "tool/run/runs.h"

namespace kaltor {

// Runs the command line (`argc` and `argv` as main receives them), in this
// order, each failure ending the steps:
// 1. The argument checks (parseArguments): the usage lines for anything that
//    is not a form of the tool, touching no file; --help, -h and --version
//    answered here.
// 2. The AES implementation KALTOR_CORE names, if any (core_choice.h), and the
//    worker count of KALTOR_THREADS (threads.h).
// 3. In the long forms, the files before anything is asked: the input opened,
//    the output checked (output_check.h), or opened where that creates
//    nothing and cannot block (standard output, a descriptor's name, with its
//    spool), so that a failure there is reported without a prompt.
// 4. The passphrase and its key text, before the output is opened: a -e/-d
//    passphrase argument is overwritten in `argv` as soon as the key text is
//    made, so that the process list no longer shows it however long an open
//    then blocks; otherwise the passphrase is read or asked for (passphrase.h).
// 5. The input where not yet open (input_file.h: a legacy form's failure
//    reported by the run), the output, the run (runs.h, under `settings`) and
//    the commit of the output, or its abort after a failed run.
// Each step returns its ending (ending.h); the one that ends the steps is
// printed last, after the output is committed or undone (messages.h). Wipes
// the passphrase and the key text before returning. Returns the exit status:
// 0 after a complete run, --help or --version, 1 after any message; a long
// form whose output's reader has gone ends by SIGPIPE instead, silent, unless
// SIGPIPE was ignored at the start (broken_pipe.h).
int runCommandLine(int argc, char** argv, const FileOps& ops,
                   const RunSettings& settings = kRunSettings);

}  // namespace kaltor
