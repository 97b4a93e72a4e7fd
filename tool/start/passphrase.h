// SPDX-License-Identifier: MIT
// Where the passphrase of --encipher and --decipher comes from.
#pragma once

#include "tool/format/ending.h"
#include "tool/io/file_ops.h"
#include "tool/start/arguments.h"
#include "tool/start/passphrase_line.h"

namespace kaltor {

enum class PassphraseOutcome {
  kGot,         // `p` holds a passphrase that is not empty
  kNone,        // empty, or no line at all: the usage lines
  kUnreadable,  // the descriptor read from is open but cannot be read (write-only, a folder, EIO)
  kDiffer,      // enciphering: the second answer is not the first
  kNoTerminal,  // it had to be asked, and there is no terminal
  kTooLong,     // the line is longer than kPassphraseLineBound
  kNoFile,      // --passphrase-file's file cannot be opened (*error: why)
};

// Gets the passphrase for a run of `args` (a run form without a passphrase
// argument) into `p`, in this order of sources: --passphrase-fd's descriptor;
// --passphrase-file's file, opened read-only; asked on the controlling
// terminal when standard input is a terminal, or when the input file is
// standard input itself (its name leads to the file of descriptor 0, which is
// then data and nothing else); otherwise standard input. From a descriptor or
// the file the passphrase is the first line (readPassphraseLine), except where
// it is a terminal: then it is asked there as on the controlling terminal.
// On a terminal, enciphering asks twice. Opens no file but the terminal and
// the passphrase file (closed again); reads the descriptor and standard input,
// and looks up the input's name, through `ops`. `p` must be wiped by the
// caller, whatever the outcome; `*error` is set for kNoFile, and for
// kUnreadable where a line was read (else 0).
PassphraseOutcome getPassphrase(const Arguments& args, const FileOps& ops, Passphrase* p,
                                int* error);

// The ending of a run whose passphrase came out as `outcome`, `error` the
// errno behind kNoFile and kUnreadable: kDone for kGot.
RunEnding endingOfPassphrase(PassphraseOutcome outcome, const Arguments& args, int error);

}  // namespace kaltor
