// SPDX-License-Identifier: MIT
// A throw-away directory per test and whole-file helpers on it: contents,
// permission bits, inodes and what else lies beside a file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

// Made under /tmp (or under `base`) with mode 0755, so that `nobody` can reach
// files inside it; removed with its content when the object goes.
struct ScratchDir {
  std::string path;

  explicit ScratchDir(const std::string& base = "/tmp") {
    std::string name = base + "/kaltor-test-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + base);
    path = name;
    chmod(path.c_str(), 0755);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Path of `name` inside the directory.
  std::string at(const std::string& name) const { return path + "/" + name; }
};

// True when a ScratchDir can be made under `base` by this user (a root with
// /dev bound plainly has a /dev/shm only root may write, or none at all).
inline bool canMakeScratchIn(const std::string& base) {
  std::string name = base + "/kaltor-probe-XXXXXX";
  if (mkdtemp(name.data()) == nullptr) return false;
  rmdir(name.c_str());
  return true;
}

// True when something (a dangling symlink too) has the name `path`.
inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Every byte of the file; throws std::runtime_error when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the file's content with `bytes` and sets exactly `mode`, whatever
// the umask; throws std::runtime_error when it cannot be written.
inline void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  chmod(path.c_str(), mode);
}

// Permission bits (07777) of what `path` leads to; (mode_t)-1 when it is missing.
inline mode_t permissionBits(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
  return st.st_mode & 07777;
}

// Inode of what `path` leads to; 0 when it is missing.
inline ino_t inodeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

// Sorted names in `dir`, "." and ".." left out; temporary files show up here.
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// True when a new file in `dir` has a direct-I/O alignment (statx
// STATX_DIOALIGN: ext4 and xfs give one, tmpfs none), so that a large run's
// output there goes past the page cache.
inline bool takesDirectWrites(const std::string& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct statx stx;
  const bool aligned = statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &stx) == 0 &&
                       (stx.stx_mask & STATX_DIOALIGN) != 0 && stx.stx_dio_offset_align != 0;
  close(fd);
  return aligned;
}

}  // namespace testsupport
