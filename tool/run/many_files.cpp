// SPDX-License-Identifier: MIT
#include "tool/run/many_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cipher/cipher_interface.h"
#include "cipher/wipe.h"
#include "tool/format/messages.h"
#include "tool/format/progress_line.h"
#include "tool/format/verbose_line.h"
#include "tool/output/direct_io.h"
#include "tool/output/output_file.h"
#include "tool/output/temp_cleanup.h"
#include "tool/run/batch_sync.h"
#include "tool/run/check_file.h"
#include "tool/run/input_file.h"
#include "tool/run/side_by_side.h"
#include "tool/run/threads.h"
#include "tool/start/core_choice.h"
#include "tool/start/folder_walk.h"
#include "tool/start/operands.h"
#include "tool/start/passphrase.h"

namespace kaltor {

namespace {

// Files up to kSmallBytes are each run whole on one thread, side by side,
// with plain writes, and made durable in batches; so are those up to
// kWholeBytes on a file system with no disk behind it: 100 files of 10 MiB
// there took 2.5 times as long as one of 1000 MiB each through the mapped run,
// whose start is dear for 10 MiB. On a disk any other new output up to
// kWholeBytes goes through the run of one file on every worker, straight to
// the device where it takes direct writes, and waits in the batch for its
// syncs: 100 files of 10 MiB run side by side there were at times twice as
// slow (bench/many_files.sh). A larger file, or a replacement, is finished on
// its own.
constexpr off_t kSmallBytes = 1 << 20;
constexpr off_t kWholeBytes = 64 << 20;

// A small file whose input and output are open, to be run side by side with
// others, then committed in the batch.
struct Job {
  int inFd;
  OutputFile out;
  struct stat st;  // the input's
  char* shownIn;   // these three of malloc's, the job's own
  char* shownOut;
  char* inBase;  // the input's own name in its folder
  RunEnding ending;
};

void forgetJobTexts(Job* job) {
  std::free(job->shownIn);
  std::free(job->shownOut);
  std::free(job->inBase);
}

// A group's steps in order: a job, or a message said while jobs were waiting.
struct Step {
  bool isJob;
  Said said;
  Job job;
};

struct Call {
  const Arguments* args;
  const FileOps* ops;
  const RunSettings* settings;
  const char* keyText;
  bool encipher;
  bool failed;
  SyncBatch batch;
  Step* group;  // of malloc's: `groupCount` steps in `groupRoom`
  std::size_t groupCount;
  std::size_t groupRoom;
  std::size_t groupJobs;
  int workers;  // files run side by side
};

// Adds `step` to the group; false when no memory can be had.
bool addStep(Call* call, const Step& step) {
  if (call->groupCount == call->groupRoom) {
    const std::size_t more = call->groupRoom == 0 ? 64 : call->groupRoom * 2;
    auto* grown = static_cast<Step*>(std::realloc(call->group, more * sizeof(Step)));
    if (grown == nullptr) return false;
    call->group = grown;
    call->groupRoom = more;
  }
  call->group[call->groupCount++] = step;
  return true;
}

// Keeps `said` in the batch, or says it now where no memory can be had.
void keepSaid(Call* call, Said said) {
  if (queueSaid(&call->batch, said)) return;
  sayNow(said);
  forgetSaid(&said);
}

// Says `e` in the long form, after what the group and the batch hold; marks
// the call failed unless `counts` is false. A skip's note is not said under
// --quiet; its status stays.
void say(Call* call, const RunEnding& e, bool counts = true) {
  if (call->args->quiet && isSkipNote(e.ending)) {
    call->failed |= counts;
    return;
  }
  if (call->groupCount > 0) {
    Step step{};
    step.isJob = false;
    step.said = saidOf(e, counts);
    if (!addStep(call, step)) {
      sayNow(step.said);
      forgetSaid(&step.said);
    }
  } else if (batchHolds(call->batch)) {
    keepSaid(call, saidOf(e, counts));
  } else {
    clearProgress();
    printEnding(e, MessageForm::kLong);
  }
  if (counts) call->failed = true;
}

void flush(Call* call) {
  if (batchHolds(call->batch) && flushBatch(&call->batch, *call->ops)) call->failed = true;
}

void runJob(void* steps, std::size_t i, const Call* call) {
  Step& step = static_cast<Step*>(steps)[i];
  if (!step.isJob) return;
  Job& job = step.job;
  job.ending = runFile(call->args->direction, *call->ops, job.inFd, job.shownIn, &job.out,
                       call->keyText, *call->settings);
}

// The call whose group runs now: the side-by-side threads' work takes only
// the steps and an index.
const Call* gRunningCall = nullptr;

void runStep(void* steps, std::size_t i) { runJob(steps, i, gRunningCall); }

// Runs the group's jobs side by side, each on one thread, then, in order,
// undoes the failed ones and puts the others in the batch, which is flushed.
void runGroup(Call* call) {
  if (call->groupCount == 0) return;
  Step* steps = call->group;
  const std::size_t count = call->groupCount;
  // Each file on one thread: no file's run starts a pipeline of its own.
  // The count pinned before comes back after, so that a later file run on
  // its own takes the workers its kind of run would (a mapped run more).
  const int pinnedBefore = pinnedThreads();
  pinThreads(1);
  gRunningCall = call;
  runSideBySide(runStep, steps, count, call->workers);
  gRunningCall = nullptr;
  pinThreads(pinnedBefore);
  const FileOps& ops = *call->ops;
  // Emptied first: what is kept below goes to the batch, not back here.
  call->groupCount = 0;
  call->groupJobs = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Step& step = steps[i];
    if (!step.isJob) {
      keepSaid(call, step.said);
      continue;
    }
    Job& job = step.job;
    ops.close(job.inFd);
    RunEnding& ending = job.ending;
    const int folder =
        ending.ending == Ending::kDone ? ops.fcntl(job.out.dirFd, F_DUPFD_CLOEXEC, 3) : -1;
    if (ending.ending == Ending::kDone && folder < 0) ending = {Ending::kDataWriteError};
    if (ending.ending != Ending::kDone) {
      abortOutput(&job.out, ops);
      if (ending.ending == Ending::kHeaderWriteError || ending.ending == Ending::kDataWriteError) {
        ending.name = job.shownOut;
      }
      keepSaid(call, saidOf(ending, true));
      call->failed = true;
      forgetJobTexts(&job);
      continue;
    }
    job.out.folderSyncLater = true;
    if (!queueOutput(&call->batch, {job.out, folder, job.shownOut, call->args->removeInputs,
                                    job.inBase, job.shownIn, job.st})) {
      // No room to wait: finished here, with its own syncs.
      job.out.folderSyncLater = false;
      const IoOutcome committed = commitOutput(&job.out, ops);
      if (committed.error != 0) {
        keepSaid(call, saidOf({Ending::kDataWriteError, job.shownOut, 0, committed.error}, true));
        call->failed = true;
      }
      ops.close(folder);
      forgetJobTexts(&job);
    }
  }
  flush(call);
}

// One input: `base` in the folder `dirFd` (AT_FDCWD and the name as given for
// one named on the command line).
struct Input {
  int dirFd;
  const char* base;
  const char* shown;
  bool named;  // on the command line: links followed
};

// The name under which openOutput finds `base` in the open folder `dirFd`:
// the folder's descriptor, not its path, so that the walk's folders are never
// looked up again by name.
// In memory of malloc's, which the caller frees; null when there is none.
char* pathIn(int dirFd, const char* base) {
  if (dirFd == AT_FDCWD) return strdup(base);
  const std::size_t bytes = 48 + std::strlen(base);
  char* path = static_cast<char*>(std::malloc(bytes));
  if (path != nullptr) std::snprintf(path, bytes, "/proc/self/fd/%d/%s", dirFd, base);
  return path;
}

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

// --test over one open input.
void testOne(Call* call, int fd, const char* shown) {
  const RunEnding ending = checkFile(*call->ops, fd, shown, call->keyText);
  progressFileDone();
  if (ending.ending != Ending::kDone) {
    say(call, ending);
  } else if (call->args->verbose && !call->args->quiet) {
    say(call, {Ending::kTestPassed, shown}, false);
  }
}

// Why an output was not opened.
RunEnding refusalOf(OutputOpen opened, const char* shownOut, int error) {
  if (opened == OutputOpen::kNoSpool) return {Ending::kCannotCreateTemp, spoolFolder(), 0, error};
  return {Ending::kCannotOpenOutput, shownOut, 0, error};
}

// Runs the input `fd` into the open output `out` on its own, then commits the
// output and, under --rm, removes the input.
// With `batched` (a new output), the commit waits in the batch as a group's
// outputs do.
void runAlone(Call* call, const Input& in, int fd, const struct stat& st, OutputFile* out,
              const char* shownOut, bool batched) {
  const FileOps& ops = *call->ops;
  RunEnding ending =
      runFile(call->args->direction, ops, fd, in.shown, out, call->keyText, *call->settings);
  if (ending.ending != Ending::kDone) {
    abortOutput(out, ops);
    if (ending.ending == Ending::kHeaderWriteError || ending.ending == Ending::kDataWriteError) {
      ending.name = shownOut;
    }
    say(call, ending);
    return;
  }
  // The output's folder is the input's: --rm removes the input there.
  const int folder = ops.fcntl(out->dirFd, F_DUPFD_CLOEXEC, 3);
  if (batched && folder >= 0) {
    out->folderSyncLater = true;
    BatchedOutput waiting{*out,
                          folder,
                          strdup(shownOut),
                          call->args->removeInputs,
                          strdup(baseOf(in.base)),
                          strdup(in.shown),
                          st};
    if (waiting.shownOut != nullptr && waiting.inBase != nullptr && waiting.shownIn != nullptr &&
        queueOutput(&call->batch, waiting)) {
      if (call->batch.outputs >= call->batch.capacity) flush(call);
      return;
    }
    std::free(waiting.shownOut);
    std::free(waiting.inBase);
    std::free(waiting.shownIn);
    out->folderSyncLater = false;
  }
  if (const IoOutcome committed = commitOutput(out, ops); committed.error != 0) {
    ending = {Ending::kDataWriteError, shownOut, 0, committed.error};
  }
  if (ending.ending == Ending::kDone) progressFileDone();
  if (ending.ending == Ending::kDone && verboseLines()) {
    say(call, finishedLine(in.shown, shownOut), false);
  }
  if (ending.ending != Ending::kDone) {
    say(call, ending);
  } else if (call->args->removeInputs) {
    const RunEnding removed = folder < 0
                                  ? RunEnding{Ending::kCannotRemove, in.shown, 0, EBADF}
                                  : removeInput(ops, folder, baseOf(in.base), in.shown, st, true);
    if (removed.ending != Ending::kDone) say(call, removed);
    if (removed.ending == Ending::kDone && verboseLines()) {
      say(call, {Ending::kRemoved, in.shown}, false);
    }
  }
  if (folder >= 0) ops.close(folder);
}

// Opens the output of the input `fd` under --suffix, with the input's
// permission bits where it is new (`*fresh`); false after its message.
bool openSuffixed(Call* call, const Input& in, int fd, const struct stat& st, const char* base,
                  const char* shownOut, OutputFile* out, bool* fresh) {
  const FileOps& ops = *call->ops;
  char* path = pathIn(in.dirFd, base);
  if (path == nullptr) {
    say(call, {Ending::kOutOfMemory});
    return false;
  }
  errno = 0;
  const OutputOpen opened = openOutput(out, path, fd, ops);
  const int openError = errno;
  std::free(path);
  if (opened != OutputOpen::kOpened) {
    say(call, refusalOf(opened, shownOut, openError));
    return false;
  }
  // A new output gets its input's permission bits, as gzip gives them: a
  // private file deciphers into a private file.
  *fresh = !out->replacing && (out->way == &kWriteUnnamedTemp || out->way == &kWriteNamedTemp);
  if (*fresh && ops.fchmod(out->fd, st.st_mode & 0777) != 0) {
    const int error = errno;
    abortOutput(out, ops);
    say(call, {Ending::kCannotOpenOutput, shownOut, 0, error});
    return false;
  }
  return true;
}

// Puts the open input `fd` and its open output `out` in the group; false,
// nothing taken, when that cannot be done.
bool joinGroup(Call* call, const Input& in, int fd, const struct stat& st, const OutputFile& out,
               const char* shownOut) {
  const int inFd = call->ops->fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (inFd < 0) return false;
  Step step{};
  step.isJob = true;
  // Plain writes: a mapped run's SIGBUS guard is the process's, one run at a
  // time, and a run on one thread gains nothing from it.
  OutputFile plain = out;
  plain.writes = DataWrites{};
  step.job = {
      inFd,           plain, st, strdup(in.shown), strdup(shownOut), strdup(baseOf(in.base)),
      {Ending::kDone}};
  if (step.job.shownIn == nullptr || step.job.shownOut == nullptr || step.job.inBase == nullptr ||
      !addStep(call, step)) {
    forgetJobTexts(&step.job);
    call->ops->close(inFd);
    return false;
  }
  if (++call->groupJobs >= call->batch.capacity) runGroup(call);
  return true;
}

// Enciphers or deciphers the open input `fd` into its output under --suffix:
// a small new one in the group, anything else on its own after the group.
void suffixOne(Call* call, const Input& in, int fd, const struct stat& st) {
  const FileOps& ops = *call->ops;
  const Arguments& args = *call->args;
  if (args.removeInputs && st.st_nlink > 1 && !args.force) {
    say(call, {Ending::kSeveralNames, in.shown});
    return;
  }
  char* shownOut = suffixedName(in.shown, args.suffix, call->encipher);
  char* base = suffixedName(in.base, args.suffix, call->encipher);
  if (shownOut == nullptr || base == nullptr) {
    say(call, {Ending::kOutOfMemory});
  } else {
    struct stat old;
    const bool exists = ops.fstatat(in.dirFd, base, &old, AT_SYMLINK_NOFOLLOW) == 0;
    // A new output up to kWholeBytes waits in the batch for its syncs; a small
    // one (on a disk: up to kSmallBytes) runs in the group, side by side.
    const bool batched = !exists && call->batch.capacity > 1 && st.st_size <= kWholeBytes;
    const bool small = batched && (st.st_size <= kSmallBytes || !hasDiskBehind(fd));
    OutputFile out;
    bool fresh = false;
    if (exists && !args.force) {
      say(call, {Ending::kOutputExists, shownOut});
    } else {
      if (!small) runGroup(call);
      if (openSuffixed(call, in, fd, st, base, shownOut, &out, &fresh) &&
          !(small && fresh && joinGroup(call, in, fd, st, out, shownOut))) {
        runAlone(call, in, fd, st, &out, shownOut, batched && fresh);
      }
    }
  }
  std::free(shownOut);
  std::free(base);
}

// Opens the input `in` and runs it. One found in a folder is opened without
// following a link and is skipped, with a word, when it is no regular file;
// the suffix rules skip it without one.
void runOne(Call* call, const Input& in) {
  const FileOps& ops = *call->ops;
  if (!in.named && call->args->suffix != nullptr &&
      suffixRule(in.base, call->args->suffix, call->encipher) != NameRule::kTake) {
    return;
  }
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (in.named ? 0 : O_NOFOLLOW);
  const int fd = keepAboveStdio(ops, ops.openat(in.dirFd, in.base, flags, 0));
  if (fd < 0) {
    if (!in.named && errno == ELOOP) return;  // a link put in the file's place
    say(call, {Ending::kCannotOpenInput, in.shown, 0, errno});
    return;
  }
  struct stat st;
  if (ops.fstatat(fd, "", &st, AT_EMPTY_PATH) != 0) {
    say(call, {Ending::kReadError, in.shown, 0, errno});
  } else if (!S_ISREG(st.st_mode) && !(call->args->test && in.named)) {
    if (in.named) {
      say(call, {Ending::kNotRegularFile, in.shown});
    } else {
      say(call, {Ending::kSkippedFile, in.shown}, false);
    }
  } else {
    // Reads of a FIFO or terminal named to --test wait as a blocking one.
    if (!S_ISREG(st.st_mode)) ops.fcntl(fd, F_SETFL, O_RDONLY);
    if (call->args->test) {
      testOne(call, fd, in.shown);
    } else {
      suffixOne(call, in, fd, st);
    }
  }
  ops.close(fd);
}

// Walks the folder `fd` named `shown`, running each file in walk order.
void runFolder(Call* call, int fd, const char* shown) {
  FolderWalk walk;
  int error = 0;
  if (!startWalk(&walk, fd, shown, *call->ops, &error)) {
    say(call, {Ending::kCannotReadFolder, shown, 0, error});
    return;
  }
  for (;;) {
    const WalkItem item = nextInWalk(&walk, *call->ops);
    if (item.step == WalkStep::kEnd) break;
    if (item.step == WalkStep::kFolderFailed) {
      say(call, {Ending::kCannotReadFolder, item.shown, 0, item.error});
    } else if (item.step == WalkStep::kOther) {
      say(call, {Ending::kSkippedFile, item.shown}, false);
    } else {
      runOne(call, {item.dirFd, item.name, item.shown, false});
    }
  }
  endWalk(&walk, *call->ops);
}

// --test's standard input, as one file would be read from it.
void testStandardInput(Call* call) {
  const InputFile in = openInput("/dev/stdin", call->args->passphraseFd, *call->ops);
  if (in.fd < 0) {
    say(call, {Ending::kCannotOpenInput, "standard input", 0, in.error});
    return;
  }
  testOne(call, in.fd, "standard input");
  closeInput(in, *call->ops);
}

}  // namespace

