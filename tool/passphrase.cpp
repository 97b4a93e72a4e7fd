#include "tool/passphrase.h"

#include <sys/stat.h>
#include <unistd.h>

#include "cipher/cipher_interface.h"
#include "cipher/wipe.h"
#include "tool/messages.h"
#include "tool/terminal_prompt.h"

namespace kaltor {

namespace {

// True when `name` leads to the file open as descriptor 0 (/dev/stdin, or the
// file standard input was redirected from). stat opens nothing, so a FIFO is
// not disturbed.
bool namesStandardInput(const char* name) {
  struct stat file {};
  struct stat in {};
  return stat(name, &file) == 0 && fstat(0, &in) == 0 && file.st_dev == in.st_dev &&
         file.st_ino == in.st_ino;
}

PassphraseOutcome fromLine(int fd, Passphrase* p) {
  return readPassphraseLine(fd, p) && p->length > 0 ? PassphraseOutcome::kGot
                                                    : PassphraseOutcome::kNone;
}

PassphraseOutcome fromTerminal(bool twice, Passphrase* p) {
  if (!beginPrompting()) return PassphraseOutcome::kNoTerminal;
  PassphraseOutcome outcome = PassphraseOutcome::kNone;
  if (promptLine(kPassphrasePrompt, p) && p->length > 0) {
    outcome = PassphraseOutcome::kGot;
    if (twice) {
      Passphrase again{};
      if (!promptLine(kAgainPrompt, &again) || !samePassphrase(*p, again)) {
        outcome = PassphraseOutcome::kDiffer;
      }
      cipher::wipe(&again, sizeof again);
    }
  }
  endPrompting();
  return outcome;
}

}  // namespace

PassphraseOutcome getPassphrase(const Arguments& args, Passphrase* p) {
  if (args.passphraseFd >= 0) return fromLine(args.passphraseFd, p);
  if (isatty(0) || namesStandardInput(args.inName)) {
    return fromTerminal(args.direction == cipher::DIRECTION_ENCRYPT, p);
  }
  return fromLine(0, p);
}

}  // namespace kaltor
