// SPDX-License-Identifier: MIT
#include "tool/start/passphrase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cipher/cipher_interface.h"
#include "cipher/wipe.h"
#include "tool/format/messages.h"
#include "tool/start/terminal_prompt.h"

namespace kaltor {

namespace {

// True when `name` leads to the file open as descriptor 0 (/dev/stdin, or the
// file standard input was redirected from). A look-up opens nothing, so a
// FIFO is not disturbed.
bool namesStandardInput(const FileOps& ops, const char* name) {
  struct stat file {};
  return ops.fstatat(AT_FDCWD, name, &file, 0) == 0 && isOpenFile(ops, 0, file);
}

PassphraseOutcome fromLine(const FileOps& ops, int fd, Passphrase* p) {
  if (!readPassphraseLine(ops, fd, p)) return PassphraseOutcome::kUnreadable;
  return p->length > 0 ? PassphraseOutcome::kGot : PassphraseOutcome::kNone;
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
      kaltor::cipher::wipe(&again, sizeof again);
    }
  }
  endPrompting();
  return outcome;
}

}  // namespace

PassphraseOutcome getPassphrase(const Arguments& args, const FileOps& ops, Passphrase* p) {
  if (args.passphraseFd >= 0) return fromLine(ops, args.passphraseFd, p);
  if (isatty(0) || namesStandardInput(ops, args.inName)) {
    return fromTerminal(args.direction == kaltor::cipher::DIRECTION_ENCRYPT, p);
  }
  return fromLine(ops, 0, p);
}

}  // namespace kaltor
