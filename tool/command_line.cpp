#include "tool/command_line.h"

#include <cstring>

#include "cipher/wipe.h"
#include "tool/format/messages.h"
#include "tool/output/output_file.h"
#include "tool/output/temp_cleanup.h"
#include "tool/run/input_file.h"
#include "tool/run/runs.h"
#include "tool/run/threads.h"
#include "tool/start/arguments.h"
#include "tool/start/core_choice.h"
#include "tool/start/key_text.h"
#include "tool/start/passphrase.h"

namespace kaltor {

namespace {

// The answers that need no file: the usage lines, --help and --version.
RunEnding answerWithoutRun(Request request) {
  switch (request) {
    case Request::kHelp:
      return {Ending::kHelp};
    case Request::kVersion:
      return {Ending::kVersion};
    default:
      return {Ending::kUsage};
  }
}

// Makes the key text from the passphrase argument, which is then overwritten
// so that the process list no longer shows it, or from the passphrase read or
// asked for.
RunEnding makeRunKeyText(const Arguments& args, const FileOps& ops, char keyText[kKeyTextLength]) {
  if (args.passphraseArg != nullptr) {
    makeKeyText(args.passphraseArg, keyText);
    kaltor::cipher::wipe(args.passphraseArg, std::strlen(args.passphraseArg));
    return {Ending::kDone};
  }
  Passphrase p{};
  const PassphraseOutcome outcome = getPassphrase(args, ops, &p);
  if (outcome == PassphraseOutcome::kGot) makeKeyText(p, keyText);
  kaltor::cipher::wipe(&p, sizeof p);
  switch (outcome) {
    case PassphraseOutcome::kGot:
      return {Ending::kDone};
    case PassphraseOutcome::kDiffer:
      return {Ending::kPassphrasesDiffer};
    case PassphraseOutcome::kNoTerminal:
      return {Ending::kNoTerminal};
    case PassphraseOutcome::kUnreadable:
      return {Ending::kPassphraseUnreadable, nullptr,
              args.passphraseFd >= 0 ? args.passphraseFd : 0};
    case PassphraseOutcome::kNone:
      break;
  }
  return {Ending::kUsage};
}

// Why an output was not opened.
RunEnding refusalOf(OutputOpen opened, const Arguments& args, const InputFile& in,
                    const FileOps& ops) {
  if (opened != OutputOpen::kIsInput) return {Ending::kCannotOpenOutput, args.outName};
  // Standard error may be the user's file too (`>> f 2>&1`): then the message
  // would land in it, and the status alone tells.
  return {sameOpenFile(ops, 2, in.fd) ? Ending::kInputIsOutputUnsaid : Ending::kInputIsOutput,
          args.inName};
}

// Opens the input and the output, runs, then commits the output or undoes it.
// A failure to open the input is the run's to report, after the output is
// known to be good.
RunEnding runOnFiles(const Arguments& args, const FileOps& ops, const char keyText[kKeyTextLength],
                     const RunSettings& settings) {
  ignoreWriteSignals();
  const InputFile in = openInput(args.inName, args.passphraseFd, ops);
  OutputFile out;
  const OutputOpen opened = openOutput(&out, args.outName, in.fd, ops);
  if (opened != OutputOpen::kOpened) {
    const RunEnding refused = refusalOf(opened, args, in, ops);
    closeInput(in, ops);
    return refused;
  }
  const RunEnding ending =
      runFile(args.direction, ops, in.fd, args.inName, &out, keyText, settings);
  closeInput(in, ops);
  if (ending.ending != Ending::kDone) {
    abortOutput(&out, ops);
    return ending;
  }
  if (!commitOutput(&out, ops)) return {Ending::kDataWriteError};
  return ending;
}

RunEnding runArguments(const Arguments& args, const FileOps& ops, const RunSettings& settings) {
  if (args.request != Request::kRun) return answerWithoutRun(args.request);
  RunEnding ending = pinCoreFromEnvironment();
  if (ending.ending == Ending::kDone) ending = pinThreadsFromEnvironment();
  if (ending.ending != Ending::kDone) return ending;

  char keyText[kKeyTextLength];
  ending = makeRunKeyText(args, ops, keyText);
  if (ending.ending == Ending::kDone) ending = runOnFiles(args, ops, keyText, settings);
  kaltor::cipher::wipe(keyText, sizeof keyText);
  return ending;
}

}  // namespace

int runCommandLine(int argc, char** argv, const FileOps& ops, const RunSettings& settings) {
  const Arguments args = parseArguments(argc, argv);
  const RunEnding ending = runArguments(args, ops, settings);
  printEnding(ending, args.form);
  return exitStatus(ending.ending);
}

}  // namespace kaltor
