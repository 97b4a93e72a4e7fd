// SPDX-License-Identifier: MIT
#include "tool/output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tool/output/carry_access.h"
#include "tool/output/carry_xattrs.h"
#include "tool/output/commit_steps.h"
#include "tool/output/direct_io.h"
#include "tool/output/output_name.h"

namespace kaltor {

namespace {

void clearOutput(OutputFile* out) { *out = OutputFile{}; }

// The one place a record's way is set.
bool openWay(OutputFile* out, const OutputWay* way, int fd, mode_t mode, const FileOps& ops) {
  if (!way->open(out, fd, mode, ops)) return false;
  out->way = way;
  return true;
}

bool isTemp(Way way) { return way == Way::kUnnamedTemp || way == Way::kNamedTemp; }

// The route's temporary ways, in its order. A temporary file is the one
// output nothing reads before the commit: its data may go past the page cache
// (direct_io.h).
bool openTemp(OutputFile* out, mode_t mode, int inputFd, const Route& route, const FileOps& ops) {
  if (!std::ranges::any_of(route.ways, [&](Way way) {
        return isTemp(way) && openWay(out, wayRecord(way), -1, mode, ops);
      })) {
    return false;
  }
  out->writes = chooseDataWrites(ops, out->fd, inputFd, out->way == &kWriteUnnamedTemp);
  return true;
}

// Opens the file `name` resolved to, by its base in its directory and without
// following a link, and only if it still is that file. A creating open is what
// a shell's `>` does, and the kernel then applies fs.protected_regular and
// fs.protected_fifos. Should the file have gone in between, the empty one
// this open made is removed again.
int openResolved(const OutputName& name, int flags, const FileOps& ops) {
  const int fd = keepAboveStdio(
      ops,
      ops.openat(name.dirFd, name.base, flags | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (fd < 0 || isOpenFile(ops, fd, name.st)) return fd;
  struct stat made;
  struct stat now;
  if (ops.fstatat(fd, "", &made, AT_EMPTY_PATH) == 0 && made.st_size == 0 &&
      ops.fstatat(name.dirFd, name.base, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      now.st_ino == made.st_ino && now.st_dev == made.st_dev) {
    (void)ops.unlinkat(name.dirFd, name.base, 0);
  }
  ops.close(fd);
  return -1;
}

// Standard output, or a descriptor the process was started with.
OutputOpen openInherited(OutputFile* out, int fd, bool named, int inputFd, const FileOps& ops) {
  const int flags = ops.fcntl(fd, F_GETFL, 0);
  // A name for a descriptor that is not open for writing cannot be opened, as
  // the kernel would refuse it; standard output itself reports at the first write.
  if (named && (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)) {
    if (flags >= 0) errno = 0;  // no call failed: the refusal has no system reason
    return OutputOpen::kRefused;
  }
  struct stat st;
  out->regular = ops.fstatat(fd, "", &st, AT_EMPTY_PATH) == 0 && S_ISREG(st.st_mode);
  if (out->regular && isOpenFile(ops, inputFd, st)) return OutputOpen::kIsInput;
  out->inherited = true;
  RunFacts facts;
  facts.target = named ? Target::kDescriptorName : Target::kStandardOutput;
  openWay(out, wayRecord(chooseRoute(facts).ways[0]), fd, 0, ops);
  return OutputOpen::kOpened;
}

// Devices, FIFOs and terminals are written as they are; O_TRUNC is what a
// shell's `>` passes and means nothing to them.
OutputOpen openOther(OutputFile* out, const OutputName& name, const FileOps& ops) {
  const int fd = openResolved(name, O_WRONLY | O_TRUNC, ops);
  if (fd < 0) return OutputOpen::kRefused;
  RunFacts facts;
  facts.target = Target::kNotRegular;
  openWay(out, wayRecord(chooseRoute(facts).ways[0]), fd, 0, ops);
  return OutputOpen::kOpened;
}

OutputOpen openNew(OutputFile* out, int inputFd, const FileOps& ops) {
  // The kernel applies the umask (or a default ACL) to 0666, as for a shell's `>`.
  out->regular = true;
  RunFacts facts;
  facts.target = Target::kNewName;
  const Route route = chooseRoute(facts);
  return openTemp(out, 0666, inputFd, route, ops) ? OutputOpen::kOpened : OutputOpen::kRefused;
}

// A replacement beside the old file, with its access; false, nothing left
// behind, where either cannot be had.
bool openReplacement(OutputFile* out, const OutputName& name, int existing, int inputFd,
                     const Route& route, const FileOps& ops) {
  if (!openTemp(out, S_IRUSR | S_IWUSR, inputFd, route, ops)) return false;
  if (!carryOverAccess(ops, out->fd, existing, name.st)) {
    out->way->abort(out, ops);
    out->fd = -1;
    out->way = &kWriteDirect;
    out->writes = DataWrites{};
    return false;
  }
  carryOverXattrs(ops, out->fd, existing);
  if (isOpenFile(ops, inputFd, name.st)) {
    ops.close(existing);  // its pages are about to be read
  } else {
    out->oldFd = existing;
  }
  out->mode = name.st.st_mode & 07777;
  return true;
}

OutputOpen openExisting(OutputFile* out, const OutputName& name, int inputFd, const FileOps& ops) {
  // Refused where a shell's `>` would be: no write permission, a read-only
  // mount, a running executable, fs.protected_regular. Never truncated here:
  // written in place, the old content stays whole until the first write.
  const int existing = openResolved(name, O_WRONLY, ops);
  if (existing < 0) return OutputOpen::kRefused;
  out->regular = true;
  out->replacing = true;
  RunFacts facts;
  facts.target = Target::kExisting;
  facts.severalNames = name.st.st_nlink > 1;
  facts.mountRoot = name.mountRoot;
  const Route route = chooseRoute(facts);
  bool triedTemp = false;
  for (const Way way : route.ways) {
    if (way == Way::kKeptInode &&
        openWay(out, &kWriteKeptInode, existing, S_IRUSR | S_IWUSR, ops)) {
      out->mode = name.st.st_mode & 07777;
      return OutputOpen::kOpened;
    }
    if (isTemp(way) && !triedTemp) {
      triedTemp = true;
      if (openReplacement(out, name, existing, inputFd, route, ops)) return OutputOpen::kOpened;
    }
    if (way != Way::kInPlace) continue;
    // Written in place, it would be overwritten before it is read.
    if (isOpenFile(ops, inputFd, name.st)) break;
    openWay(out, &kWriteInPlace, existing, 0, ops);
    return OutputOpen::kOpened;
  }
  ops.close(existing);
  errno = 0;  // the temporary file's failure is not the reason
  return OutputOpen::kRefused;
}

// What an output written directly takes: a stream's header last, or only
// the whole file after what it holds (a pipe or FIFO, a socket, a terminal, a
// file opened with O_APPEND, where every write goes to its end), or neither.
Sink sinkOf(const OutputFile& out, const FileOps& ops) {
  struct stat st;
  if (out.way->takesStream(out, ops)) return Sink::kTakesStream;
  if (ops.fstatat(out.fd, "", &st, AT_EMPTY_PATH) != 0) return Sink::kOther;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return Sink::kPipe;
  if (S_ISCHR(st.st_mode)) return isatty(out.fd) == 1 ? Sink::kTerminal : Sink::kOther;
  const int flags = ops.fcntl(out.fd, F_GETFL, 0);
  return S_ISREG(st.st_mode) && flags >= 0 && (flags & O_APPEND) != 0 ? Sink::kAppending
                                                                      : Sink::kOther;
}

// A stream to encipher, into an output written directly: a spool where the
// route says so.
bool takesSpool(const OutputFile& out, const FileOps& ops) {
  if (out.way != &kWriteDirect) return false;
  RunFacts facts;
  facts.spoolStream = true;
  facts.target = Target::kNotRegular;
  facts.sink = sinkOf(out, ops);
  return chooseRoute(facts).ways[0] == Way::kSpool;
}

OutputOpen openSpoolFor(OutputFile* out, const FileOps& ops) {
  if (openWay(out, &kWriteSpool, out->fd, 0, ops)) return OutputOpen::kOpened;
  out->way->abort(out, ops);
  return OutputOpen::kNoSpool;
}

void closeDirectory(OutputFile* out, const FileOps& ops) {
  if (out->dirFd >= 0 && !out->made) ops.close(out->dirFd);
  out->dirFd = -1;
}

// Closed before the rename, which then frees the old file as before.
void closeOldOutput(OutputFile* out, const FileOps& ops) {
  if (out->oldFd >= 0) ops.close(out->oldFd);
  out->oldFd = -1;
}

// After a commit or an abort the record is not open: a second one does nothing.
void forgetOutput(OutputFile* out, const FileOps& ops) {
  out->fd = -1;
  out->way = &kWriteDirect;
  closeDirectory(out, ops);
}

// A name: a descriptor's, something that is not a regular file, a new name or
// an existing file.
OutputOpen openNamed(OutputFile* out, const char* path, int inputFd, const FileOps& ops) {
  OutputName name;
  if (!resolveOutputName(path, &name, ops)) return OutputOpen::kRefused;
  OutputOpen result = OutputOpen::kRefused;
  if (name.kind == NameKind::kDescriptor) {
    result = openInherited(out, name.descriptor, true, inputFd, ops);
  } else if (name.kind == NameKind::kOther) {
    result = openOther(out, name, ops);
  } else {
    // The directory stays open for the commit.
    out->dirFd = name.dirFd;
    std::memcpy(out->base, name.base, sizeof out->base);
    result = name.kind == NameKind::kNew ? openNew(out, inputFd, ops)
                                         : openExisting(out, name, inputFd, ops);
    name.dirFd = -1;
  }
  releaseOutputName(&name, ops);
  if (result != OutputOpen::kOpened && out->dirFd >= 0) ops.close(out->dirFd);
  return result;
}

}  // namespace

OutputOpen openOutput(OutputFile* out, const char* path, int inputFd, const FileOps& ops,
                      bool spoolStream) {
  clearOutput(out);
  OutputOpen result = OutputOpen::kRefused;
  if (path == nullptr) {
    result = openInherited(out, 1, false, inputFd, ops);
  } else {
    result = openNamed(out, path, inputFd, ops);
  }
  if (result == OutputOpen::kOpened && spoolStream && takesSpool(*out, ops)) {
    result = openSpoolFor(out, ops);
  }
  if (result != OutputOpen::kOpened) clearOutput(out);
  return result;
}

IoOutcome commitOutput(OutputFile* out, const FileOps& ops) {
  rereadOldMode(out, ops);
  closeOldOutput(out, ops);
  if (out->fd < 0) return {EBADF};
  const IoOutcome committed = out->way->commit(out, ops);
  forgetOutput(out, ops);
  return committed;
}

void abortOutput(OutputFile* out, const FileOps& ops) {
  closeOldOutput(out, ops);
  out->way->abort(out, ops);
  forgetOutput(out, ops);
}

}  // namespace kaltor
