// SPDX-License-Identifier: MIT
// Where the passphrase of --encipher and --decipher comes from.
#pragma once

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
};

// Gets the passphrase for a run of `args` (a run form without a passphrase
// argument) into `p`, in this order of sources: the first line of
// --passphrase-fd's descriptor; asked on the controlling terminal when standard
// input is a terminal, or when the input file is standard input itself (its
// name leads to the file of descriptor 0, which is then data and nothing
// else); otherwise the first line of standard input. On the terminal,
// enciphering asks twice. Opens no file but the terminal; reads the descriptor
// and standard input, and looks up the input's name, through `ops`. `p` must
// be wiped by the caller, whatever the outcome.
PassphraseOutcome getPassphrase(const Arguments& args, const FileOps& ops, Passphrase* p);

}  // namespace kaltor
