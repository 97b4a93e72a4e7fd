// SPDX-License-Identifier: MIT
#include "tool/start/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kaltor {

namespace {

int byBytes(const void* a, const void* b) {
  return std::strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

// Past this the room grows by as much at a time, not by doubling: a folder
// of 100,000 names of NAME_MAX bytes then stays within the call's 32 MiB.
constexpr std::size_t kMostGrowth = 4 * 1024 * 1024;

// Makes room for `bytes` at `*buffer`, of `*room` bytes now; false when no
// memory can be had (the buffer left as it was).
bool makeRoom(char** buffer, std::size_t* room, std::size_t bytes) {
  if (bytes <= *room) return true;
  std::size_t more = *room == 0 ? 4096 : *room;
  while (more < bytes) more += more < kMostGrowth ? more : kMostGrowth;
  char* grown = static_cast<char*>(std::realloc(*buffer, more));
  if (grown == nullptr) return false;
  *buffer = grown;
  *room = more;
  return true;
}

void freeLevel(WalkLevel* level) {
  std::free(level->shown);
  std::free(level->names);
  std::free(level->order);
}

// The bytes of the folder's entries taken from each readFolder: a few pages,
// on the stack of a walk that is no recursion.
constexpr std::size_t kEntryBytes = 32 * 1024;

// Appends the `got` bytes of entries at `entries` to `level`, whose names
// hold `*used` of `*room` bytes: each name after a byte with its type as the
// folder told it; "." and ".." left out. False when no memory can be had.
bool takeEntries(const char* entries, ssize_t got, WalkLevel* level, std::size_t* used,
                 std::size_t* room) {
  for (ssize_t at = 0; at < got;) {
    const auto* e = reinterpret_cast<const dirent64*>(entries + at);
    at += e->d_reclen;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const std::size_t length = std::strlen(e->d_name) + 1;
    if (!makeRoom(&level->names, room, *used + 1 + length)) return false;
    level->names[*used] = static_cast<char>(e->d_type);
    std::memcpy(level->names + *used + 1, e->d_name, length);
    *used += 1 + length;
    ++level->count;
  }
  return true;
}

// Points `level->order` at its names, sorted bytewise; false when no memory
// can be had.
bool sortNames(WalkLevel* level) {
  if (level->count == 0) return true;
  level->order = static_cast<const char**>(std::malloc(level->count * sizeof(const char*)));
  if (level->order == nullptr) return false;
  const char* at = level->names;
  for (std::size_t i = 0; i < level->count; ++i) {
    level->order[i] = at + 1;
    at += 1 + std::strlen(at + 1) + 1;
  }
  if (level->count > 1) std::qsort(level->order, level->count, sizeof(const char*), byBytes);
  return true;
}

// Reads the entries of the folder `fd`, from its start, into `level`, sorted
// bytewise. False, with errno, when it cannot be read.
bool readNames(const FileOps& ops, int fd, WalkLevel* level) {
  alignas(dirent64) char entries[kEntryBytes];
  std::size_t used = 0;
  std::size_t room = 0;
  for (;;) {
    const ssize_t got = ops.readFolder(fd, entries, sizeof entries);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    if (!takeEntries(entries, got, level, &used, &room)) {
      errno = ENOMEM;
      return false;
    }
  }
  // The room grew ahead of the names: what was not taken goes back, as every
  // level on the way down keeps its names.
  if (used < room) {
    if (char* fitted = static_cast<char*>(std::realloc(level->names, used))) level->names = fitted;
  }
  if (!sortNames(level)) {
    errno = ENOMEM;
    return false;
  }
  return true;
}

// `folder`, '/' unless it ends in one, and `name`, in the walk's buffer.
const char* join(FolderWalk* walk, const char* folder, const char* name) {
  const std::size_t folderLength = std::strlen(folder);
  const bool slash = folderLength > 0 && folder[folderLength - 1] == '/';
  const std::size_t bytes = folderLength + 1 + std::strlen(name) + 1;
  if (!makeRoom(&walk->shown, &walk->shownRoom, bytes)) return name;
  std::memcpy(walk->shown, folder, folderLength);
  std::size_t at = folderLength;
  if (!slash) walk->shown[at++] = '/';
  std::memcpy(walk->shown + at, name, std::strlen(name) + 1);
  return walk->shown;
}

// Reads the folder `fd`, named `shown`, as a new level; false, with `*error`
// and the descriptor closed, when it cannot be read.
bool pushLevel(FolderWalk* walk, int fd, const char* shown, const FileOps& ops, int* error) {
  WalkLevel level{fd, strdup(shown), nullptr, nullptr, 0, 0};
  bool read = level.shown != nullptr && readNames(ops, fd, &level);
  if (read && walk->depth == walk->room) {
    const std::size_t more = walk->room == 0 ? 8 : walk->room * 2;
    auto* grown = static_cast<WalkLevel*>(std::realloc(walk->levels, more * sizeof(WalkLevel)));
    if (grown == nullptr) {
      errno = ENOMEM;
      read = false;
    } else {
      walk->levels = grown;
      walk->room = more;
    }
  }
  if (!read) {
    *error = level.shown == nullptr ? ENOMEM : errno;
    ops.close(fd);
    freeLevel(&level);
    return false;
  }
  walk->levels[walk->depth++] = level;
  ++walk->serial;
  return true;
}

}  // namespace

bool startWalk(FolderWalk* walk, int fd, const char* shown, const FileOps& ops, int* error) {
  *walk = FolderWalk{};
  if (pushLevel(walk, fd, shown, ops, error)) return true;
  endWalk(walk, ops);
  return false;
}

WalkItem nextInWalk(FolderWalk* walk, const FileOps& ops) {
  while (walk->depth > 0) {
    WalkLevel* level = &walk->levels[walk->depth - 1];
    if (level->next == level->count) {
      ops.close(level->fd);
      freeLevel(level);
      --walk->depth;
      ++walk->serial;
      continue;
    }
    const char* name = level->order[level->next++];
    const int dirFd = level->fd;
    struct stat st;
    if (ops.fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      // A file gone since the folder was read leaves nothing to take; a
      // folder renamed or removed meanwhile takes its files with it, which
      // is said.
      if (error == ENOENT && static_cast<unsigned char>(name[-1]) != DT_DIR) continue;
      return {WalkStep::kFolderFailed, dirFd, name, join(walk, level->shown, name), error};
    }
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISREG(st.st_mode)) {
      return {WalkStep::kFile, dirFd,     name, join(walk, level->shown, name), 0,
              walk->serial,    st.st_size};
    }
    if (!S_ISDIR(st.st_mode)) {
      return {WalkStep::kOther, dirFd, name, join(walk, level->shown, name), 0};
    }
    const int sub = keepAboveStdio(
        ops,
        ops.openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0));
    int error = errno;
    // A link put in the folder's place since the look-up: skipped as links are.
    if (sub < 0 && (error == ELOOP || error == ENOTDIR)) continue;
    const char* shown = join(walk, level->shown, name);
    if (sub < 0 || !pushLevel(walk, sub, shown, ops, &error)) {
      // `level` may have moved; the folder that failed is named from its parent's.
      return {WalkStep::kFolderFailed, dirFd, name, shown, error};
    }
  }
  return {WalkStep::kEnd, -1, nullptr, nullptr, 0};
}

void endWalk(FolderWalk* walk, const FileOps& ops) {
  for (std::size_t i = 0; i < walk->depth; ++i) {
    ops.close(walk->levels[i].fd);
    freeLevel(&walk->levels[i]);
  }
  std::free(walk->levels);
  std::free(walk->shown);
  *walk = FolderWalk{};
}

}  // namespace kaltor