int runManyFiles(const Arguments& args, const FileOps& ops, const RunSettings& settings) {
  RunEnding ending = pinCoreFromEnvironment();
  if (ending.ending == Ending::kDone) ending = pinThreadsFromEnvironment();
  if (ending.ending != Ending::kDone) {
    printEnding(ending, MessageForm::kLong);
    return exitStatus(ending.ending);
  }
  Call call{&args, &ops, &settings, nullptr, args.direction == kaltor::cipher::DIRECTION_ENCRYPT,
            false, {},   nullptr,   0,       0,
            0,     1};
  std::size_t count = 0;
  Operand* operands = lookUpOperands(args, ops, &count, &call.failed);
  if (count == 0) {
    closeOperands(operands, count, ops);
    return call.failed ? 1 : 0;
  }

  char keyText[kKeyTextLength];
  ending = makeCallKeyText(args, operands[0], ops, keyText);
  if (ending.ending != Ending::kDone) {
    closeOperands(operands, count, ops);
    kaltor::cipher::wipe(keyText, sizeof keyText);
    printEnding(ending, MessageForm::kLong);
    return 1;
  }
  call.keyText = keyText;
  call.batch.capacity = args.test ? 1 : batchCapacity();
  // The system's calls only: a test's file seam need not be safe across threads.
  if (&ops == &posixFileOps) call.workers = workerCount(kaltor::cipher::coreName());
  ignoreWriteSignals();
  setVerboseLines(args.verbose && !args.test);
  bool walks = false;
  for (std::size_t i = 0; i < count; ++i) walks |= operands[i].folderFd >= 0;
  startProgress(!args.quiet, walks ? -1 : static_cast<long long>(count));
  for (std::size_t i = 0; i < count; ++i) {
    Operand& o = operands[i];
    if (std::strcmp(o.name, "-") == 0) {
      testStandardInput(&call);
    } else if (o.folderFd >= 0) {
      runFolder(&call, o.folderFd, o.name);
      o.folderFd = -1;  // the walk closed it
    } else {
      runOne(&call, {AT_FDCWD, o.name, o.name, true});
    }
  }
  // The walks are over: what is left to finish waits in the group and the batch.
  if (walks) {
    progressTotal(progressFilesDone() +
                  static_cast<long long>(call.groupJobs + call.batch.outputs));
  }
  runGroup(&call);
  flush(&call);
  endProgress();
  closeOperands(operands, count, ops);
  std::free(call.group);
  releaseBatch(&call.batch);
  kaltor::cipher::wipe(keyText, sizeof keyText);
  return call.failed ? 1 : 0;
}

}  // namespace kaltor
