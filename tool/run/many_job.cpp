// SPDX-License-Identifier: MIT
#include "tool/run/many_job.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tool/format/progress_line.h"
#include "tool/output/carry_identity.h"
#include "tool/output/direct_io.h"
#include "tool/output/made_output.h"
#include "tool/route/route.h"
#include "tool/run/check_file.h"
#include "tool/run/finish_run.h"
#include "tool/start/operands.h"

namespace kaltor {

namespace {

// The folder part of a named path, as its first `*length` bytes: "." for a
// name without one, "/" for one at the root.
const char* folderPart(const char* path, std::size_t* length) {
  const char* slash = std::strrchr(path, '/');
  *length = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path);
  if (*length > 0) return path;
  *length = 1;
  return slash == nullptr ? "." : "/";
}

// The folder part of a named path as a text of its own.
Text folderOf(const char* path) {
  std::size_t length = 0;
  const char* folder = folderPart(path, &length);
  auto* text = static_cast<char*>(allocate(length + 1));
  if (text == nullptr) return Text{};
  std::memcpy(text, folder, length);
  text[length] = '\0';
  return Text{text};
}

// Whether the folder `fd` may give the files made in it an ACL: false only
// where it is known to have no default ACL, as most folders have none.
bool mayGiveAcl(const FileOps& ops, int fd) {
  char value[4];
  return ops.fgetxattr(fd, "system.posix_acl_default", value, sizeof value) >= 0 ||
         (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP);
}

// Makes call->folder the folder of `in`: the walk's descriptor, or the
// named file's folder opened once for the names in it that come one after
// the other. False, with the message in `*said`, when it cannot be had.
bool takeFolder(ManyCall* call, const ManyInput& in, RunEnding* said, Text* path) {
  FolderInHand& f = call->folder;
  const FileOps& ops = *call->ops;
  if (inFolderInHand(*call, in)) return true;
  f = FolderInHand{};
  if (!in.named) {
    f.fd = in.dirFd;
    f.serial = in.folderSerial;
  } else {
    f.path = folderOf(in.base);
    if (f.path.empty()) {
      *said = {Ending::kOutOfMemory};
      return false;
    }
    f.named = Fd(keepAboveStdio(ops, ops.openat(AT_FDCWD, f.path.get(),
                                                O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0)),
                 ops);
    f.fd = f.named.get();
  }
  if (f.fd < 0 || ops.fstatat(f.fd, "", &f.st, AT_EMPTY_PATH) != 0) {
    *path = in.named ? std::move(f.path) : Text::copyOf(in.shown);
    *said = {Ending::kCannotReadFolder, path->get(), 0, errno};
    f = FolderInHand{};
    return false;
  }
  f.defaultAcl = mayGiveAcl(ops, f.fd);
  return true;
}

// The output's names under the suffix rules; false when it has none.
bool outputNamesOf(ManyCall* call, const ManyInput& in, ManyJob* job) {
  const char* suffix = call->args->suffix;
  // A name on the command line that the rules leave out was said and left
  // out when the operands were looked up (operands.h).
  if (suffixRule(baseOf(in.base), suffix, call->encipher) != NameRule::kTake) return false;
  job->shownOut = Text{suffixedName(in.shown, suffix, call->encipher)};
  job->outBase = Text{suffixedName(baseOf(in.base), suffix, call->encipher)};
  if (job->shownOut.empty() || job->outBase.empty()) job->said = {Ending::kOutOfMemory};
  return true;
}

// The route's facts of the input `st` of a call over many files.
RunFacts fileFacts(const ManyCall& call, const struct stat& st, bool besideOthers) {
  RunFacts facts;
  facts.form = RunForm::kManyFiles;
  facts.encipher = call.encipher;
  facts.force = call.args->force;
  facts.input = InputKind::kRegular;
  facts.inputBytes = st.st_size;
  facts.target = Target::kMade;
  facts.besideOthers = besideOthers;
  facts.callSideBySide = call.workers;
  return facts;
}

// The run's outcome as a message: `e`, counted or not.
void sayAfterRun(ManyJob* job, const RunEnding& e, bool counts = true) {
  job->said = e;
  job->counts = counts;
}

// Runs the open input `fd` of `job` into its made output, on the `route`
// of its `facts`.
void suffixRun(const ManyCall& call, RunStorage* storage, MadeLinks* links, ManyJob* job, Fd* fd,
               RunFacts facts, const Route& route) {
  const FileOps& ops = *call.ops;
  const struct stat& st = job->st;
  // A file whose run would be dear to throw away finds an output that exists
  // first; a smaller one finds it only when it is put in place.
  struct stat old;
  if (route.lookFirst &&
      ops.fstatat(job->folderFd, job->outBase.get(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    sayAfterRun(job, {Ending::kOutputExists, job->shownOut.get()});
    return;
  }
  const mode_t mode = st.st_mode & 0777;
  const bool mayName = route.ways[1] == Way::kNamedTemp;
  if (!openMadeOutput(&job->out, job->folderFd, job->outBase.get(), mode, call.args->force, links,
                      ops, mayName)) {
    // A file that must be named waits for its turn on the main thread.
    if (facts.besideOthers && errno == EAGAIN) {
      job->alone = true;
      return;
    }
    sayAfterRun(job, {Ending::kCannotOpenOutput, job->shownOut.get(), 0, errno});
    return;
  }
  facts.way = job->out.way == &kWriteUnnamedTemp ? Way::kUnnamedTemp : Way::kNamedTemp;
  job->out.writes = dataWritesFor(ops, job->out.fd, facts);
  setRunForm(storage, RunForm::kManyFiles);
  job->ending =
      runFileIn(storage, ops, fd->get(), job->shown.get(), &job->out, *call.settings, &st);
  job->ran = true;
  if (job->ending.ending != Ending::kDone) return;
  // A file made under a name was made 0600; an unnamed one with its bits.
  const bool unnamed = job->out.way == &kWriteUnnamedTemp;
  const MadeFile made{call.euid, job->madeGid, (unnamed ? mode : S_IRUSR | S_IWUSR) & ~call.umask,
                      job->folderAcl};
  const int error = carryIdentity(ops, job->out.fd, fd->get(), st, made);
  if (error != 0) job->ending = {Ending::kDataWriteError, nullptr, 0, error};
}

}  // namespace

RunEnding testedOne(const ManyCall& call, int fd, const char* shown) {
  const RunEnding checked = checkFile(*call.ops, fd, shown, call.keyText);
  if (checked.ending != Ending::kDone || !call.args->verbose || call.args->quiet) return checked;
  return {Ending::kTestPassed, shown};
}

bool inFolderInHand(const ManyCall& call, const ManyInput& in) {
  const FolderInHand& f = call.folder;
  if (f.fd < 0) return false;
  if (!in.named) return f.serial == in.folderSerial && f.fd == in.dirFd && f.serial != 0;
  if (f.serial != 0 || f.path.empty()) return false;
  std::size_t length = 0;
  const char* folder = folderPart(in.base, &length);
  return std::strlen(f.path.get()) == length && std::memcmp(f.path.get(), folder, length) == 0;
}

bool prepareJob(ManyCall* call, const ManyInput& in, ManyJob* job) {
  job->base = Text::copyOf(in.base);
  job->shown = Text::copyOf(in.shown);
  job->named = in.named;
  job->dirFd = in.dirFd;
  job->sizeHint = in.sizeHint;
  if (job->base.empty() || job->shown.empty()) {
    job->said = {Ending::kOutOfMemory};
    return true;
  }
  if (call->args->test) {
    // A walk under --test takes the names with the suffix, where one is given.
    const char* suffix = call->args->suffix;
    return in.named || suffix == nullptr ||
           suffixRule(baseOf(in.base), suffix, false) == NameRule::kTake;
  }
  if (!outputNamesOf(call, in, job)) return false;
  if (job->said.ending != Ending::kDone) return true;
  Text folderShown;
  if (!takeFolder(call, in, &job->said, &folderShown)) {
    // The message names the folder: the job keeps its text.
    job->outBase = std::move(folderShown);
    return true;
  }
  const FolderInHand& f = call->folder;
  const long folder = batchFolder(&call->batch, f.fd, f.st.st_dev, f.st.st_ino, *call->ops);
  if (folder < 0) {
    job->said = errno == ENOMEM
                    ? RunEnding{Ending::kOutOfMemory}
                    : RunEnding{Ending::kCannotOpenOutput, job->shownOut.get(), 0, errno};
    return true;
  }
  job->folder = static_cast<std::size_t>(folder);
  job->folderFd = call->batch.folders[job->folder].fd.get();
  // A walked file is opened through the batch's own descriptor of its folder,
  // which stays open until the batch is flushed, whatever the walk closes.
  if (!in.named) job->dirFd = job->folderFd;
  job->madeGid = (f.st.st_mode & S_ISGID) != 0 ? f.st.st_gid : call->egid;
  job->folderAcl = f.defaultAcl;
  return true;
}

void runJob(const ManyCall& call, RunStorage* storage, MadeLinks* links, ManyJob* job,
            bool besideOthers) {
  if (job->said.ending != Ending::kDone) return;
  const FileOps& ops = *call.ops;
  const Arguments& args = *call.args;
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (job->named ? 0 : O_NOFOLLOW);
  Fd fd(keepAboveStdio(ops, ops.openat(job->dirFd, job->base.get(), flags, 0)), ops);
  if (!fd.open()) {
    // A link put in the file's place since the walk found it: left as links are.
    if (!job->named && errno == ELOOP) return;
    sayAfterRun(job, {Ending::kCannotOpenInput, job->shown.get(), 0, errno});
    return;
  }
  if (ops.fstatat(fd.get(), "", &job->st, AT_EMPTY_PATH) != 0) {
    sayAfterRun(job, {Ending::kReadError, job->shown.get(), 0, errno});
    return;
  }
  const struct stat& st = job->st;
  if (!S_ISREG(st.st_mode) && !(args.test && job->named)) {
    sayAfterRun(job,
                {job->named ? Ending::kNotRegularFile : Ending::kSkippedFile, job->shown.get()},
                job->named);
    return;
  }
  // Reads of a FIFO or terminal named to --test wait as a blocking one.
  if (!S_ISREG(st.st_mode)) ops.fcntl(fd.get(), F_SETFL, O_RDONLY);
  if (args.test) {
    const RunEnding tested = testedOne(call, fd.get(), job->shown.get());
    sayAfterRun(job, tested, tested.ending != Ending::kTestPassed);
    return;
  }
  if (args.removeInputs && st.st_nlink > 1 && !args.force) {
    sayAfterRun(job, {Ending::kSeveralNames, job->shown.get()});
    return;
  }
  const RunFacts facts = fileFacts(call, st, besideOthers);
  const Route route = chooseRoute(facts);
  if (route.alone) {
    job->alone = true;
    return;
  }
  suffixRun(call, storage, links, job, &fd, facts, route);
}

void finishJob(ManyCall* call, ManyJob* job) {
  if (job->alone) {
    job->alone = false;
    runJob(*call, call->storage, &call->batch.links, job, false);
  }
  if (call->args->test) progressFileDone();
  if (job->said.ending != Ending::kDone) {
    sayInTurn(call, job->said, job->counts);
    return;
  }
  if (!job->ran) return;
  WaitingOutput waiting;
  waiting.folder = job->folder;
  waiting.shownOut = std::move(job->shownOut);
  waiting.shownIn = std::move(job->shown);
  waiting.inBase = Text::copyOf(baseOf(job->base.get()));
  waiting.removeInput = call->args->removeInputs;
  waiting.inStat = job->st;
  RunEnding ending = job->ending;
  if (ending.ending == Ending::kDone && waiting.inBase.empty()) ending = {Ending::kOutOfMemory};
  const RunEnding said =
      finishRun(ending, &job->out, *call->ops,
                {waiting.shownOut.get(), false, nullptr, &call->batch, &waiting});
  // Said while `waiting` still holds the texts it names (an output not
  // queued left them there).
  if (said.ending != Ending::kDone) sayInTurn(call, said);
}

}  // namespace kaltor
