// SPDX-License-Identifier: MIT
// The long forms' command line, read as getopt_long reads one, with names
// matched whole: a prefix is no name, so that a misspelt or shortened option
// is a mistake the user is told about, never another option.
//
//   --encipher, --encrypt      encipher <infile>
//   --decipher, --decrypt      decipher <infile>
//   --passphrase-fd=N, --passphrase-fd N
//   --passphrase-file=FILE, --passphrase-file FILE   (not with --passphrase-fd)
//   --force                    enciphered bytes to a terminal all the same
//   --help, --version          answered where they stand
//
// Options may stand anywhere before `--`, which ends them; what is not an
// option is a file name: <infile>, then <outfile>, `-` standing for standard
// input and standard output. With no name, standard input is <infile> unless
// it is a terminal. There are no short options (-e and -d belong to
// the legacy grammar).
#pragma once

#include "tool/start/arguments.h"

namespace kaltor {

// True when an argument before the first `--` starts with "--" (and is not
// "--" itself): a long option, or a misspelt one, which is then the long
// forms' mistake to answer rather than the legacy usage lines on standard
// output, where a pipeline would take them for data.
bool isLongForm(int argc, char** argv);

// Reads a long form's `argc` and `argv`, from left to right as GNU tools do:
// --help or --version answers at once unless a mistake came before it; the
// first mistake ends the reading (Request::kMistake, with the mistake's ending). --passphrase-fd's
// value must be plain decimal naming a descriptor open in this process. Opens and reads nothing;
// changes nothing in `argv`.
Arguments parseLongForm(int argc, char** argv);

// Where nextOperand stands in a line; zero to start.
struct OperandCursor {
  int at = 0;
  bool options = true;
};

// The next name of a long form's line that parseLongForm took (every name
// of a many-files line), in order, from the `cursor`; null after the last.
const char* nextOperand(int argc, char** argv, OperandCursor* cursor);

}  // namespace kaltor
