// SPDX-License-Identifier: MIT
#include "tool/run/many_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "cipher/cipher_interface.h"
#include "cipher/wipe.h"
#include "tool/format/messages.h"
#include "tool/format/progress_line.h"
#include "tool/format/verbose_line.h"
#include "tool/output/temp_cleanup.h"
#include "tool/run/descriptor_budget.h"
#include "tool/run/input_file.h"
#include "tool/run/many_job.h"
#include "tool/run/many_window.h"
#include "tool/run/threads.h"
#include "tool/start/core_choice.h"
#include "tool/start/folder_walk.h"
#include "tool/start/operands.h"
#include "tool/start/passphrase.h"

namespace kaltor {

namespace {

// The outputs a batch holds at most: no more named temporary files than the
// cleanup at a signal can hold, and a flush every few thousand files, which
// costs one sync per file system and per folder.
constexpr std::size_t kMostOutputs = kMaxArmedNames / 2;

// Descriptors kept aside: the passphrase's, a terminal's, the C library's.
constexpr long kSpareDescriptors = 16;

// The key text of the call's one passphrase. A file to run stands for the
// input in the look-up of whether standard input is data.
RunEnding makeCallKeyText(const Arguments& args, const Operand& first, const FileOps& ops,
                          char keyText[kKeyTextLength]) {
  Arguments asked = args;
  asked.inName = std::strcmp(first.name, "-") == 0 ? "/dev/stdin" : first.name;
  Passphrase p{};
  int error = 0;
  const PassphraseOutcome outcome = getPassphrase(asked, ops, &p, &error);
  if (outcome == PassphraseOutcome::kGot) makeKeyText(p, keyText);
  kaltor::cipher::wipe(&p, sizeof p);
  return endingOfPassphrase(outcome, args, error);
}

// Walks the folder `fd` named `shown`, running each file in walk order.
void runFolder(ManyCall* call, ManyWindow* window, int fd, const char* shown) {
  FolderWalk walk;
  int error = 0;
  if (!startWalk(&walk, fd, shown, *call->ops, &error)) {
    sayInTurn(call, {Ending::kCannotReadFolder, shown, 0, error});
    return;
  }
  const long before = call->heldOutside;
  for (;;) {
    call->heldOutside = before + static_cast<long>(walk.depth);
    const WalkItem item = nextInWalk(&walk, *call->ops);
    if (item.step == WalkStep::kEnd) break;
    if (item.step == WalkStep::kFile) {
      takeInput(call, window, {item.dirFd, item.name, item.shown, false, item.serial, item.size});
      continue;
    }
    // Said after the files before it.
    runWindow(call, window);
    if (item.step == WalkStep::kFolderFailed) {
      sayInTurn(call, {Ending::kCannotReadFolder, item.shown, 0, item.error});
    } else {
      sayInTurn(call, {Ending::kSkippedFile, item.shown}, false);
    }
  }
  runWindow(call, window);
  // The walk's folders are closed: nothing in hand is in them any more.
  call->folder = FolderInHand{};
  call->heldOutside = before;
  endWalk(&walk, *call->ops);
}

// --test's standard input, as one file would be read from it.
void testStandardInput(ManyCall* call) {
  const InputFile in = openInput("/dev/stdin", call->args->passphraseFd, *call->ops);
  if (in.fd < 0) {
    sayInTurn(call, {Ending::kCannotOpenInput, "standard input", 0, in.error});
    return;
  }
  const RunEnding tested = testedOne(*call, in.fd, "standard input");
  if (tested.ending != Ending::kDone) sayInTurn(call, tested, tested.ending != Ending::kTestPassed);
  closeInput(in, *call->ops);
}

// Runs every operand in order, then the last flush.
void runOperands(ManyCall* call, Operand* operands, std::size_t count, bool walks) {
  for (std::size_t i = 0; i < count; ++i) call->heldOutside += operands[i].folderFd >= 0 ? 1 : 0;
  ManyWindow window;
  for (std::size_t i = 0; i < count; ++i) {
    Operand& o = operands[i];
    if (std::strcmp(o.name, "-") == 0) {
      runWindow(call, &window);
      testStandardInput(call);
    } else if (o.folderFd >= 0) {
      runWindow(call, &window);
      runFolder(call, &window, o.folderFd, o.name);
      o.folderFd = -1;  // the walk closed it
      --call->heldOutside;
    } else {
      takeInput(call, &window, {AT_FDCWD, o.name, o.name, true, 0, o.size});
    }
  }
  // The walks are over: what is left to finish waits in the window and the batch.
  if (walks) {
    progressTotal(progressFilesDone() +
                  static_cast<long long>(window.jobs.size() + call->batch.outputs));
  }
  runWindow(call, &window);
  endWindow(&window);
  flushCall(call);
}

// The call's settings that the files share, read once.
void setUpCall(ManyCall* call) {
  const Arguments& args = *call->args;
  const long wanted = static_cast<long>(kMostOutputs) + 256;
  call->workers = filesSideBySide(*call->settings);
  call->descriptors = takeDescriptorBudget(wanted, kSpareDescriptors, call->workers > 1);
  call->batchRoom = args.test ? 1 : kMostOutputs;
  call->umask = umask(0);
  umask(call->umask);
  call->euid = geteuid();
  call->egid = getegid();
}

}  // namespace

void sayInTurn(ManyCall* call, const RunEnding& e, bool counts) {
  if (counts) call->failed = true;
  // A skip's note is not said under --quiet; its status stays.
  if (call->args->quiet && isSkipNote(e.ending)) return;
  if (batchHolds(call->batch)) {
    Message m;
    if (keepMessage(e, counts, &m) && queueMessage(&call->batch, std::move(m))) return;
    // No memory to wait with: said now, and the outputs waiting are
    // finished first, so that the messages keep their order (but while a
    // window is finished, whose outputs wait for the batch's folders).
    if (!call->finishing) flushCall(call);
  }
  clearProgress();
  printEnding(e, MessageForm::kLong);
}

void flushCall(ManyCall* call) {
  if (batchHolds(call->batch) && flushBatch(&call->batch, *call->ops)) call->failed = true;
}

int runManyFiles(const Arguments& args, const FileOps& ops, const RunSettings& settings) {
  RunEnding ending = pinCoreFromEnvironment();
  if (ending.ending == Ending::kDone) ending = pinThreadsFromEnvironment();
  if (ending.ending != Ending::kDone) {
    printEnding(ending, MessageForm::kLong);
    return exitStatus(ending.ending);
  }
  ManyCall call;
  call.args = &args;
  call.ops = &ops;
  call.settings = &settings;
  call.encipher = args.direction == kaltor::cipher::DIRECTION_ENCRYPT;
  std::size_t count = 0;
  Operand* operands = lookUpOperands(args, ops, &count, &call.failed);
  if (count == 0) {
    closeOperands(operands, count, ops);
    return call.failed ? 1 : 0;
  }
  char keyText[kKeyTextLength];
  ending = makeCallKeyText(args, operands[0], ops, keyText);
  if (ending.ending == Ending::kDone && !args.test) {
    call.storage = takeRunStorage(args.direction, keyText, &ending);
  }
  if (ending.ending != Ending::kDone) {
    closeOperands(operands, count, ops);
    kaltor::cipher::wipe(keyText, sizeof keyText);
    printEnding(ending, MessageForm::kLong);
    return 1;
  }
  call.keyText = keyText;
  setUpCall(&call);
  ignoreWriteSignals();
  setVerboseLines(args.verbose && !args.test);
  bool walks = false;
  for (std::size_t i = 0; i < count; ++i) walks |= operands[i].folderFd >= 0;
  startProgress(!args.quiet, walks ? -1 : static_cast<long long>(count));
  runOperands(&call, operands, count, walks);
  endProgress();
  closeOperands(operands, count, ops);
  call.folder = FolderInHand{};
  giveBackRunStorage(call.storage);
  kaltor::cipher::wipe(keyText, sizeof keyText);
  return call.failed ? 1 : 0;
}

}  // namespace kaltor
