// What the command line asks for, checked before anything is read or opened.
//
//   kaltor -e|-d <key> <infile> [<outfile>]
//   kaltor --encipher|--decipher [--passphrase-fd <n>] <infile> [<outfile>]
//   kaltor --help | -h | --version
#pragma once

#include <cstdint>

#include "tool/format/messages.h"

namespace kaltor {

enum class Request {
  kUsage,    // anything else: the usage lines, status 1
  kHelp,     // --help or -h alone
  kVersion,  // --version alone
  kRun,      // one of the two run forms
};

struct Arguments {
  Request request;
  std::uint8_t direction;  // kaltor::cipher::DIRECTION_ENCRYPT or _DECRYPT, for kRun
  char* passphraseArg;     // -e/-d: the passphrase argument itself (not empty); else null
  int passphraseFd;        // --passphrase-fd <n>: n; -1 when not given
  const char* inName;      // <infile>, for kRun
  const char* outName;     // <outfile>; null for standard output
  MessageForm form;        // the form the messages answer: the long forms, --help
                           // and --version are kLong, anything else kLegacy
};

// Reads `argc` and `argv` as main receives them. The option is compared over
// the whole argument, case-sensitively; -e/-d take three or four arguments and
// a non-empty passphrase; --encipher/--decipher take --passphrase-fd (if at
// all) right after them, with <n> in plain decimal naming a descriptor open in
// this process, then one or two names. Opens and reads nothing; changes nothing
// in `argv`.
Arguments parseArguments(int argc, char** argv);

}  // namespace kaltor
