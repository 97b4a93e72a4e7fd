// SPDX-License-Identifier: MIT
#include "tool/start/long_options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "cipher/cipher_interface.h"

namespace kaltor {

namespace {

enum class Option {
  kEncipher,
  kDecipher,
  kPassphraseFd,
  kPassphraseFile,
  kForce,
  kHelp,
  kVersion,
  // Many files in one call.
  kSuffix,
  kRecursive,
  kTest,
  kRemove,
  kQuiet,
  kVerbose,
};

struct OptionName {
  const char* name;  // after the leading "--"
  Option option;
};

constexpr OptionName kOptions[] = {
    {"encipher", Option::kEncipher},
    {"encrypt", Option::kEncipher},
    {"decipher", Option::kDecipher},
    {"decrypt", Option::kDecipher},
    {"passphrase-fd", Option::kPassphraseFd},
    {"passphrase-file", Option::kPassphraseFile},
    {"force", Option::kForce},
    {"help", Option::kHelp},
    {"version", Option::kVersion},
    {"suffix", Option::kSuffix},
    {"recursive", Option::kRecursive},
    {"test", Option::kTest},
    {"rm", Option::kRemove},
    {"quiet", Option::kQuiet},
    {"verbose", Option::kVerbose},
};

// The option whose whole name is the `length` bytes at `name`, or null.
const OptionName* findOption(const char* name, std::size_t length) {
  for (const OptionName& o : kOptions) {
    if (std::strlen(o.name) == length && std::strncmp(o.name, name, length) == 0) return &o;
  }
  return nullptr;
}

// The descriptor `text` names in plain decimal (no sign, no space), or -1 when
// it is no number.
int descriptorNumber(const char* text) {
  int fd = 0;
  if (*text == '\0') return -1;
  for (const char* c = text; *c != '\0'; ++c) {
    // Descriptors stay far below a million; the bound keeps the sum in range.
    if (*c < '0' || *c > '9' || fd > 99999) return -1;
    fd = fd * 10 + (*c - '0');
  }
  return fd;
}

Arguments longForm(Request request) {
  Arguments a;
  a.request = request;
  a.form = MessageForm::kLong;
  return a;
}

Arguments mistake(Ending what, const char* subject, const char* other = nullptr) {
  Arguments a = longForm(Request::kMistake);
  a.mistake.ending = what;
  a.mistake.name = subject;
  a.mistake.other = other;
  return a;
}

// The reading so far: the direction's option as given, the passphrase's
// source as given, and the file names.
struct Reading {
  Arguments args;
  const char* directionArg;  // null until a direction is given
  const char* sourceArg;     // null until --passphrase-fd or --passphrase-file is given
  int names;
  bool manyFiles;  // --suffix or --test stands on the line: every name is an input
};

// The options that take a value, given after '=' or as the next argument.
bool takesValue(Option o) {
  return o == Option::kPassphraseFd || o == Option::kPassphraseFile || o == Option::kSuffix;
}

// Both passphrase sources given is a mistake; either one given twice, the
// last stands, as for other GNU options. `option` is "--passphrase-fd" or
// "--passphrase-file".
bool takeSource(Reading* r, const char* option) {
  if (r->sourceArg != nullptr && std::strcmp(r->sourceArg, option) != 0) {
    r->args = mistake(Ending::kConflict, r->sourceArg, option);
    return false;
  }
  r->sourceArg = option;
  return true;
}

// Takes the file name `arg`; false after a mistake in `r->args`.
bool takeName(Reading* r, const char* arg) {
  const bool dash = std::strcmp(arg, "-") == 0;
  if (r->manyFiles) {
    ++r->args.operandCount;
    r->args.dashOperand |= dash;
  } else if (r->names == 0) {
    r->args.inName = dash ? "/dev/stdin" : arg;
    r->args.inIsDash = dash;
  } else if (r->names == 1) {
    r->args.outName = dash ? nullptr : arg;
  } else {
    r->args = mistake(Ending::kExtraOperand, arg);
    return false;
  }
  ++r->names;
  return true;
}

// Takes one of the many-files options `o`, its value after `equals` (null:
// none given) or at argv[*i + 1]; false after a mistake in `r->args`.
bool takeManyFilesOption(Reading* r, const OptionName* o, const char* equals, int argc, char** argv,
                         int* i) {
  switch (o->option) {
    case Option::kSuffix:
      if (equals == nullptr && *i + 1 >= argc) {
        r->args = mistake(Ending::kMissingValue, o->name);
        return false;
      }
      r->args.suffix = equals != nullptr ? equals + 1 : argv[++*i];
      if (*r->args.suffix == '\0') {
        r->args = mistake(Ending::kEmptySuffix, nullptr);
        return false;
      }
      return true;
    case Option::kRecursive:
      r->args.recursive = true;
      return true;
    case Option::kTest:
      r->args.test = true;
      return true;
    case Option::kRemove:
      r->args.removeInputs = true;
      return true;
    case Option::kQuiet:
    case Option::kVerbose:
      // The last one given counts, as for gzip.
      r->args.quiet = o->option == Option::kQuiet;
      r->args.verbose = o->option == Option::kVerbose;
      return true;
    default:
      return true;
  }
}

// True when an argument before `--` is --test or --suffix (with or without
// its value after '='): then every name is an input. An argument taken as
// --passphrase-fd's value counts too; it is a mistake of its own then.
bool namesManyFiles(int argc, char** argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--test") == 0 || std::strcmp(argv[i], "--suffix") == 0 ||
        std::strncmp(argv[i], "--suffix=", 9) == 0) {
      return true;
    }
  }
  return false;
}

