// SPDX-License-Identifier: MIT
#include "tool/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cipher/cipher_interface.h"
#include "cipher/wipe.h"
#include "tool/format/messages.h"
#include "tool/format/progress_line.h"
#include "tool/format/verbose_line.h"
#include "tool/io/broken_pipe.h"
#include "tool/output/output_check.h"
#include "tool/output/output_file.h"
#include "tool/output/temp_cleanup.h"
#include "tool/output/terminal_output.h"
#include "tool/route/route.h"
#include "tool/run/finish_run.h"
#include "tool/run/input_file.h"
#include "tool/run/many_files.h"
#include "tool/run/runs.h"
#include "tool/run/stream_run.h"
#include "tool/run/threads.h"
#include "tool/start/arguments.h"
#include "tool/start/core_choice.h"
#include "tool/start/key_text.h"
#include "tool/start/passphrase.h"

namespace kaltor {

namespace {

// The answers that need no file: the usage lines, a long form's mistake,
// --help and --version.
RunEnding answerWithoutRun(const Arguments& args) {
  switch (args.request) {
    case Request::kHelp:
      return {Ending::kHelp};
    case Request::kVersion:
      return {Ending::kVersion};
    case Request::kMistake:
      return args.mistake;
    default:
      return {Ending::kUsage};
  }
}

// The output as the long forms' messages name it.
const char* shownOutput(const Arguments& args) {
  return args.outName != nullptr ? args.outName : "standard output";
}

// The input as the messages name it.
const char* shownInput(const Arguments& args) {
  return args.inIsDash ? "standard input" : args.inName;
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
  int error = 0;
  const PassphraseOutcome outcome = getPassphrase(args, ops, &p, &error);
  if (outcome == PassphraseOutcome::kGot) makeKeyText(p, keyText);
  kaltor::cipher::wipe(&p, sizeof p);
  return endingOfPassphrase(outcome, args, error);
}

// Why an output was not opened.
RunEnding refusalOf(OutputOpen opened, const Arguments& args, const InputFile& in,
                    const FileOps& ops, int error) {
  if (opened == OutputOpen::kNoSpool) return {Ending::kCannotCreateTemp, spoolFolder(), 0, error};
  if (opened != OutputOpen::kIsInput) return {Ending::kCannotOpenOutput, args.outName, 0, error};
  // Standard error may be the user's file too (`>> f 2>&1`): then the message
  // would land in it, and the status alone tells.
  return {sameOpenFile(ops, 2, in.fd) ? Ending::kInputIsOutputUnsaid : Ending::kInputIsOutput,
          shownInput(args)};
}

// A stream to encipher in the long forms goes through a spool where its
// output cannot take the header last; the legacy forms keep refusing it.
bool spoolsStream(const Arguments& args, const InputFile& in, const FileOps& ops) {
  RunFacts facts;
  facts.form = args.form == MessageForm::kLong ? RunForm::kLong : RunForm::kLegacy;
  facts.encipher = args.direction == kaltor::cipher::DIRECTION_ENCRYPT;
  Route route = chooseRoute(facts);
  struct stat st;
  if ((route.asks & kAskInput) != 0) {
    const bool stream =
        in.fd >= 0 && ops.fstatat(in.fd, "", &st, AT_EMPTY_PATH) == 0 && isStreamInput(st);
    facts.input = stream ? InputKind::kStream : InputKind::kRegular;
    route = chooseRoute(facts);
  }
  return route.spoolsStream;
}

// The files of a run, as far as they are open.
struct RunFiles {
  InputFile in{-1, false, 0};
  bool inOpen = false;  // openInput was called
  OutputFile out;
  bool outOpen = false;  // openOutput succeeded: to be committed or aborted
};

// The long forms' files before the passphrase is asked for: the input
// opened, the output checked (output_check.h), or opened where that creates
// nothing and cannot block, so that a run that cannot work fails before the
// user types anything.
RunEnding prepareFiles(const Arguments& args, const FileOps& ops, RunFiles* f) {
  f->in = openInput(args.inName, args.passphraseFd, ops);
  f->inOpen = true;
  if (f->in.fd < 0) return {Ending::kCannotOpenInput, shownInput(args), 0, f->in.error};
  const bool spool = spoolsStream(args, f->in, ops);
  int error = 0;
  OutputOpen result = OutputOpen::kOpened;
  if (opensAtOnce(args.outName)) {
    errno = 0;
    result = openOutput(&f->out, args.outName, f->in.fd, ops, spool);
    error = errno;
    f->outOpen = result == OutputOpen::kOpened;
  } else {
    result = checkOutput(args.outName, spool, ops, &error);
  }
  if (result == OutputOpen::kOpened) return {Ending::kDone};
  const RunEnding refused = refusalOf(result, args, f->in, ops, error);
  closeInput(f->in, ops);
  f->inOpen = false;
  return refused;
}

// After a failure before the run: what prepareFiles opened, undone.
void releaseFiles(RunFiles* f, const FileOps& ops) {
  if (f->outOpen) abortOutput(&f->out, ops);
  if (f->inOpen) closeInput(f->in, ops);
}

// Opens the input and the output where prepareFiles did not, runs, then
// commits the output or undoes it. In the legacy forms a failure to open the
// input is the run's to report, after the output is known to be good; the
// long forms name the input and the reason first, before the output is made.
RunEnding runOnFiles(const Arguments& args, const FileOps& ops, const char keyText[kKeyTextLength],
                     const RunSettings& settings, RunFiles* f) {
  ignoreWriteSignals();
  if (!f->inOpen) f->in = openInput(args.inName, args.passphraseFd, ops);
  const InputFile in = f->in;
  if (args.form == MessageForm::kLong && in.fd < 0) {
    return {Ending::kCannotOpenInput, shownInput(args), 0, in.error};
  }
  OutputFile& out = f->out;
  if (!f->outOpen) {
    errno = 0;
    const OutputOpen opened =
        openOutput(&out, args.outName, in.fd, ops, spoolsStream(args, in, ops));
    const int openError = errno;
    if (opened != OutputOpen::kOpened) {
      const RunEnding refused = refusalOf(opened, args, in, ops, openError);
      closeInput(in, ops);
      return refused;
    }
  }
  // Until the commit, a spooled stream's bytes go to the spool only.
  const bool spooled = out.way == &kWriteSpool;
  // A long run's bytes on the terminal, as zstd shows them; a stream's size is not known.
  const bool line = args.form == MessageForm::kLong && !args.quiet;
  if (line) {
    struct stat st;
    const bool sized =
        in.fd >= 0 && ops.fstatat(in.fd, "", &st, AT_EMPTY_PATH) == 0 && S_ISREG(st.st_mode);
    startRunProgress(true, sized ? st.st_size : -1);
  }
  RunEnding ending = runFile(args.direction, ops, in.fd, shownInput(args), &out, keyText, settings);
  if (line) endProgress();
  closeInput(in, ops);
  return finishRun(ending, &out, ops, {shownOutput(args), spooled, spoolFolder()});
}

RunEnding runArguments(const Arguments& args, const FileOps& ops, const RunSettings& settings) {
  if (args.request != Request::kRun) return answerWithoutRun(args);
  RunEnding ending = pinCoreFromEnvironment();
  if (ending.ending == Ending::kDone) ending = pinThreadsFromEnvironment();
  if (ending.ending != Ending::kDone) return ending;
  // Enciphered bytes would only garble a terminal; refused before a
  // passphrase is asked for them.
  if (args.form == MessageForm::kLong && args.direction == kaltor::cipher::DIRECTION_ENCRYPT &&
      !args.force && outputIsTerminal(args.outName, ops)) {
    return {Ending::kTerminalOutput, shownOutput(args)};
  }
  RunFiles files;
  if (args.form == MessageForm::kLong) {
    ending = prepareFiles(args, ops, &files);
    if (ending.ending != Ending::kDone) return ending;
    // A file the header cannot record is refused before a passphrase is typed for it.
    struct stat st;
    if (args.direction == kaltor::cipher::DIRECTION_ENCRYPT &&
        ops.fstatat(files.in.fd, "", &st, AT_EMPTY_PATH) == 0 && S_ISREG(st.st_mode) &&
        st.st_size - std::max<off_t>(ops.lseek(files.in.fd, 0, SEEK_CUR), 0) > settings.sizeLimit) {
      releaseFiles(&files, ops);
      return {Ending::kFileTooLarge, shownInput(args)};
    }
  }

  char keyText[kKeyTextLength];
  ending = makeRunKeyText(args, ops, keyText);
  if (ending.ending == Ending::kDone) {
    ending = runOnFiles(args, ops, keyText, settings, &files);
  } else {
    releaseFiles(&files, ops);
  }
  kaltor::cipher::wipe(keyText, sizeof keyText);
  return ending;
}

}  // namespace

int runCommandLine(int argc, char** argv, const FileOps& ops, const RunSettings& settings) {
  notePipeActionAtStart();
  const Arguments args = parseArguments(argc, argv);
  // Many files say their own messages, each in its turn.
  if (isManyFiles(args)) return runManyFiles(args, ops, settings);
  const RunEnding ending = runArguments(args, ops, settings);
  // The output is undone and the key wiped by now.
  const bool writeFailed =
      ending.ending == Ending::kHeaderWriteError || ending.ending == Ending::kDataWriteError;
  if (args.form == MessageForm::kLong && writeFailed && endsByBrokenPipe(ending.error)) {
    endByBrokenPipe();
  }
  printEnding(ending, args.form);
  if (ending.ending == Ending::kDone && args.request == Request::kRun && args.verbose) {
    printEnding(finishedLine(shownInput(args), shownOutput(args)), MessageForm::kLong);
  }
  return exitStatus(ending.ending);
}

}  // namespace kaltor
