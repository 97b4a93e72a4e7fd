// SPDX-License-Identifier: MIT
// What the command line asks for, checked before anything is read or opened.
//
//   kaltor -e|-d <key> <infile> [<outfile>]          the legacy forms
//   kaltor --encipher|--decipher [options] <infile> [<outfile>]
//   kaltor --help | -h | --version
//
// A first argument -e or -d is the legacy grammar whatever follows. Otherwise
// any argument before `--` that starts with "--" and is not "--" itself makes
// the long forms (long_options.h), which take options the GNU way: an unknown
// or misspelt option such as `--enc` or `--help=x` is then their mistake, told
// on standard error. `-h` alone is the help. Every other line is the legacy
// grammar, its mistakes answered with the usage lines; no working legacy
// command is changed by this, since a legacy run needs -e or -d first.
#pragma once

#include <cstdint>

#include "tool/format/ending.h"
#include "tool/format/messages.h"

namespace kaltor {

enum class Request {
  kUsage,    // a legacy mistake: the usage lines, status 1
  kHelp,     // --help, or -h alone
  kVersion,  // --version
  kRun,      // a run in either grammar
  kMistake,  // a long form's mistake: `mistake` says what is wrong, status 2
};

struct Arguments {
  Request request = Request::kUsage;
  std::uint8_t direction = 0;     // kaltor::cipher::DIRECTION_ENCRYPT or _DECRYPT, for kRun
  char* passphraseArg = nullptr;  // -e/-d: the passphrase argument itself (not empty); else null
  int passphraseFd = -1;          // --passphrase-fd <n>: n; -1 when not given
  const char* passphraseFile = nullptr;  // --passphrase-file <file>: file; null when not given
  const char* inName = nullptr;          // <infile>, for kRun ("/dev/stdin" for a long form's `-`)
  const char* outName = nullptr;  // <outfile>; null for standard output (a long form's `-` too)
  bool inIsDash = false;          // a long form's <infile> is `-`: "standard input" in messages
  MessageForm form = MessageForm::kLegacy;  // the form the messages answer: the long forms
                                            // are kLong (--help and --version too)
  bool force = false;                       // --force: enciphered bytes may go to a terminal
  RunEnding mistake = {Ending::kDone};      // for kMistake: one of ending.h's mistakes, with what
                                            // it names

  // Many files in one call (many_files.h): with `suffix` or `test`, every name
  // is an input (long_options.h's nextOperand finds them in `argv`), and inName
  // and outName stay null.
  const char* suffix = nullptr;  // --suffix SUF: each FILE into FILE+SUF, or back
  bool test = false;             // --test: each file checked, nothing written
  bool recursive = false;        // --recursive: a folder's regular files, walked
  bool removeInputs = false;     // --rm: each input removed once its output is durable
  bool quiet = false;            // --quiet: no progress line, no notes of skipped names
  bool verbose = false;          // --verbose: a line for each file done (verbose_line.h)
  int operandCount = 0;          // the names
  bool dashOperand = false;      // `-` among them
  int argc = 0;                  // the line the names are read from again
  char** argv = nullptr;
};

// Reads `argc` and `argv` as main receives them. The legacy forms take three or
// four arguments and a non-empty passphrase, the option compared over the whole
// argument, case-sensitively. Opens and reads nothing; changes nothing in `argv`.
Arguments parseArguments(int argc, char** argv);

}  // namespace kaltor
