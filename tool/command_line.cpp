#include "tool/command_line.h"

#include <fcntl.h>

#include <cstdint>
#include <cstring>

#include "cipher/wipe.h"
#include "tool/core_choice.h"
#include "tool/key_text.h"
#include "tool/messages.h"
#include "tool/output_file.h"
#include "tool/runs.h"
#include "tool/temp_cleanup.h"

namespace kaltor {

int runCommandLine(int argc, char** argv, const FileOps& ops) {
  if (argc != 4 && argc != 5) {
    printUsage();
    return 1;
  }
  std::uint8_t direction;
  if (std::strcmp(argv[1], "-e") == 0) {
    direction = cipher::DIRECTION_ENCRYPT;
  } else if (std::strcmp(argv[1], "-d") == 0) {
    direction = cipher::DIRECTION_DECRYPT;
  } else {
    printUsage();
    return 1;
  }
  char* passphrase = argv[2];
  if (passphrase[0] == '\0') {
    printUsage();
    return 1;
  }
  const char* inName = argv[3];
  const char* outName = argc == 5 ? argv[4] : nullptr;
  if (!pinCoreFromEnvironment()) return 1;

  ignoreWriteSignals();
  // A failure to open the input is the run's to report, after the output is
  // known to be good.
  const int inFd = ops.openat(AT_FDCWD, inName, O_RDONLY | O_CLOEXEC, 0);
  OutputFile out;
  const int opened = openOutput(&out, outName, inFd, ops);
  if (opened != OUTPUT_OPENED) {
    if (opened == OUTPUT_IS_INPUT) {
      printInputIsOutput(inName);
    } else {
      printCannotOpenOutput(outName);
    }
    if (inFd >= 0) ops.close(inFd);
    return 1;
  }

  char keyText[kKeyTextLength];
  makeKeyText(passphrase, keyText);
  cipher::wipe(passphrase, std::strlen(passphrase));

  int status = transformFile(direction, ops, inFd, inName, &out, keyText) ? 0 : 1;
  cipher::wipe(keyText, sizeof keyText);
  if (inFd >= 0) ops.close(inFd);
  if (status == 0) {
    if (!commitOutput(&out, ops)) {
      printDataWriteError();
      status = 1;
    }
  } else {
    abortOutput(&out, ops);
  }
  return status;
}

}  // namespace kaltor
