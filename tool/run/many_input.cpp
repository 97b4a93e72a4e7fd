// SPDX-License-Identifier: MIT
#include "tool/run/many_input.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tool/format/progress_line.h"
#include "tool/output/carry_identity.h"
#include "tool/output/direct_io.h"
#include "tool/output/made_output.h"
#include "tool/run/check_file.h"
#include "tool/run/finish_run.h"
#include "tool/start/operands.h"

namespace kaltor {

namespace {

// An output that exists is found before the run for a file larger than this,
// whose run would be dear to throw away; a smaller file is run and finds it
// only when it is put in place, which costs no look-up of its own.
constexpr off_t kLookFirstBytes = 1 << 20;

// The descriptors a file in hand may need beside the batch's: its input, its
// output and a new folder in the batch.
constexpr long kPerFile = 3;

// Up to this size a file runs on the calling thread, through plain or direct
// writes: a pipeline's threads and ring, or a mapped run's workers, cost more
// to start than they gain on it. 100 files of 10 MiB took 0.85 s with a
// pipeline each against 0.60 s on one thread (ext4, 15 CPUs; one file of
// 1000 MiB: 0.47 s), and 0.80 s with a mapped run each on tmpfs.
constexpr off_t kOneThreadBytes = 64 << 20;

// The folder part of a named path: "." for a name without one.
Text folderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return Text::copyOf(".");
  const auto length = static_cast<std::size_t>(slash - path);
  auto* text = static_cast<char*>(allocate(length + 2));
  if (text == nullptr) return Text{};
  if (length == 0) {
    std::memcpy(text, "/", 2);
  } else {
    std::memcpy(text, path, length);
    text[length] = '\0';
  }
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
// the other. False after its message.
bool takeFolder(ManyCall* call, const ManyInput& in) {
  FolderInHand& f = call->folder;
  const FileOps& ops = *call->ops;
  if (!in.named) {
    if (f.valid && f.serial == in.folderSerial && f.fd == in.dirFd) return true;
    f.named.reset();
    f.path = Text{};
    f.valid = ops.fstatat(in.dirFd, "", &f.st, AT_EMPTY_PATH) == 0;
    f.fd = in.dirFd;
    f.serial = in.folderSerial;
    if (f.valid) f.defaultAcl = mayGiveAcl(ops, f.fd);
    if (!f.valid) sayInTurn(call, {Ending::kCannotReadFolder, in.shown, 0, errno});
    return f.valid;
  }
  Text path = folderOf(in.base);
  if (path.empty()) {
    sayInTurn(call, {Ending::kOutOfMemory});
    return false;
  }
  if (f.valid && f.serial == 0 && !f.path.empty() && std::strcmp(f.path.get(), path.get()) == 0) {
    return true;
  }
  f.valid = false;
  f.named = Fd(
      keepAboveStdio(ops, ops.openat(AT_FDCWD, path.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0)),
      ops);
  if (!f.named.open() || ops.fstatat(f.named.get(), "", &f.st, AT_EMPTY_PATH) != 0) {
    sayInTurn(call, {Ending::kCannotReadFolder, path.get(), 0, errno});
    f.named.reset();
    return false;
  }
  f.fd = f.named.get();
  f.serial = 0;
  f.defaultAcl = mayGiveAcl(ops, f.fd);
  f.path = std::move(path);
  f.valid = true;
  return true;
}

// What the file system gives a file made in the folder in hand: the
// caller's owner, the folder's group under a set-group-ID folder, else the
// caller's, and the bits asked less the umask.
MadeFile madeIn(const ManyCall& call, mode_t mode) {
  const FolderInHand& f = call.folder;
  // Under a default ACL the umask does not apply, and the bits are unknown.
  return {call.euid, (f.st.st_mode & S_ISGID) != 0 ? f.st.st_gid : call.egid,
          mode & ~call.umask & 0777, f.defaultAcl};
}

// Flushes the batch first where the file in hand could take it past the
// descriptors or the names it may hold.
void makeRoom(ManyCall* call) {
  const long held = static_cast<long>(batchDescriptors(call->batch)) + call->heldOutside;
  if (call->batch.outputs >= call->batchRoom || held + kPerFile > call->descriptors) {
    flushCall(call);
  }
}

// --test over one open input.
void testOne(ManyCall* call, int fd, const char* shown, const struct stat& st) {
  const RunEnding ending = checkFile(*call->ops, fd, shown, call->keyText);
  progressFileDone(S_ISREG(st.st_mode) ? st.st_size : 0);
  if (ending.ending != Ending::kDone) {
    sayInTurn(call, ending);
  } else if (call->args->verbose && !call->args->quiet) {
    sayInTurn(call, {Ending::kTestPassed, shown}, false);
  }
}

// The names of an input's output, in messages and in the folder.
struct OutputNames {
  Text shown;
  Text base;
};

// Runs the open input `fd` (`st` its stat, before any read) into its made
// output, then finishes it into the batch.
void suffixOne(ManyCall* call, const ManyInput& in, Fd* fd, const struct stat& st,
               OutputNames* names) {
  const FileOps& ops = *call->ops;
  const Arguments& args = *call->args;
  if (!takeFolder(call, in)) return;
  const char* shownOut = names->shown.get();
  struct stat old;
  if (!args.force && st.st_size > kLookFirstBytes &&
      ops.fstatat(call->folder.fd, names->base.get(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    sayInTurn(call, {Ending::kOutputExists, shownOut});
    return;
  }
  makeRoom(call);
  const long folder = batchFolder(&call->batch, call->folder.fd, call->folder.st.st_dev,
                                  call->folder.st.st_ino, ops);
  if (folder < 0) {
    sayInTurn(call, errno == ENOMEM ? RunEnding{Ending::kOutOfMemory}
                                    : RunEnding{Ending::kCannotOpenOutput, shownOut, 0, errno});
    return;
  }
  const mode_t mode = st.st_mode & 0777;
  OutputFile out;
  if (!openMadeOutput(&out, call->batch.folders[static_cast<std::size_t>(folder)].fd.get(),
                      names->base.get(), mode, args.force, &call->batch.links, ops)) {
    sayInTurn(call, {Ending::kCannotOpenOutput, shownOut, 0, errno});
    return;
  }
  const bool oneThread = st.st_size <= kOneThreadBytes;
  if (st.st_size >= kDirectMinBytes) {
    out.writes = chooseDataWrites(ops, out.fd, fd->get(), out.way == &kWriteUnnamedTemp);
    if (oneThread && out.writes.path == DataPath::kMapped) out.writes = DataWrites{};
  }
  setRunWorkers(call->storage, oneThread ? 1 : 0);
  RunEnding ending = runFileIn(call->storage, ops, fd->get(), in.shown, &out, *call->settings, &st);
  if (ending.ending == Ending::kDone) {
    const MadeFile made =
        out.way == &kWriteUnnamedTemp ? madeIn(*call, mode) : madeIn(*call, S_IRUSR | S_IWUSR);
    const int error = carryIdentity(ops, out.fd, fd->get(), st, made);
    if (error != 0) ending = {Ending::kDataWriteError, nullptr, 0, error};
  }
  fd->reset();
  WaitingOutput waiting;
  waiting.folder = static_cast<std::size_t>(folder);
  waiting.shownOut = std::move(names->shown);
  waiting.shownIn = Text::copyOf(in.shown);
  waiting.inBase = Text::copyOf(baseOf(in.base));
  waiting.removeInput = args.removeInputs;
  waiting.inStat = st;
  if (waiting.shownIn.empty() || waiting.inBase.empty()) ending = {Ending::kOutOfMemory};
  const RunEnding said = finishRun(
      ending, &out, ops, {waiting.shownOut.get(), false, nullptr, &call->batch, &waiting});
  if (said.ending != Ending::kDone) sayInTurn(call, said);
}

// The names of the output of `in` under the suffix rules; false after a word
// when it has none (a named file; a walked one is left out silently).
bool outputNamesOf(ManyCall* call, const ManyInput& in, OutputNames* names) {
  const char* suffix = call->args->suffix;
  const NameRule rule = suffixRule(baseOf(in.base), suffix, call->encipher);
  if (rule != NameRule::kTake) {
    if (in.named) {
      const Ending e = rule == NameRule::kHasSuffix     ? Ending::kHasSuffix
                       : rule == NameRule::kLacksSuffix ? Ending::kLacksSuffix
                                                        : Ending::kEmptyName;
      sayInTurn(call, {e, in.shown, 0, 0, suffix}, e == Ending::kEmptyName);
    }
    return false;
  }
  names->shown = Text{suffixedName(in.shown, suffix, call->encipher)};
  names->base = Text{suffixedName(baseOf(in.base), suffix, call->encipher)};
  if (names->shown.empty() || names->base.empty()) {
    sayInTurn(call, {Ending::kOutOfMemory});
    return false;
  }
  return true;
}

}  // namespace

void runManyInput(ManyCall* call, const ManyInput& in) {
  const FileOps& ops = *call->ops;
  const Arguments& args = *call->args;
  OutputNames names;
  if (!args.test && !outputNamesOf(call, in, &names)) return;
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (in.named ? 0 : O_NOFOLLOW);
  Fd fd(keepAboveStdio(ops, ops.openat(in.dirFd, in.base, flags, 0)), ops);
  if (!fd.open()) {
    if (!in.named && errno == ELOOP) return;  // a link put in the file's place
    sayInTurn(call, {Ending::kCannotOpenInput, in.shown, 0, errno});
    return;
  }
  struct stat st;
  if (ops.fstatat(fd.get(), "", &st, AT_EMPTY_PATH) != 0) {
    sayInTurn(call, {Ending::kReadError, in.shown, 0, errno});
    return;
  }
  if (!S_ISREG(st.st_mode) && !(args.test && in.named)) {
    sayInTurn(call, {in.named ? Ending::kNotRegularFile : Ending::kSkippedFile, in.shown},
              in.named);
    return;
  }
  // Reads of a FIFO or terminal named to --test wait as a blocking one.
  if (!S_ISREG(st.st_mode)) ops.fcntl(fd.get(), F_SETFL, O_RDONLY);
  if (args.test) {
    testOne(call, fd.get(), in.shown, st);
  } else if (args.removeInputs && st.st_nlink > 1 && !args.force) {
    sayInTurn(call, {Ending::kSeveralNames, in.shown});
  } else {
    suffixOne(call, in, &fd, st, &names);
  }
}

}  // namespace kaltor
