// What the command line asks for, checked before anything is read or opened.
//
//   kaltor -e|-d <key> <infile> [<outfile>]          the legacy forms
//   kaltor --encipher|--decipher [options] <infile> [<outfile>]
//   kaltor --help | -h | --version
//
// A first argument -e or -d is the legacy grammar whatever follows. Otherwise
// an argument before `--` that is exactly --encipher, --decipher, --encrypt,
// --decrypt, --help or --version makes the long forms (long_options.h), which
// take options the GNU way. Everything else is the legacy grammar too, its
// mistakes included, so that a prefix such as `--e` stays the legacy mistake
// it always was.
#pragma once

#include <cstdint>

namespace kaltor {

enum class Request {
  kUsage,    // a legacy mistake: the usage lines, status 1
  kHelp,     // --help, or -h alone
  kVersion,  // --version
  kRun,      // a run in either grammar
  kMistake,  // a long form's mistake: what is wrong, status 2
};

// What is wrong with a long form's command line; `subject` and `other` of
// Arguments name what it concerns.
enum class Mistake {
  kNone,
  kUnknownOption,     // subject: the argument as given
  kShortOption,       // subject: the argument after its '-'; its first letter is named
  kNeedlessValue,     // subject: the option's name, which takes no value
  kMissingValue,      // subject: the option's name, whose value is missing
  kBadDescriptor,     // subject: --passphrase-fd's value, no descriptor number
  kClosedDescriptor,  // subject: --passphrase-fd's value, a descriptor not open here
  kMissingOperand,    // no input file named
  kExtraOperand,      // subject: the first name after the output's
  kConflict,          // subject, other: two options that ask for both directions
  kNoDirection,       // neither --encipher nor --decipher
};

struct Arguments {
  Request request;
  bool longForm;           // the long forms: their messages go to standard error
  std::uint8_t direction;  // cipher::DIRECTION_ENCRYPT or _DECRYPT, for kRun
  char* passphraseArg;     // -e/-d: the passphrase argument itself (not empty); else null
  int passphraseFd;        // --passphrase-fd <n>: n; -1 when not given
  bool force;              // --force: enciphered bytes may go to a terminal
  const char* inName;      // <infile>, for kRun ("/dev/stdin" for a long form's `-`)
  const char* outName;     // <outfile>; null for standard output (a long form's `-` too)
  Mistake mistake;         // for kMistake
  const char* subject;
  const char* other;
};

// Reads `argc` and `argv` as main receives them. The legacy forms take three or
// four arguments and a non-empty passphrase, the option compared over the whole
// argument, case-sensitively. Opens and reads nothing; changes nothing in `argv`.
Arguments parseArguments(int argc, char** argv);

}  // namespace kaltor
