// SPDX-License-Identifier: MIT
#include "tool/start/arguments.h"

#include <cstring>

#include "cipher/cipher_interface.h"
#include "tool/start/long_options.h"

namespace kaltor {

namespace {

bool is(const char* arg, const char* text) { return std::strcmp(arg, text) == 0; }

// Leaves `form` at its default, kLegacy, which parseLongForm's results replace with kLong.
Arguments answer(Request request) {
  Arguments a;
  a.request = request;
  return a;
}

Arguments legacyForm(int argc, char** argv) {
  if (argc == 2 && is(argv[1], "-h")) return answer(Request::kHelp);
  // argc counts the program name, so 4 or 5 guarantees argv[1] to argv[3] below.
  if (argc != 4 && argc != 5) return answer(Request::kUsage);
  std::uint8_t direction;
  if (is(argv[1], "-e")) {
    direction = kaltor::cipher::DIRECTION_ENCRYPT;
  } else if (is(argv[1], "-d")) {
    direction = kaltor::cipher::DIRECTION_DECRYPT;
  } else {
    return answer(Request::kUsage);
  }
  // An empty passphrase would otherwise become a key text of 64 '0's.
  if (argv[2][0] == '\0') return answer(Request::kUsage);
  Arguments a = answer(Request::kRun);
  a.direction = direction;
  a.passphraseArg = argv[2];
  a.inName = argv[3];
  a.outName = argc == 5 ? argv[4] : nullptr;
  return a;
}

}  // namespace

Arguments parseArguments(int argc, char** argv) {
  // Tested before isLongForm, which looks past the first argument: `-e --help in` is a run with
  // the passphrase `--help`, not a request for help.
  if (argc >= 2 && (is(argv[1], "-e") || is(argv[1], "-d"))) return legacyForm(argc, argv);
  if (isLongForm(argc, argv)) return parseLongForm(argc, argv);
  return legacyForm(argc, argv);
}

}  // namespace kaltor
