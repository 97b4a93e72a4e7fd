// SPDX-License-Identifier: MIT
#include "tool/output/temp_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "tool/output/temp_cleanup.h"

namespace kaltor {

namespace {

constexpr int kNameAttempts = 100;

std::uint64_t mix(std::uint64_t x) {  // splitmix64 finaliser
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Starts out->tempName as ".<base>." (the base cut so that the whole name,
// with six more characters, fits NAME_MAX) and returns where those six go.
char* startTempName(OutputFile* out) {
  std::size_t nameLength = std::strlen(out->base);
  if (nameLength > NAME_MAX - 8) nameLength = NAME_MAX - 8;
  const int n = std::snprintf(out->tempName, sizeof out->tempName, ".%.*s.XXXXXX",
                              static_cast<int>(nameLength), out->base);
  return out->tempName + n - 6;
}

// Six characters that need only be hard to guess and unlikely to collide:
// the name is always made exclusively (O_EXCL, linkat), so it is safe either way.
void drawSuffix(char* suffix) {
  static std::uint64_t counter = 0;
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t bits = mix(static_cast<std::uint64_t>(now.tv_sec) * 1000000007ULL +
                           static_cast<std::uint64_t>(now.tv_nsec) +
                           (static_cast<std::uint64_t>(getpid()) << 32) + ++counter);
  for (int i = 0; i < 6; ++i) {
    suffix[i] = kAlphabet[bits % 62];
    bits /= 62;
  }
}

// Tries fresh names until one is not taken: a new file with `mode`, opened
// `access`, or a link to `from` in `fromDir` (linkat's `flags`) when that is
// not null. Each try and the arming of its name happen
// with the signals held, so that no signal sees a name half-made. Returns the
// descriptor or linkat's 0, or -1 with out->tempName empty.
int makeUnderTempName(OutputFile* out, const FileOps& ops, mode_t mode, int access, int fromDir,
                      const char* from, int flags) {
  char* suffix = startTempName(out);
  int madeErrno = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    drawSuffix(suffix);
    int made = -1;
    {
      const CleanupSignalsHeld held;
      made = from != nullptr
                 ? ops.linkat(fromDir, from, out->dirFd, out->tempName, flags)
                 : ops.openat(out->dirFd, out->tempName,
                              access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
      madeErrno = errno;
      // No name is left that a signal would not remove.
      if (made >= 0 && !armTempCleanup(out->dirFd, out->tempName)) {
        (void)ops.unlinkat(out->dirFd, out->tempName, 0);
        if (from == nullptr) ops.close(made);
        made = -1;
        madeErrno = EMFILE;
      }
    }
    if (made >= 0) return made;
    if (madeErrno != EEXIST) break;
  }
  out->tempName[0] = '\0';
  errno = madeErrno;  // the reason, for the caller's message
  return -1;
}

}  // namespace

int createUnderTempName(OutputFile* out, const FileOps& ops, mode_t mode, int access) {
  return makeUnderTempName(out, ops, mode, access, AT_FDCWD, nullptr, 0);
}

bool linkUnderTempName(OutputFile* out, const FileOps& ops, int fromDir, const char* from,
                       int flags) {
  return makeUnderTempName(out, ops, 0, O_WRONLY, fromDir, from, flags) == 0;
}

void procNameOf(int fd, char (&name)[32]) {
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
}

bool procShows(const FileOps& ops, int fd) {
  char name[32];
  procNameOf(fd, name);
  struct stat viaProc;
  struct stat direct;
  return ops.fstatat(AT_FDCWD, name, &viaProc, 0) == 0 &&
         ops.fstatat(fd, "", &direct, AT_EMPTY_PATH) == 0 && viaProc.st_dev == direct.st_dev &&
         viaProc.st_ino == direct.st_ino;
}

void dropTempFile(OutputFile* out, const FileOps& ops, bool renamed) {
  const CleanupSignalsHeld held;
  if (!renamed && out->tempName[0] != '\0') (void)ops.unlinkat(out->dirFd, out->tempName, 0);
  disarmTempName(out->dirFd, out->tempName);
  out->tempName[0] = '\0';
}

void abandonTempFile(OutputFile* out, const FileOps& ops) {
  if (out->fd >= 0) ops.close(out->fd);
  dropTempFile(out, ops, false);
}

}  // namespace kaltor
