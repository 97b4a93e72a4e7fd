// SPDX-License-Identifier: MIT
#include "tool/start/passphrase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  // A name that cannot be looked up counts as not being standard input.
  return ops.fstatat(AT_FDCWD, name, &file, 0) == 0 && isOpenFile(ops, 0, file);
}

PassphraseOutcome outcomeOf(LineRead read, const Passphrase& p) {
  switch (read) {
    case LineRead::kFailed:
      return PassphraseOutcome::kUnreadable;
    case LineRead::kTooLong:
      return PassphraseOutcome::kTooLong;
    case LineRead::kRead:
      break;
  }
  // A line read without error may still be empty, which counts as no passphrase.
  return p.length > 0 ? PassphraseOutcome::kGot : PassphraseOutcome::kNone;
}

PassphraseOutcome fromLine(const FileOps& ops, int fd, Passphrase* p, int* error) {
  const LineRead read = readPassphraseLine(ops, fd, p);
  // errno is saved at once, before a later call can change it.
  if (read == LineRead::kFailed) *error = errno;
  return outcomeOf(read, *p);
}

// Asks between beginPrompting (or beginPromptingOn) and endPrompting.
PassphraseOutcome prompted(bool twice, Passphrase* p) {
  // outcomeOf takes the passphrase by reference and reads its length only in its body, after
  // promptLine has filled it. Passed by value, it could be copied before the answer is there.
  PassphraseOutcome outcome = outcomeOf(promptLine(kPassphrasePrompt, p), *p);
  // The second question is put only after a usable first answer.
  if (outcome == PassphraseOutcome::kGot && twice) {
    Passphrase again{};
    const PassphraseOutcome second = outcomeOf(promptLine(kAgainPrompt, &again), again);
    if (second == PassphraseOutcome::kTooLong) {
      outcome = second;
    } else if (second != PassphraseOutcome::kGot || !samePassphrase(*p, again)) {
      // An empty or failed second answer also ends up here as a difference; only one that is too
      // long keeps its own outcome.
      outcome = PassphraseOutcome::kDiffer;
    }
    // The caller wipes only its own `p`, so this second copy has to be cleared here.
    kaltor::cipher::wipe(&again, sizeof again);
  }
  // Every path through the questions comes by here; an early return above would leave the
  // prompting begun.
  endPrompting();
  return outcome;
}

PassphraseOutcome fromTerminal(bool twice, Passphrase* p) {
  if (!beginPrompting()) return PassphraseOutcome::kNoTerminal;
  const PassphraseOutcome outcome = prompted(twice, p);
  // A failed read of the controlling terminal is taken as no answer.
  return outcome == PassphraseOutcome::kUnreadable ? PassphraseOutcome::kNone : outcome;
}

// A descriptor the user handed over: a terminal is asked as the prompt asks.
PassphraseOutcome fromDescriptor(const FileOps& ops, int fd, bool twice, Passphrase* p,
                                 int* error) {
  // If prompting cannot begin on the terminal, its line is read like that of any other descriptor.
  // `*error` stays 0 when the question was asked, even for kUnreadable.
  if (isatty(fd) == 1 && beginPromptingOn(fd)) return prompted(twice, p);
  return fromLine(ops, fd, p, error);
}

PassphraseOutcome fromFile(const FileOps& ops, const char* name, bool twice, Passphrase* p,
                           int* error) {
  // O_NOCTTY keeps a terminal named as the file from becoming the controlling one. Without
  // O_NONBLOCK, opening a FIFO waits for its writer.
  const int fd = ops.openat(AT_FDCWD, name, O_RDONLY | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    return PassphraseOutcome::kNoFile;
  }
  const PassphraseOutcome outcome = fromDescriptor(ops, fd, twice, p, error);
  // Closed whatever the outcome, unlike a descriptor from --passphrase-fd, which stays open. The
  // errno of a failed read is already in `*error`, so this call cannot spoil it.
  ops.close(fd);
  return outcome;
}

}  // namespace

PassphraseOutcome getPassphrase(const Arguments& args, const FileOps& ops, Passphrase* p,
                                int* error) {
  const bool twice = args.direction == kaltor::cipher::DIRECTION_ENCRYPT;
  *error = 0;
  if (args.passphraseFd >= 0) return fromDescriptor(ops, args.passphraseFd, twice, p, error);
  if (args.passphraseFile != nullptr) return fromFile(ops, args.passphraseFile, twice, p, error);
  // With standard input redirected from the very file named as input, the passphrase is asked on
  // the terminal, as reading it from descriptor 0 would use up the data's first line.
  if (isatty(0) || namesStandardInput(ops, args.inName)) return fromTerminal(twice, p);
  return fromLine(ops, 0, p, error);
}

RunEnding endingOfPassphrase(PassphraseOutcome outcome, const Arguments& args, int error) {
  switch (outcome) {
    case PassphraseOutcome::kGot:
      return {Ending::kDone};
    case PassphraseOutcome::kDiffer:
      return {Ending::kPassphrasesDiffer};
    case PassphraseOutcome::kNoTerminal:
      return {Ending::kNoTerminal};
    case PassphraseOutcome::kTooLong:
      return {Ending::kPassphraseTooLong};
    case PassphraseOutcome::kNoFile:
      return {Ending::kPassphraseFileUnopened, args.passphraseFile, 0, error};
    case PassphraseOutcome::kUnreadable:
      // Tests the sources in getPassphrase's order, where a descriptor goes before a file, so the
      // message names the one that was read.
      if (args.passphraseFd < 0 && args.passphraseFile != nullptr) {
        return {Ending::kPassphraseFileUnread, args.passphraseFile, 0, error};
      }
      // Without a descriptor or a file given, the line came from standard input or a prompt, and 0
      // is reported.
      return {Ending::kPassphraseUnreadable, nullptr,
              args.passphraseFd >= 0 ? args.passphraseFd : 0};
    case PassphraseOutcome::kNone:
      break;
  }
  return {Ending::kNoPassphrase};
}

}  // namespace kaltor
