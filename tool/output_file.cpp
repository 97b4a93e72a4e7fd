#include "tool/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tool/output_commit.h"
#include "tool/output_name.h"
#include "tool/output_xattrs.h"

namespace kaltor {

namespace {

void clearOutput(OutputFile* out) {
  std::memset(out, 0, sizeof *out);
  out->fd = -1;
  out->how = WRITE_DIRECT;
  out->keptFd = -1;
  out->dirFd = -1;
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

// Standard output, or a descriptor the process was started with: written at
// its own offset (appending where it was opened so), never closed.
int openInherited(OutputFile* out, int fd, bool named, int inputFd, const FileOps& ops) {
  const int flags = ops.fcntl(fd, F_GETFL, 0);
  // A name for a descriptor that is not open for writing cannot be opened, as
  // the kernel would refuse it; standard output itself reports at the first write.
  if (named && (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)) return OUTPUT_REFUSED;
  struct stat st;
  out->regular = ops.fstatat(fd, "", &st, AT_EMPTY_PATH) == 0 && S_ISREG(st.st_mode);
  if (out->regular && isOpenFile(ops, inputFd, st)) return OUTPUT_IS_INPUT;
  out->fd = fd;
  out->inherited = true;
  return OUTPUT_OPENED;
}

// Devices, FIFOs and terminals are written as they are; O_TRUNC is what a
// shell's `>` passes and means nothing to them.
int openOther(OutputFile* out, const OutputName& name, const FileOps& ops) {
  out->fd = openResolved(name, O_WRONLY | O_TRUNC, ops);
  return out->fd >= 0 ? OUTPUT_OPENED : OUTPUT_REFUSED;
}

int openNew(OutputFile* out, const FileOps& ops) {
  // The kernel applies the umask (or a default ACL) to 0666, as for a shell's `>`.
  out->regular = true;
  out->fd = createTempFile(out, ops, 0666);
  return out->fd >= 0 ? OUTPUT_OPENED : OUTPUT_REFUSED;
}

int openExisting(OutputFile* out, const OutputName& name, int inputFd, const FileOps& ops) {
  // Refused where a shell's `>` would be: no write permission, a read-only
  // mount, a running executable, fs.protected_regular. Never truncated here:
  // written in place, the old content stays whole until the first write.
  const int existing = openResolved(name, O_WRONLY, ops);
  if (existing < 0) return OUTPUT_REFUSED;
  out->regular = true;
  out->replacing = true;
  if (!name.mountRoot) {
    const int fd = createTempFile(out, ops, S_IRUSR | S_IWUSR);
    if (fd >= 0 && name.st.st_nlink > 1) {
      // Copied into at commit, it keeps its own access: nothing to carry over.
      out->how = WRITE_KEPT_INODE;
      out->fd = fd;
      out->keptFd = existing;
      out->mode = name.st.st_mode & 07777;
      return OUTPUT_OPENED;
    }
    if (fd >= 0) {
      if (carryOverAccess(ops, fd, existing, name.st)) {
        carryOverXattrs(ops, fd, existing);
        if (isOpenFile(ops, inputFd, name.st)) {
          ops.close(existing);  // its pages are about to be read
        } else {
          out->oldFd = existing;
        }
        out->fd = fd;
        out->mode = name.st.st_mode & 07777;
        return OUTPUT_OPENED;
      }
      ops.close(fd);
      dropTempFile(out, ops, false);
    }
  }
  // Written in place, it would be overwritten before it is read.
  if (isOpenFile(ops, inputFd, name.st)) {
    ops.close(existing);
    return OUTPUT_REFUSED;
  }
  out->how = WRITE_IN_PLACE;
  out->fd = existing;
  return OUTPUT_OPENED;
}

}  // namespace

int openOutput(OutputFile* out, const char* path, int inputFd, const FileOps& ops) {
  clearOutput(out);
  if (path == nullptr) return openInherited(out, 1, false, inputFd, ops);
  OutputName name;
  if (!resolveOutputName(path, &name, ops)) return OUTPUT_REFUSED;
  int result = OUTPUT_REFUSED;
  if (name.kind == NAME_DESCRIPTOR) {
    result = openInherited(out, name.descriptor, true, inputFd, ops);
  } else if (name.kind == NAME_OTHER) {
    result = openOther(out, name, ops);
  } else {
    // The directory stays open for the commit.
    out->dirFd = name.dirFd;
    std::memcpy(out->base, name.base, sizeof out->base);
    result = name.kind == NAME_NEW ? openNew(out, ops) : openExisting(out, name, inputFd, ops);
    name.dirFd = -1;
  }
  releaseOutputName(&name, ops);
  if (result != OUTPUT_OPENED) {
    if (out->dirFd >= 0) ops.close(out->dirFd);
    clearOutput(out);
  }
  return result;
}

}  // namespace kaltor