// The mistakes of a many-files line that only its end shows: options that
// need --suffix, --test beside what it excludes (--suffix only narrows its
// walk), and a `-` among the names.
// Null when there is none.
const char* manyFilesMistake(Reading* r) {
  const Arguments& a = r->args;
  if (a.test) {
    if (a.removeInputs) return "--rm";
    if (r->directionArg != nullptr && a.direction == kaltor::cipher::DIRECTION_ENCRYPT) {
      return r->directionArg;
    }
  }
  return nullptr;
}

// Ends the reading of a many-files line; its mistakes in `r->args`.
void endManyFiles(Reading* r) {
  Arguments& a = r->args;
  if (const char* with = manyFilesMistake(r)) {
    r->args = mistake(Ending::kConflict, "--test", with);
    return;
  }
  // --test walks every regular file where no suffix narrows it.
  if (a.suffix == nullptr && (a.removeInputs || (a.recursive && !a.test))) {
    r->args = mistake(Ending::kNeedsSuffix, a.recursive ? "recursive" : "rm");
    return;
  }
  if (a.dashOperand && a.suffix != nullptr) {
    r->args = mistake(Ending::kDashWithSuffix, nullptr);
    return;
  }
  if (a.dashOperand && a.operandCount > 1) {
    r->args = mistake(Ending::kDashNotAlone, nullptr);
    return;
  }
  if (a.test) {
    a.direction = kaltor::cipher::DIRECTION_DECRYPT;
    r->directionArg = "--test";
  }
  if (a.operandCount == 0) r->args = mistake(Ending::kMissingOperand, nullptr);
}

// The short option `letters` starts with, a mistake in the long forms,
// naming the long option a newcomer from gzip or zstd means by it.
Arguments shortOptionMistake(const char* letters) {
  struct Hint {
    char letter;
    const char* hint;
  };
  static constexpr Hint kHints[] = {
      {'r', "the long option is --recursive"},
      {'S', "the long option is --suffix=SUF"},
      {'t', "the long option is --test"},
      {'f', "the long option is --force"},
      {'q', "the long option is --quiet"},
      {'v', "the long option is --verbose"},
      {'h', "the long option is --help"},
      {'V', "the long option is --version"},
      {'e', "the long option is --encipher"},
      {'d', "the long option is --decipher"},
      {'k', "inputs are kept unless --rm is given"},
      {'c', "standard output is OUTFILE '-', or no OUTFILE"},
  };
  for (const Hint& h : kHints) {
    if (h.letter == letters[0]) return mistake(Ending::kShortOptionHint, letters, h.hint);
  }
  return mistake(Ending::kShortOption, letters);
}

