#include "tool/command_line.h"

#include <cstring>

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
#include "tool/threads.h"

namespace kaltor {

namespace {

// The answers that need no file: the usage lines, --help and --version.
int answerWithoutRun(Request request) {
  switch (request) {
    case Request::kHelp:
      printHelp();
      return 0;
    case Request::kVersion:
      printVersion();
      return 0;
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
  printUsage();
  return 0;
}

// Opens the input and the output and runs. A failure to open the input is the
// run's to report, after the output is known to be good.
int runOnFiles(const Arguments& args, const FileOps& ops, const char keyText[kKeyTextLength],
               const RunSettings& settings) {
  ignoreWriteSignals();
  const InputFile in = openInput(args.inName, ops);
  OutputFile out;
  const int opened = openOutput(&out, args.outName, in.fd, ops);
  if (opened != OUTPUT_OPENED) {
    if (opened == OUTPUT_IS_INPUT) {
      // Standard error may be the user's file too (`>> f 2>&1`): then the
      // message would land in it, and the status alone tells.
      if (!sameOpenFile(ops, 2, in.fd)) printInputIsOutput(args.inName);
    } else {
      printCannotOpenOutput(args.outName);
    }
    closeInput(in, ops);
    return 1;
  }
  // The legacy forms keep refusing a stream their output cannot take.
  out.spoolStreams = args.passphraseArg == nullptr;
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
  if (args.request != Request::kRun) return answerWithoutRun(args.request);
  if (!pinCoreFromEnvironment()) return 1;
  if (!pinThreadsFromEnvironment()) return 1;

  char keyText[kKeyTextLength];
  if (!makeRunKeyText(args, ops, keyText)) return 1;
  const int status = runOnFiles(args, ops, keyText, settings);
  cipher::wipe(keyText, sizeof keyText);
  return status;
}

}  // namespace kaltor
