// SPDX-License-Identifier: MIT
#include "tool/start/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kaltor {

namespace {

// The entries of the folder `fd`, read through a duplicate (fdopendir takes
// its descriptor over), sorted bytewise. False, with errno, when it cannot be
// read.
bool readNames(const FileOps& ops, int fd, std::vector<std::string>* names) {
  const int copy = ops.fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return false;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    ops.close(copy);
    errno = error;
    return false;
  }
  rewinddir(dir);
  errno = 0;
  while (const dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names->emplace_back(e->d_name);
    }
    errno = 0;
  }
  const int error = errno;
  closedir(dir);
  if (error != 0) {
    errno = error;
    return false;
  }
  std::sort(names->begin(), names->end());
  return true;
}

std::string joined(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Opens and reads the folder `fd` as a new level; false, with `*error` and the
// descriptor closed, when it cannot be read.
bool pushLevel(FolderWalk* walk, int fd, const std::string& shown, const FileOps& ops, int* error) {
  WalkLevel level{fd, shown, {}, 0};
  if (!readNames(ops, fd, &level.names)) {
    *error = errno;
    ops.close(fd);
    return false;
  }
  walk->levels.push_back(std::move(level));
  return true;
}

}  // namespace

bool startWalk(FolderWalk* walk, int fd, const std::string& shown, const FileOps& ops, int* error) {
  walk->levels.clear();
  return pushLevel(walk, fd, shown, ops, error);
}

WalkItem nextInWalk(FolderWalk* walk, const FileOps& ops) {
  while (!walk->levels.empty()) {
    WalkLevel& level = walk->levels.back();
    if (level.next == level.names.size()) {
      ops.close(level.fd);
      walk->levels.pop_back();
      continue;
    }
    const std::string name = level.names[level.next++];
    const std::string shown = joined(level.shown, name);
    struct stat st;
    if (ops.fstatat(level.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since the folder was read: nothing left to take.
      if (errno == ENOENT) continue;
      return {WalkStep::kFolderFailed, level.fd, name, shown, errno};
    }
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISREG(st.st_mode)) return {WalkStep::kFile, level.fd, name, shown, 0};
    if (!S_ISDIR(st.st_mode)) return {WalkStep::kOther, level.fd, name, shown, 0};
    const int sub = keepAboveStdio(
        ops, ops.openat(level.fd, name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0));
    int error = errno;
    // A link put in the folder's place since the look-up: skipped as links are.
    if (sub < 0 && (error == ELOOP || error == ENOTDIR)) continue;
    if (sub < 0 || !pushLevel(walk, sub, shown, ops, &error)) {
      return {WalkStep::kFolderFailed, walk->levels.back().fd, name, shown, error};
    }
  }
  return {WalkStep::kEnd, -1, {}, {}, 0};
}

void endWalk(FolderWalk* walk, const FileOps& ops) {
  for (const WalkLevel& level : walk->levels) ops.close(level.fd);
  walk->levels.clear();
}

}  // namespace kaltor
