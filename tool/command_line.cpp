#include "tool/command_line.h"

#include <cerrno>
#include <cstring>

#include "cipher/cipher_interface.h"
#include "cipher/wipe.h"
#include "tool/arguments.h"
#include "tool/core_choice.h"
#include "tool/input_file.h"
#include "tool/key_text.h"
#include "tool/messages.h"
#include "tool/output_file.h"
#include "tool/passphrase.h"
#include "tool/runs.h"
#include "tool/temp_cleanup.h"
#include "tool/terminal_output.h"
#include "tool/threads.h"

namespace kaltor {

namespace {

// The answers that need no file: the usage lines, a long form's mistake,
// --help and --version.
int answerWithoutRun(const Arguments& args) {
  switch (args.request) {
    case Request::kHelp:
      printHelp();
      return 0;
    case Request::kVersion:
      printVersion();
      return 0;
    case Request::kMistake:
      printMistake(args);
      return 2;
    default:
      printUsage();
      return 1;
  }
}

// Makes the key text from the passphrase argument, which is then overwritten
// so that the process list no longer shows it, or from the passphrase read or
// asked for. Returns 1, or 0 after printing why there is none.
int makeRunKeyText(const Arguments& args, const FileOps& ops, char keyText[kKeyTextLength]) {
  if (args.passphraseArg != nullptr) {
    makeKeyText(args.passphraseArg, keyText);
    cipher::wipe(args.passphraseArg, std::strlen(args.passphraseArg));
    return 1;
  }
  Passphrase p{};
  const PassphraseOutcome outcome = getPassphrase(args, ops, &p);
  if (outcome == PassphraseOutcome::kGot) makeKeyText(p, keyText);
  cipher::wipe(&p, sizeof p);
  switch (outcome) {
    case PassphraseOutcome::kGot:
      return 1;
    case PassphraseOutcome::kDiffer:
      printPassphrasesDiffer();
      return 0;
    case PassphraseOutcome::kNoTerminal:
      printNoTerminal();
      return 0;
    case PassphraseOutcome::kNone:
      break;
  }
  printNoPassphrase();
  return 0;
}

// Opens the input and the output and runs. A failure to open the input is the
// run's to report, after the output is known to be good.
int runOnFiles(const Arguments& args, const FileOps& ops, const char keyText[kKeyTextLength],
               const RunSettings& settings) {
  ignoreWriteSignals();
  const InputFile in = openInput(args.inName, ops);
  // The legacy forms report a missing input after the output is known to be
  // good, in the runs' words; the long forms name it, and the reason, first.
  if (args.longForm && in.fd < 0) {
    printCannotOpenInput(args.inName, in.error);
    return 1;
  }
  OutputFile out;
  errno = 0;
  const int opened = openOutput(&out, args.outName, in.fd, ops);
  const int openError = errno;
  if (opened != OUTPUT_OPENED) {
    if (opened == OUTPUT_IS_INPUT) {
      // Standard error may be the user's file too (`>> f 2>&1`): then the
      // message would land in it, and the status alone tells.
      if (!sameOpenFile(ops, 2, in.fd)) printInputIsOutput(args.inName);
    } else {
      printCannotOpenOutput(args.outName, openError);
    }
    closeInput(in, ops);
    return 1;
  }
  int status =
      transformFile(args.direction, ops, in.fd, args.inName, &out, keyText, settings) ? 0 : 1;
  closeInput(in, ops);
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

}  // namespace

int runCommandLine(int argc, char** argv, const FileOps& ops, const RunSettings& settings) {
  const Arguments args = parseArguments(argc, argv);
  setMessageForm(args.longForm, args.outName);
  if (args.request != Request::kRun) return answerWithoutRun(args);
  if (!pinCoreFromEnvironment()) return 1;
  if (!pinThreadsFromEnvironment()) return 1;
  // Enciphered bytes would only garble the terminal; refused before a
  // passphrase is asked for them.
  if (args.longForm && args.direction == cipher::DIRECTION_ENCRYPT && !args.force &&
      outputIsTerminal(args.outName, ops)) {
    printTerminalOutput(args.outName != nullptr ? args.outName : "standard output");
    return 1;
  }

  char keyText[kKeyTextLength];
  if (!makeRunKeyText(args, ops, keyText)) return 1;
  const int status = runOnFiles(args, ops, keyText, settings);
  cipher::wipe(keyText, sizeof keyText);
  return status;
}

}  // namespace kaltor