// Takes the option at argv[*i] (which starts with "--" and is not "--"),
// stepping *i over a separate value; false after a mistake or an answer in `r->args`.
bool takeOption(Reading* r, int argc, char** argv, int* i) {
  const char* arg = argv[*i];
  const char* name = arg + 2;
  const char* equals = std::strchr(name, '=');
  const std::size_t length =
      equals != nullptr ? static_cast<std::size_t>(equals - name) : std::strlen(name);
  const OptionName* o = findOption(name, length);
  if (o == nullptr) {
    r->args = mistake(Ending::kUnknownOption, arg);
    return false;
  }
  if (equals != nullptr && !takesValue(o->option)) {
    r->args = mistake(Ending::kNeedlessValue, o->name);
    return false;
  }
  switch (o->option) {
    case Option::kHelp:
    case Option::kVersion:
      r->args = longForm(o->option == Option::kHelp ? Request::kHelp : Request::kVersion);
      return false;
    case Option::kForce:
      r->args.force = true;
      return true;
    case Option::kSuffix:
    case Option::kRecursive:
    case Option::kTest:
    case Option::kRemove:
    case Option::kQuiet:
    case Option::kVerbose:
      return takeManyFilesOption(r, o, equals, argc, argv, i);
    case Option::kPassphraseFd:
    case Option::kPassphraseFile: {
      const char* value = equals != nullptr ? equals + 1 : nullptr;
      if (value == nullptr) {
        if (*i + 1 >= argc) {
          r->args = mistake(Ending::kMissingValue, o->name);
          return false;
        }
        value = argv[++*i];
      }
      if (o->option == Option::kPassphraseFile) {
        r->args.passphraseFile = value;
        return takeSource(r, "--passphrase-file");
      }
      const int fd = descriptorNumber(value);
      if (fd < 0 || fcntl(fd, F_GETFD) == -1) {
        r->args = mistake(fd < 0 ? Ending::kBadDescriptor : Ending::kClosedDescriptor, value);
        return false;
      }
      r->args.passphraseFd = fd;
      return takeSource(r, "--passphrase-fd");
    }
    case Option::kEncipher:
    case Option::kDecipher: {
      const std::uint8_t direction = o->option == Option::kEncipher
                                         ? kaltor::cipher::DIRECTION_ENCRYPT
                                         : kaltor::cipher::DIRECTION_DECRYPT;
      if (r->directionArg != nullptr && r->args.direction != direction) {
        r->args = mistake(Ending::kConflict, r->directionArg, arg);
        return false;
      }
      r->directionArg = arg;
      r->args.direction = direction;
      return true;
    }
  }
  return true;
}

}  // namespace

bool isLongForm(int argc, char** argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (argv[i][0] == '-' && argv[i][1] == '-') return true;
  }
  return false;
}

Arguments parseLongForm(int argc, char** argv) {
  Reading r{};
  r.args = longForm(Request::kRun);
  r.manyFiles = namesManyFiles(argc, argv);
  r.args.argc = argc;
  r.args.argv = argv;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (options && std::strcmp(arg, "--") == 0) {
      options = false;
    } else if (options && arg[0] == '-' && arg[1] == '-') {
      if (!takeOption(&r, argc, argv, &i)) return r.args;
    } else if (options && arg[0] == '-' && arg[1] != '\0') {
      return shortOptionMistake(arg + 1);
    } else if (!takeName(&r, arg)) {
      return r.args;
    }
  }
  if (r.manyFiles) {
    endManyFiles(&r);
    if (r.args.request == Request::kMistake) return r.args;
  } else if (r.args.recursive || r.args.removeInputs) {
    return mistake(Ending::kNeedsSuffix, r.args.recursive ? "recursive" : "rm");
  } else if (r.names == 0) {
    // No file named: a filter, as gzip is, unless standard input is the
    // user's keyboard, where the data cannot come from.
    if (isatty(0) == 1) return mistake(Ending::kMissingOperand, nullptr);
    r.args.inName = "/dev/stdin";
    r.args.inIsDash = true;
  }
  // The passphrase's line would be taken from the data's first bytes.
  if (r.args.passphraseFd == 0 && (r.args.inIsDash || r.args.dashOperand)) {
    return mistake(Ending::kPassphraseIsData, nullptr);
  }
  // Only a direction taken as --passphrase-fd's value, a mistake already.
  if (r.directionArg == nullptr) return mistake(Ending::kNoDirection, nullptr);
  return r.args;
}

const char* nextOperand(int argc, char** argv, OperandCursor* cursor) {
  if (cursor->at == 0) {
    cursor->at = 1;
    cursor->options = true;
  }
  while (cursor->at < argc) {
    const char* arg = argv[cursor->at++];
    if (!cursor->options) return arg;
    if (std::strcmp(arg, "--") == 0) {
      cursor->options = false;
    } else if (arg[0] == '-' && arg[1] == '-') {
      // A value given apart is the option's, not a name.
      const OptionName* o = findOption(arg + 2, std::strlen(arg + 2));
      if (o != nullptr && takesValue(o->option)) ++cursor->at;
    } else {
      return arg;
    }
  }
  return nullptr;
}

}  // namespace kaltor
