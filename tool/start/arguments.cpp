#include "tool/start/arguments.h"

#include <fcntl.h>

#include <cstring>

#include "cipher/cipher_interface.h"

namespace kaltor {

namespace {

bool is(const char* arg, const char* text) { return std::strcmp(arg, text) == 0; }

// The descriptor `text` names in plain decimal (no sign, no space), or -1 when
// it is no number or no descriptor open here.
int openDescriptor(const char* text) {
  int fd = 0;
  if (*text == '\0') return -1;
  for (const char* c = text; *c != '\0'; ++c) {
    // Descriptors stay far below a million; the bound keeps the sum in range.
    if (*c < '0' || *c > '9' || fd > 99999) return -1;
    fd = fd * 10 + (*c - '0');
  }
  return fcntl(fd, F_GETFD) == -1 ? -1 : fd;
}

Arguments usage(MessageForm form = MessageForm::kLegacy) {
  return {Request::kUsage, 0, nullptr, -1, nullptr, nullptr, form};
}

Arguments legacyForm(int argc, char** argv) {
  if (argc != 4 && argc != 5) return usage();
  std::uint8_t direction;
  if (is(argv[1], "-e")) {
    direction = kaltor::cipher::DIRECTION_ENCRYPT;
  } else if (is(argv[1], "-d")) {
    direction = kaltor::cipher::DIRECTION_DECRYPT;
  } else {
    return usage();
  }
  if (argv[2][0] == '\0') return usage();
  return {Request::kRun,       direction, argv[2], -1, argv[3], argc == 5 ? argv[4] : nullptr,
          MessageForm::kLegacy};
}

Arguments longForm(int argc, char** argv, std::uint8_t direction) {
  int next = 2;
  int fd = -1;
  if (next < argc && is(argv[next], "--passphrase-fd")) {
    if (next + 1 >= argc) return usage(MessageForm::kLong);
    fd = openDescriptor(argv[next + 1]);
    if (fd < 0) return usage(MessageForm::kLong);
    next += 2;
  }
  const int names = argc - next;
  if (names != 1 && names != 2) return usage(MessageForm::kLong);
  return {
      Request::kRun,     direction, nullptr, fd, argv[next], names == 2 ? argv[next + 1] : nullptr,
      MessageForm::kLong};
}

}  // namespace

Arguments parseArguments(int argc, char** argv) {
  if (argc == 2 && (is(argv[1], "--help") || is(argv[1], "-h"))) {
    return {Request::kHelp, 0, nullptr, -1, nullptr, nullptr, MessageForm::kLong};
  }
  if (argc == 2 && is(argv[1], "--version")) {
    return {Request::kVersion, 0, nullptr, -1, nullptr, nullptr, MessageForm::kLong};
  }
  if (argc >= 2 && is(argv[1], "--encipher"))
    return longForm(argc, argv, kaltor::cipher::DIRECTION_ENCRYPT);
  if (argc >= 2 && is(argv[1], "--decipher"))
    return longForm(argc, argv, kaltor::cipher::DIRECTION_DECRYPT);
  return legacyForm(argc, argv);
}

}  // namespace kaltor
