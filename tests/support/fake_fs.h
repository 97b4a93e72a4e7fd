// SPDX-License-Identifier: MIT
// An in-memory file system behind the tool's FileOps seam, whose every
// operation can be made to fail: a tree of directories, files, links and
// FIFOs, descriptors with offsets and flags, O_TMPFILE files linked into place
// through /proc/self/fd, owners, modes and extended attributes; folders are
// listed as getdents64 lists them, and no fake file can be mapped (ENODEV),
// as on a file system without mappings. Descriptors
// from 100 on are the fake's; calls on lower ones (standard output, a real
// pipe) go to the real system, with the same fault rules applied.
//
// Paths are the fake's own: "/" is its root and the working directory. One
// FakeFs is current at a time (the seam holds plain function pointers): the
// one made last, until it goes. Permissions are not checked; faults stand in
// for refusals.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tool/io/file_ops.h"

namespace testsupport {

// The operations a fault or a hook can name. openTmpfile is an openat with
// O_TMPFILE, which a file system may refuse while it takes other opens.
enum class FakeOp {
  read,
  write,
  fsync,
  close,
  ftruncate,
  lseek,
  openat,
  openTmpfile,
  linkat,
  renameat,
  unlinkat,
  fstatat,
  statx,
  readlinkat,
  fcntl,
  fchown,
  fchmod,
  fgetxattr,
  fsetxattr,
  fremovexattr,
  eventfd,  // always a real one (below 100), unless made to fail
  sendfile,
  flistxattr,
  fallocate,
  copyFileRange,
  faccessat,
  futimens,
  syncfs,
  readFolder,
  pread,
  mmap  // of a fake file: always ENODEV, as a file system without mappings
};

struct FakeNode : std::enable_shared_from_this<FakeNode> {
  mode_t mode = 0;  // file type and permission bits
  uid_t uid = 0;
  gid_t gid = 0;
  // A file's bytes (a hole from there up to `size`, read as zeros; SEEK_DATA
  // and SEEK_HOLE show it, fallocate fills it and FALLOC_FL_PUNCH_HOLE makes
  // it again) or a link's text.
  std::string data;
  off_t size = 0;                                            // a file's length
  std::map<std::string, std::shared_ptr<FakeNode>> entries;  // a directory's names
  FakeNode* parent = nullptr;                                // a directory's parent
  std::map<std::string, std::string> xattrs;
  ino_t ino = 0;
  int names = 0;                   // links to it in the tree; 0 for an O_TMPFILE file
  bool mountRoot = false;          // statx shows STATX_ATTR_MOUNT_ROOT
  struct timespec atime = {0, 0};  // as futimens set them; no other call moves them
  struct timespec mtime = {0, 0};
};

class FakeFs {
 public:
  FakeFs();
  ~FakeFs();
  FakeFs(const FakeFs&) = delete;
  FakeFs& operator=(const FakeFs&) = delete;

  // The seam, bound to the current FakeFs.
  static kaltor::FileOps ops();

  // --- the tree (parents must exist; links in them are followed) -------------
  void mkdir(const std::string& path, mode_t mode = 0755);
  void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);
  void symlink(const std::string& target, const std::string& path);
  void link(const std::string& existing, const std::string& path);  // a second name, as link(2)
  void mkfifo(const std::string& path);
  void setOwner(const std::string& path, uid_t uid, gid_t gid);
  void chmod(const std::string& path, mode_t mode);  // the permission and set-id bits, as chmod(2)
  void setXattr(const std::string& path, const std::string& name, const std::string& value);
  void setSize(const std::string& path, off_t size);  // as truncate(2): sparse zeros
  void append(const std::string& path, const std::string& bytes);
  void remove(const std::string& path);
  void setMountRoot(const std::string& path);  // mounted over another file (a bind mount)

  // What is there: contents through links; names of a directory, sorted; the
  // node a path leads to (links followed or not), null when missing.
  std::string readFile(const std::string& path) const;
  bool exists(const std::string& path) const;  // a dangling link counts
  std::vector<std::string> names(const std::string& dir) const;
  const FakeNode* node(const std::string& path, bool follow = true) const;
  std::optional<std::string> xattr(const std::string& path, const std::string& name) const;
  off_t offset(int fd) const;  // of an open fake descriptor
  // Opens `path` with open(2)'s `flags` (O_TRUNC empties it, O_APPEND appends)
  // as a descriptor the process could have been started with; close it with
  // closeFd. -1 when there is no such file.
  int openFd(const std::string& path, int flags);
  void closeFd(int fd);
  int openDescriptors() const;

  // --- faults and hooks ---------------------------------------------------------
  // The call of `op` after `skip` matching ones fails with `error`, once (or
  // every time, with failAlways). With `name`, only calls on that last path
  // component (from or to, for linkat and renameat; for a call on a
  // descriptor, the name it was opened by, "<tmpfile>" for O_TMPFILE) match;
  // a name ending in '*' matches every name that starts with the rest.
  void failOnce(FakeOp op, int error, const std::string& name = "", int skip = 0);
  void failAlways(FakeOp op, int error, const std::string& name = "");
  // Runs `fn` once, just before the call of `op` after `skip` others.
  void before(FakeOp op, std::function<void()> fn, int skip = 0);
  // Calls of `op` so far.
  int calls(FakeOp op) const;

  // Byte faults over every fake read and write: a read fails with EIO once
  // this many bytes were read (a read that would cross it stops short); a
  // read returns 0 once when exactly this many were read (a terminal's end of
  // input); a write fails with ENOSPC, writing nothing, that would take the
  // bytes written past this many. -1: off.
  long long readFailsAfter = -1;
  long long readEndsOnceAt = -1;
  long long writeFailsBeyond = -1;
  long long bytesRead = 0;
  long long bytesWritten = 0;

  // A write with O_DIRECT (set through fcntl F_SETFL) whose memory, offset or
  // length is not a multiple of this fails with EINVAL, as the kernel's does;
  // 0: any. Such refusals, and the bytes written with O_DIRECT, are counted.
  std::size_t directAlign = 512;
  int directRefused = 0;
  long long directBytesWritten = 0;

  // /proc/self/fd is not there (a chroot or container without /proc).
  bool noProc = false;
  mode_t umask = 022;

 private:
  struct OpenFile;
  struct Fault;
  struct Hook;
  struct Lookup;
  friend struct FakeCalls;
  friend struct FakeMoreCalls;

  static FakeFs& current();

  int fault(FakeOp op, const char* name = nullptr, const char* other = nullptr);
  int lookup(int dirFd, const char* path, bool followLast, Lookup* found, int depth = 0) const;
  int lookupFrom(FakeNode* dir, std::string rest, bool followLast, Lookup* found, int depth) const;
  std::shared_ptr<FakeNode> make(mode_t mode);
  std::shared_ptr<FakeNode> at(const std::string& path, bool follow = true) const;
  int newFd(std::shared_ptr<OpenFile> file, int lowest = 100);

  std::shared_ptr<FakeNode> root_;
  std::map<int, std::shared_ptr<OpenFile>> fds_;
  std::vector<Fault> faults_;
  std::vector<Hook> hooks_;
  std::map<FakeOp, int> calls_;
  ino_t nextIno_ = 2;
};

}  // namespace testsupport
