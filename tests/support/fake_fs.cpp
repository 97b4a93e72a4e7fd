// SPDX-License-Identifier: MIT
#include "tests/support/fake_fs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "tests/support/fake_fs_inner.h"

namespace testsupport {

namespace {

// Keeps a file tree in memory and answers file system calls from it, so that code handed the table
// from ops() can run without touching a disk. Nodes hang from root_; the path methods of FakeFs
// build and inspect them directly, while the static functions of FakeCalls find the instance
// through gCurrent and work on the same nodes and on the open files in fds_. Descriptors from
// kFirstFd up belong to the fake, and lower ones are passed to the real system call. Faults, hooks
// and byte limits are set beforehand on the FakeFs, which must stay alive while the table is in
// use.
constexpr int kFirstFd = kFirstFakeFd;
// lookupFrom gives up with ELOOP beyond this depth, so a link that leads back to itself ends in an
// error and not in endless recursion.
constexpr int kMaxLinks = 40;
// One device number for the whole tree: fill() reports it for each node, so two paths in the fake
// never look like two file systems to fstatat.
constexpr dev_t kDevice = 0xfa4e;

// The static functions in FakeCalls carry no object, so they find their instance here. The pointer
// does not own it. A second FakeFs takes over, and its end leaves null rather than the earlier
// one.
FakeFs* gCurrent = nullptr;

// AT_FDCWD and -1 are negative, so both count as not fake here; isFakeDir adds AT_FDCWD back for
// path calls.
bool isFake(int fd) { return fd >= kFirstFd; }
// Path calls go to the fake unless their directory is a real descriptor.
bool isFakeDir(int dirFd) { return dirFd == AT_FDCWD || isFake(dirFd); }

// Turns an errno value, as fault() and lookup() return it, into the way a system call reports
// failure.
int fail(int error) {
  errno = error;
  return -1;
}

// Gives the part that fault rules are compared with: "/a/b" gives "b", and "a/b/" gives an empty
// string. Null, which openedName returns for a descriptor not in fds_, is empty too.
std::string lastComponent(const char* path) {
  if (path == nullptr) return "";
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

}  // namespace

// A rule that makes a call fail with `error`. An empty name fits any call of `op`, and a name
// ending in '*' fits by prefix. `skip` is how many fitting calls still pass first; unless `always`
// is set, the rule is erased once it has fired.
struct FakeFs::Fault {
  FakeOp op;
  int error;
  std::string name;
  int skip;
  bool always;
};

// A function to run once when `op` is called, after `skip` further calls of that op have gone by.
// Unlike a Fault it has no name to match.
struct FakeFs::Hook {
  FakeOp op;
  std::function<void()> fn;
  int skip;
};

// Where a path leads: its directory and last name, and what has that name
// (null for a name not there yet).
struct FakeFs::Lookup {
  // Not owned. Null when the path was a /proc/self/fd one, which has no directory in the tree, so
  // code that adds or removes an entry has to check it.
  FakeNode* dir = nullptr;
  std::string name;
  std::shared_ptr<FakeNode> node;
};

FakeFs::FakeFs() : root_(std::make_shared<FakeNode>()) {
  root_->mode = S_IFDIR | 0755;
  root_->ino = 1;
  root_->names = 1;
  // The root is its own parent, so ".." at the top stays there as it does on a real system, and
  // lookupFrom never meets a null directory.
  root_->parent = root_.get();
  gCurrent = this;
}

// Clears the pointer only if it is still this one, so destroying an older FakeFs leaves a newer
// one current.
FakeFs::~FakeFs() {
  if (gCurrent == this) gCurrent = nullptr;
}

// Throws when no FakeFs is alive, so a table used too early or too late ends in a clear exception
// and not in a null pointer.
FakeFs& FakeFs::current() {
  if (gCurrent == nullptr) throw std::logic_error("no FakeFs is current");
  return *gCurrent;
}

// The node is not in the tree yet: the caller puts it in a directory's entries and sets its name
// count. Inode numbers come from a counter and are not reused, and the owner is the effective user
// of the running process.
std::shared_ptr<FakeNode> FakeFs::make(mode_t mode) {
  auto node = std::make_shared<FakeNode>();
  node->mode = mode;
  node->uid = geteuid();
  node->gid = getegid();
  node->ino = nextIno_++;
  return node;
}

// Picks the lowest free number that is at least both `lowest` and kFirstFd, so the result is
// recognised by isFake whatever the caller asks for. With kFirstFd and the next number taken, it
// returns kFirstFd + 2.
int FakeFs::newFd(std::shared_ptr<OpenFile> file, int lowest) {
  int fd = std::max(lowest, kFirstFd);
  while (fds_.count(fd) != 0) ++fd;
  fds_[fd] = std::move(file);
  return fd;
}

// Counts the call, runs at most one hook, then returns the errno of the first rule that applies,
// or 0 to go on. Calls with two names, such as renameat, pass both, and a rule fits if either one
// matches.
int FakeFs::fault(FakeOp op, const char* name, const char* other) {
  ++calls_[op];
  for (auto it = hooks_.begin(); it != hooks_.end(); ++it) {
    if (it->op != op) continue;
    // With skip 2, two calls lower it to 0 and the third runs the hook. Hooks later in the list
    // keep their count on the call where an earlier one fires.
    if (it->skip-- > 0) continue;
    // The function is copied and its hook erased before it runs, because it may itself make file
    // calls or add hooks and so change hooks_. The iterator is dead after that, hence the break.
    const std::function<void()> fn = it->fn;
    hooks_.erase(it);
    fn();
    break;
  }
  const std::string a = lastComponent(name);
  const std::string b = lastComponent(other);
  // "out*" matches "out.txt", and "*" alone matches anything, even an empty name. A star elsewhere
  // in the rule is an ordinary character.
  auto matches = [](const std::string& rule, const std::string& given) {
    if (!rule.empty() && rule.back() == '*')
      return given.rfind(rule.substr(0, rule.size() - 1), 0) == 0;
    return rule == given;
  };
  // Rules are tried in the order they were added. One that still has calls to skip spends one and
  // the search goes on, so a single call can use up a skip in several rules.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != op || (!it->name.empty() && !matches(it->name, a) && !matches(it->name, b))) {
      continue;
    }
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    // Copied out first, since erasing the rule destroys it.
    const int error = it->error;
    if (!it->always) faults_.erase(it);
    return error;
  }
  return 0;
}

// Returns 0 or an errno value, without setting errno. A missing last name is still success, with
// found->node null, because callers that create need the directory and the name.
int FakeFs::lookup(int dirFd, const char* path, bool followLast, Lookup* found, int depth) const {
  const std::string text = path;
  // The 14 is the length of this prefix, and the number after it is looked up in fds_. This is how
  // linkat can reach a file opened with O_TMPFILE, which has no name in the tree.
  if (text.rfind("/proc/self/fd/", 0) == 0) {
    if (noProc) return ENOENT;
    const auto it = fds_.find(std::atoi(text.c_str() + 14));
    if (it == fds_.end()) return ENOENT;
    found->dir = nullptr;
    found->name = text;
    found->node = it->second->node;  // a magic link: the open file itself
    return 0;
  }
  FakeNode* start = root_.get();
  // An absolute path ignores dirFd, even a bad one. A relative path with AT_FDCWD starts at the
  // root, which serves as the fake's working directory.
  if ((text.empty() || text[0] != '/') && dirFd != AT_FDCWD) {
    const auto it = fds_.find(dirFd);
    if (it == fds_.end()) return EBADF;
    if (!S_ISDIR(it->second->node->mode)) return ENOTDIR;
    start = it->second->node.get();
  }
  return lookupFrom(start, text, followLast, found, depth);
}

// Walks the path one name at a time from `dir`, calling itself for the text of each link it
// follows. With "a" a link to "c", the path "a/b" first resolves "c" from the directory holding
// "a", then looks for "b" inside the result.
int FakeFs::lookupFrom(FakeNode* dir, std::string rest, bool followLast, Lookup* found,
                       int depth) const {
  if (depth > kMaxLinks) return ELOOP;
  // A trailing slash asks for a directory: "a/b/" is "a/b/.".
  if (!rest.empty() && rest.back() == '/') rest += ".";
  // Applies to link texts as well: an absolute one restarts at the root, whatever directory holds
  // the link.
  if (!rest.empty() && rest[0] == '/') dir = root_.get();
  std::vector<std::string> parts;
  // Splits at slashes and drops empty pieces, so "a//b" gives "a" and "b". When no slash is left,
  // `at` moves past the end and the loop stops.
  for (std::size_t at = 0; at <= rest.size();) {
    const std::size_t slash = std::min(rest.find('/', at), rest.size());
    if (slash > at) parts.push_back(rest.substr(at, slash - at));
    at = slash + 1;
  }
  // Only an empty path gets here with no parts, since "/" has become "/." above; it then stands
  // for the starting directory.
  if (parts.empty()) parts.push_back(".");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part == "." || part == "..") {
      FakeNode* target = part == "." ? dir : dir->parent;
      if (last) {
        found->dir = target->parent;
        found->name = part;
        // The walk holds plain pointers, so the owning pointer is taken back from the node itself.
        // As the node is always set here, calls that need a free name refuse "." and "..".
        found->node = target->shared_from_this();
        return 0;
      }
      dir = target;
      continue;
    }
    std::shared_ptr<FakeNode> next;
    const auto it = dir->entries.find(part);
    if (it != dir->entries.end()) next = it->second;
    // Links in the middle of a path are always followed; the last one only if the caller asks.
    if (next && S_ISLNK(next->mode) && (!last || followLast)) {
      // The link's text is relative to the directory holding it.
      Lookup through;
      if (int e = lookupFrom(dir, next->data, true, &through, depth + 1)) return e;
      // The result is the link's target, directory and name included. If "x" links to a missing
      // "y", found->name is "y", so a file created through "x" appears as "y".
      if (last) {
        *found = through;
        return 0;
      }
      next = through.node;
      if (!next) return ENOENT;
    }
    if (last) {
      found->dir = dir;
      found->name = part;
      found->node = next;
      return 0;
    }
    // A missing folder in the middle is an error, unlike a missing last name; a file in the middle
    // gives ENOTDIR.
    if (!next) return ENOENT;
    if (!S_ISDIR(next->mode)) return ENOTDIR;
    dir = next.get();
  }
  return ENOENT;
}

// Null both for a path that cannot be walked and for a last name that is not there.
std::shared_ptr<FakeNode> FakeFs::at(const std::string& path, bool follow) const {
  Lookup found;
  if (lookup(AT_FDCWD, path.c_str(), follow, &found) != 0) return nullptr;
  return found.node;
}

// --- building and reading the tree ----------------------------------------------

namespace {

// Used by the methods that set up or inspect the tree: a mistake there throws and stops the test,
// where the calls in FakeCalls would set errno.
void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("fake file system: " + what);
}

}  // namespace

// Parent folders must exist already and the name must be free. The mode is taken as given, without
// the umask that openat applies.
void FakeFs::mkdir(const std::string& path, mode_t mode) {
  Lookup found;
  check(lookup(AT_FDCWD, path.c_str(), false, &found) == 0 && !found.node, "cannot make " + path);
  auto node = make(S_IFDIR | mode);
  // Lets ".." lead back out of the new folder.
  node->parent = found.dir;
  node->names = 1;
  found.dir->entries[found.name] = node;
}

// Creates the file or replaces its contents and mode. An existing node is kept, so its inode,
// owner and attributes stay, and its other names and open descriptors see the new bytes.
void FakeFs::writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
  Lookup found;
  check(lookup(AT_FDCWD, path.c_str(), true, &found) == 0 && found.dir != nullptr,
        "cannot write " + path);
  if (!found.node) {
    found.node = make(S_IFREG | mode);
    found.node->names = 1;
    found.dir->entries[found.name] = found.node;
  }
  found.node->mode = S_IFREG | mode;
  found.node->data = bytes;
  // The size is kept apart from the bytes: where it exceeds data.size(), the rest of the file is a
  // hole that reads as zeros.
  found.node->size = static_cast<off_t>(bytes.size());
}

// The target is stored as text and not checked, so a link may dangle; lookupFrom resolves it each
// time the link is followed.
void FakeFs::symlink(const std::string& target, const std::string& path) {
  Lookup found;
  check(lookup(AT_FDCWD, path.c_str(), false, &found) == 0 && !found.node, "cannot link " + path);
  auto node = make(S_IFLNK | 0777);
  node->data = target;
  node->names = 1;
  found.dir->entries[found.name] = node;
}

void FakeFs::link(const std::string& existing, const std::string& path) {
  auto node = at(existing);
  check(node != nullptr && !S_ISDIR(node->mode), "no file " + existing);
  Lookup found;
  check(lookup(AT_FDCWD, path.c_str(), false, &found) == 0 && !found.node && found.dir != nullptr,
        "cannot link " + path);
  // Both names now share one node, so a write through either shows in the other; the count is what
  // fill() reports as st_nlink.
  found.dir->entries[found.name] = node;
  ++node->names;
}

void FakeFs::mkfifo(const std::string& path) {
  writeFile(path, "", 0644);
  // Made as an empty regular file first, then given its type, since writeFile sets a regular one.
  at(path)->mode = S_IFIFO | 0644;
}

void FakeFs::setOwner(const std::string& path, uid_t uid, gid_t gid) {
  auto node = at(path);
  check(node != nullptr, "no " + path);
  node->uid = uid;
  node->gid = gid;
}

void FakeFs::chmod(const std::string& path, mode_t mode) {
  auto node = at(path);
  check(node != nullptr, "no " + path);
  // The type bits stay and only the permission bits change: a folder with 0755 set to 0700 is
  // still a folder.
  node->mode = (node->mode & S_IFMT) | (mode & 07777);
}

void FakeFs::setXattr(const std::string& path, const std::string& name, const std::string& value) {
  auto node = at(path);
  check(node != nullptr, "no " + path);
  node->xattrs[name] = value;
}

// Growing moves only the size and so leaves a hole; shrinking also cuts the bytes. Three bytes set
// to size 10 read back as those three and seven zeros, while only three are held.
void FakeFs::setSize(const std::string& path, off_t size) {
  auto node = at(path);
  check(node != nullptr, "no " + path);
  node->size = size;
  if (node->data.size() > static_cast<std::size_t>(size))
    node->data.resize(static_cast<std::size_t>(size));
}

void FakeFs::append(const std::string& path, const std::string& bytes) {
  auto node = at(path);
  check(node != nullptr, "no " + path);
  // The hole is filled before adding, or the new bytes would land in it. With 3 bytes held and
  // size 10, appending 2 puts them at offset 10 and gives size 12.
  node->data.resize(static_cast<std::size_t>(node->size), '\0');
  node->data += bytes;
  node->size = static_cast<off_t>(node->data.size());
}

// Takes away the name itself, without following a link. The node lives on while another name or an
// open descriptor holds it.
void FakeFs::remove(const std::string& path) {
  Lookup found;
  check(lookup(AT_FDCWD, path.c_str(), false, &found) == 0 && found.node, "no " + path);
  --found.node->names;
  found.dir->entries.erase(found.name);
}

// Shows only in the attribute that statx reports; path lookups do not change.
void FakeFs::setMountRoot(const std::string& path) {
  auto node = at(path);
  check(node != nullptr, "no " + path);
  node->mountRoot = true;
}

std::string FakeFs::readFile(const std::string& path) const {
  auto node = at(path);
  check(node != nullptr && !S_ISDIR(node->mode), "cannot read " + path);
  std::string bytes = node->data;
  // Pads the hole with zeros, so the result is as long as the file's size and not just the bytes
  // held.
  bytes.resize(static_cast<std::size_t>(node->size), '\0');
  return bytes;
}

// The last link is not followed, so a dangling one exists.
bool FakeFs::exists(const std::string& path) const { return at(path, false) != nullptr; }

std::vector<std::string> FakeFs::names(const std::string& dir) const {
  auto node = at(dir);
  check(node != nullptr && S_ISDIR(node->mode), "no folder " + dir);
  std::vector<std::string> list;
  for (const auto& entry : node->entries) list.push_back(entry.first);
  return list;  // a std::map keeps them sorted
}

// The pointer is borrowed: it stays valid only while a name or an open descriptor keeps the node.
const FakeNode* FakeFs::node(const std::string& path, bool follow) const {
  return at(path, follow).get();
}

// No value means that the file or the attribute is missing; an attribute set to an empty value
// returns an empty string.
std::optional<std::string> FakeFs::xattr(const std::string& path, const std::string& name) const {
  auto node = at(path);
  if (node == nullptr) return std::nullopt;
  const auto it = node->xattrs.find(name);
  if (it == node->xattrs.end()) return std::nullopt;
  return it->second;
}

off_t FakeFs::offset(int fd) const {
  const auto it = fds_.find(fd);
  return it == fds_.end() ? -1 : it->second->offset;
}

// Counts fake descriptors only, so a real one, such as that from eventfd, is not included.
int FakeFs::openDescriptors() const { return static_cast<int>(fds_.size()); }

// Opens an existing node without passing through fault(), so no rule or hook applies and calls()
// does not change. Nothing is created, and a missing path gives -1 with errno left alone.
int FakeFs::openFd(const std::string& path, int flags) {
  auto node = at(path);
  if (node == nullptr) return -1;
  if (S_ISREG(node->mode) && (flags & O_TRUNC) != 0) {
    node->data.clear();
    node->size = 0;
  }
  auto open = std::make_shared<OpenFile>();
  open->node = node;
  open->flags = flags & ~O_TRUNC & ~O_CREAT;
  // Kept so that rules by name also fit later calls, which have only the descriptor.
  open->opened = lastComponent(path.c_str());
  return newFd(open);
}

// Also passes by fault(); a number that is not open is ignored.
void FakeFs::closeFd(int fd) { fds_.erase(fd); }

// `skip` lets that many fitting calls through first: with 1, the second one fails and the third
// succeeds again.
void FakeFs::failOnce(FakeOp op, int error, const std::string& name, int skip) {
  faults_.push_back({op, error, name, skip, false});
}

void FakeFs::failAlways(FakeOp op, int error, const std::string& name) {
  faults_.push_back({op, error, name, 0, true});
}

// The function runs inside fault(), before the call has any effect on the tree, so it can change
// what the call will find. For close, the descriptor is already gone by then.
void FakeFs::before(FakeOp op, std::function<void()> fn, int skip) {
  hooks_.push_back({op, std::move(fn), skip});
}

// Includes calls that were made to fail and calls passed on to the real system.
int FakeFs::calls(FakeOp op) const {
  const auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

// --- the seam ---------------------------------------------------------------------

// The FileOps functions: each asks the current FakeFs for a fault first, then
// does what the system call would.
struct FakeCalls {
  static FakeFs& fs() { return FakeFs::current(); }
  // The name fault rules match for a call on `fd`.
  static const char* openedName(int fd) {
    // Null for a real or closed descriptor. The text belongs to the open file, so it must not be
    // used after that file is gone.
    const auto it = fs().fds_.find(fd);
    return it == fs().fds_.end() ? nullptr : it->second->opened.c_str();
  }
  static FakeFs::OpenFile* file(int fd) {
    const auto it = fs().fds_.find(fd);
    return it == fs().fds_.end() ? nullptr : it->second.get();
  }
  static void fill(const FakeNode& node, struct stat* st) {
    // Fields the fake does not keep stay zero.
    std::memset(st, 0, sizeof *st);
    st->st_dev = kDevice;
    st->st_ino = node.ino;
    st->st_mode = node.mode;
    st->st_uid = node.uid;
    st->st_gid = node.gid;
    st->st_nlink = static_cast<nlink_t>(node.names);
    // A link's size is the length of its target text, which symlink() stores in `data` without
    // setting `size`.
    st->st_size = S_ISLNK(node.mode) ? static_cast<off_t>(node.data.size()) : node.size;
    st->st_atim = node.atime;
    st->st_mtim = node.mtime;
  }

  static ssize_t read(int fd, void* buf, std::size_t count) {
    if (int e = fs().fault(FakeOp::read, openedName(fd))) return fail(e);
    if (!isFake(fd)) return ::read(fd, buf, count);
    FakeFs::OpenFile* f = file(fd);
    if (f == nullptr || (f->flags & O_PATH) != 0 || (f->flags & O_ACCMODE) == O_WRONLY) {
      return fail(EBADF);
    }
    if (S_ISDIR(f->node->mode)) return fail(EISDIR);
    FakeFs& s = fs();
    // Fakes one early end of file. With the limit at 10 and 8 bytes read, a read of 4 gives 2, the
    // next gives 0, and then the limit is off and reading goes on. bytesRead runs over all fake
    // descriptors together.
    if (s.readEndsOnceAt >= 0) {
      if (s.bytesRead == s.readEndsOnceAt) {
        s.readEndsOnceAt = -1;
        return 0;
      }
      if (s.bytesRead < s.readEndsOnceAt) {
        count =
            std::min<std::size_t>(count, static_cast<std::size_t>(s.readEndsOnceAt - s.bytesRead));
      }
    }
    // Bytes up to the limit are still delivered, as a short read, and then each read fails with
    // EIO. This comes before the end of file test, so a 10-byte file with the limit at 10 ends in
    // EIO and not in 0.
    if (s.readFailsAfter >= 0) {
      if (s.bytesRead >= s.readFailsAfter) return fail(EIO);
      count =
          std::min<std::size_t>(count, static_cast<std::size_t>(s.readFailsAfter - s.bytesRead));
    }
    const FakeNode& n = *f->node;
    // Also keeps the subtraction below from going negative and turning into a huge unsigned count.
    if (f->offset >= n.size) return 0;
    const std::size_t take =
        std::min<std::size_t>(count, static_cast<std::size_t>(n.size - f->offset));
    auto* out = static_cast<char*>(buf);
    for (std::size_t i = 0; i < take; ++i) {
      const auto at = static_cast<std::size_t>(f->offset) + i;
      // Positions past the held bytes lie in the hole.
      out[i] = at < n.data.size() ? n.data[at] : '\0';
    }
    f->offset += static_cast<off_t>(take);
    s.bytesRead += static_cast<long long>(take);
    return static_cast<ssize_t>(take);
  }

  static ssize_t write(int fd, const void* buf, std::size_t count) {
    if (int e = fs().fault(FakeOp::write, openedName(fd))) return fail(e);
    if (!isFake(fd)) return ::write(fd, buf, count);
    FakeFs::OpenFile* f = file(fd);
    if (f == nullptr || (f->flags & O_PATH) != 0 || (f->flags & O_ACCMODE) == O_RDONLY) {
      return fail(EBADF);
    }
    FakeFs& s = fs();
    const bool direct = (f->flags & O_DIRECT) != 0;
    // Direct writes need the buffer address, the offset and the count all to be multiples of
    // directAlign. At 512, a write of 700 bytes is refused and counted; an alignment of 0 turns
    // the test off.
    if (direct && s.directAlign > 0 &&
        (reinterpret_cast<std::uintptr_t>(buf) % s.directAlign != 0 ||
         static_cast<std::size_t>(f->offset) % s.directAlign != 0 || count % s.directAlign != 0)) {
      ++s.directRefused;
      return fail(EINVAL);
    }
    // The write is refused whole, never cut short. With the limit at 100 and 90 written, 20 more
    // fail and leave the file as it was, while 10 more still fit.
    if (s.writeFailsBeyond >= 0 &&
        s.bytesWritten + static_cast<long long>(count) > s.writeFailsBeyond) {
      return fail(ENOSPC);
    }
    FakeNode& n = *f->node;
    // Repeated on each write, so another descriptor's growth of the file is never overwritten.
    if ((f->flags & O_APPEND) != 0) f->offset = n.size;
    const auto end = static_cast<std::size_t>(f->offset) + count;
    // Grows the buffer before the copy, with zeros in any gap. Taking the largest of the three
    // keeps the tail when writing in the middle; one byte at offset 5 of an empty file leaves 6
    // held. Any hole is filled as well.
    n.data.resize(std::max({n.data.size(), static_cast<std::size_t>(n.size), end}), '\0');
    std::memcpy(n.data.data() + f->offset, buf, count);
    n.size = std::max<off_t>(n.size, static_cast<off_t>(end));
    f->offset = static_cast<off_t>(end);
    s.bytesWritten += static_cast<long long>(count);
    if (direct) s.directBytesWritten += static_cast<long long>(count);
    return static_cast<ssize_t>(count);
  }

  static int fsync(int fd) {
    if (int e = fs().fault(FakeOp::fsync, openedName(fd))) return fail(e);
    if (!isFake(fd)) return ::fsync(fd);
    FakeFs::OpenFile* f = file(fd);
    if (f == nullptr || (f->flags & O_PATH) != 0) return fail(EBADF);
    // There is nothing to flush, so only the descriptor is checked.
    return 0;
  }

  static int close(int fd) {
    if (!isFake(fd)) {
      const int result = ::close(fd);
      // The fault is asked for after the real close, since otherwise a planned failure would leak
      // the descriptor. No name is known, so rules for a particular name do not fit.
      if (int e = fs().fault(FakeOp::close, nullptr)) return fail(e);  // closed all the same
      return result;
    }
    // The name is copied because the erase below may free the open file that holds it.
    const std::string name = openedName(fd) == nullptr ? "" : openedName(fd);
    const bool open = fs().fds_.erase(fd) != 0;
    if (int e = fs().fault(FakeOp::close, name.c_str())) return fail(e);
    return open ? 0 : fail(EBADF);
  }

  static int ftruncate(int fd, off_t length) {
    if (int e = fs().fault(FakeOp::ftruncate, openedName(fd))) return fail(e);
    if (!isFake(fd)) return ::ftruncate(fd, length);
    FakeFs::OpenFile* f = file(fd);
    if (f == nullptr || (f->flags & O_ACCMODE) == O_RDONLY) return fail(EBADF);
    // Growing leaves a hole, because only the size moves; shrinking drops the bytes past the new
    // end.
    f->node->size = length;
    if (f->node->data.size() > static_cast<std::size_t>(length)) {
      f->node->data.resize(static_cast<std::size_t>(length));
    }
    return 0;
  }

  static off_t lseek(int fd, off_t offset, int whence) {
    if (int e = fs().fault(FakeOp::lseek, openedName(fd))) return fail(e);
    if (!isFake(fd)) return ::lseek(fd, offset, whence);
    FakeFs::OpenFile* f = file(fd);
    if (f == nullptr) return fail(EBADF);
    const FakeNode& n = *f->node;
    const auto held = static_cast<off_t>(n.data.size());
    // The bytes past `data` are a hole, and the file's end is one.
    if (whence == SEEK_DATA || whence == SEEK_HOLE) {
      // With 3 bytes held and size 10, SEEK_HOLE from 1 gives 3 and from 5 gives 5, while
      // SEEK_DATA from 5 fails with ENXIO, as no data follows. At or past the size both fail.
      if (offset < 0 || offset >= n.size) return fail(ENXIO);
      if (whence == SEEK_DATA && offset >= held) return fail(ENXIO);
      f->offset = whence == SEEK_DATA || offset >= held ? offset : held;
      return f->offset;
    }
    const off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->offset : n.size;
    f->offset = base + offset;
    return f->offset;
  }

  static int openat(int dirFd, const char* name, int flags, mode_t mode) {
    FakeFs& s = fs();
    // O_TMPFILE contains the O_DIRECTORY bit, so all its bits must be compared; a plain test for
    // non-zero would take each O_DIRECTORY open for a temporary file.
    const bool tmpfile = (flags & O_TMPFILE) == O_TMPFILE;
    if (int e = s.fault(tmpfile ? FakeOp::openTmpfile : FakeOp::openat, name)) return fail(e);
    if (!isFakeDir(dirFd)) return ::openat(dirFd, name, flags, mode);
    FakeFs::Lookup found;
    const bool follow = (flags & O_NOFOLLOW) == 0;
    if (int e = s.lookup(dirFd, name, follow, &found)) return fail(e);
    auto open = std::make_shared<FakeFs::OpenFile>();
    // Flags that matter only while opening are dropped. The others stay, because read and write
    // test O_PATH, O_APPEND and O_DIRECT, and F_GETFL returns them.
    open->flags = flags & ~O_CREAT & ~O_EXCL & ~O_TRUNC & ~O_TMPFILE;
    if (tmpfile) {
      if (!found.node || !S_ISDIR(found.node->mode)) return fail(ENOTDIR);
      // The node goes into no directory, so only the descriptor keeps it alive until linkat gives
      // it a name. With umask 022, a mode of 0666 becomes 0644.
      open->node = s.make(S_IFREG | (mode & ~s.umask & 07777));
      open->flags = flags & O_ACCMODE;
      open->opened = "<tmpfile>";
      return s.newFd(open);
    }
    if (!found.node) {
      if ((flags & O_CREAT) == 0 || found.dir == nullptr) return fail(ENOENT);
      found.node = s.make(S_IFREG | (mode & ~s.umask & 07777));
      found.node->names = 1;
      found.dir->entries[found.name] = found.node;
    } else {
      if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) return fail(EEXIST);
      // A link is still here only when O_NOFOLLOW kept lookup from following it. O_PATH may open
      // the link itself.
      if (S_ISLNK(found.node->mode) && (flags & O_PATH) == 0) return fail(ELOOP);
      if ((flags & O_DIRECTORY) != 0 && !S_ISDIR(found.node->mode)) return fail(ENOTDIR);
      if (S_ISDIR(found.node->mode) && (flags & O_ACCMODE) != O_RDONLY) return fail(EISDIR);
      // Emptied only after the checks above, so a refused open leaves the contents alone.
      if (S_ISREG(found.node->mode) && (flags & O_TRUNC) != 0) {
        found.node->data.clear();
        found.node->size = 0;
      }
    }
    open->node = found.node;
    open->opened = lastComponent(name);
    return s.newFd(open);
  }

  static int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    FakeFs& s = fs();
    if (int e = s.fault(FakeOp::linkat, from, to)) return fail(e);
    // One real directory is enough to send the whole call to the system, since a link cannot join
    // the two trees.
    if (!isFakeDir(fromDir) || !isFakeDir(toDir)) return ::linkat(fromDir, from, toDir, to, flags);
    FakeFs::Lookup source;
    FakeFs::Lookup target;
    if (int e = s.lookup(fromDir, from, (flags & AT_SYMLINK_FOLLOW) != 0, &source)) return fail(e);
    if (!source.node) return fail(ENOENT);
    if (S_ISDIR(source.node->mode)) return fail(EPERM);
    if (int e = s.lookup(toDir, to, false, &target)) return fail(e);
    // An existing name is never replaced, not even by the same file.
    if (target.node) return fail(EEXIST);
    if (target.dir == nullptr) return fail(ENOENT);
    target.dir->entries[target.name] = source.node;
    ++source.node->names;
    return 0;
  }

  static int renameat(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    FakeFs& s = fs();
    if (int e = s.fault(FakeOp::renameat, from, to)) return fail(e);
    if (!isFakeDir(fromDir) || !isFakeDir(toDir)) {
      return flags == 0 ? ::renameat(fromDir, from, toDir, to)
                        : ::renameat2(fromDir, from, toDir, to, flags);
    }
    FakeFs::Lookup source;
    FakeFs::Lookup target;
    if (int e = s.lookup(fromDir, from, false, &source)) return fail(e);
    if (!source.node || source.dir == nullptr) return fail(ENOENT);
    if (int e = s.lookup(toDir, to, false, &target)) return fail(e);
    if (target.dir == nullptr) return fail(ENOENT);
    // Two names of one file: as rename(2) has it, this succeeds and both names stay.
    if (target.node == source.node) return 0;
    if (target.node && (flags & RENAME_NOREPLACE) != 0) return fail(EEXIST);
    // As rename(2): a folder is replaced only by a folder.
    if (target.node && S_ISDIR(target.node->mode) && !S_ISDIR(source.node->mode)) {
      return fail(EISDIR);
    }
    // The replaced file loses a name but stays readable through descriptors already open on it.
    // The moved node keeps its count, as it gains one name and loses one.
    if (target.node) --target.node->names;
    target.dir->entries[target.name] = source.node;
    source.dir->entries.erase(source.name);
    return 0;
  }

  static int unlinkat(int dirFd, const char* name, int flags) {
    FakeFs& s = fs();
    if (int e = s.fault(FakeOp::unlinkat, name)) return fail(e);
    if (!isFakeDir(dirFd)) return ::unlinkat(dirFd, name, flags);
    FakeFs::Lookup found;
    if (int e = s.lookup(dirFd, name, false, &found)) return fail(e);
    if (!found.node || found.dir == nullptr) return fail(ENOENT);
    // The flag must fit the kind: a folder without AT_REMOVEDIR gives EISDIR, and a file with it
    // gives ENOTDIR.
    if (S_ISDIR(found.node->mode) != ((flags & AT_REMOVEDIR) != 0)) {
      return fail(S_ISDIR(found.node->mode) ? EISDIR : ENOTDIR);
    }
    --found.node->names;
    found.dir->entries.erase(found.name);
    return 0;
  }

  static int fstatat(int dirFd, const char* name, struct stat* st, int flags) {
    FakeFs& s = fs();
    if (int e = s.fault(FakeOp::fstatat, name)) return fail(e);
    // With AT_EMPTY_PATH and an empty name the call is about the descriptor itself, which may be a
    // plain file and is not looked up as a directory.
    const bool empty = (flags & AT_EMPTY_PATH) != 0 && name[0] == '\0';
    if (empty ? !isFake(dirFd) : !isFakeDir(dirFd)) return ::fstatat(dirFd, name, st, flags);
    if (empty) {
      FakeFs::OpenFile* f = file(dirFd);
      if (f == nullptr) return fail(EBADF);
      fill(*f->node, st);
      return 0;
    }
    FakeFs::Lookup found;
    if (int e = s.lookup(dirFd, name, (flags & AT_SYMLINK_NOFOLLOW) == 0, &found)) return fail(e);
    if (!found.node) return fail(ENOENT);
    fill(*found.node, st);
    return 0;
  }

  // Permissions are not checked: the name's being there is enough.
  static int faccessat(int dirFd, const char* name, int mode, int flags) {
    FakeFs& s = fs();
    if (int e = s.fault(FakeOp::faccessat, name)) return fail(e);
    if (!isFakeDir(dirFd)) return ::faccessat(dirFd, name, mode, flags);
    FakeFs::Lookup found;
    // A dangling link counts as missing unless AT_SYMLINK_NOFOLLOW asks about the link itself.
    if (int e = s.lookup(dirFd, name, (flags & AT_SYMLINK_NOFOLLOW) == 0, &found)) return fail(e);
    return found.node ? 0 : fail(ENOENT);
  }

  static int statx(int dirFd, const char* name, int flags, unsigned mask, struct statx* stx) {
    FakeFs& s = fs();
    if (int e = s.fault(FakeOp::statx, name)) return fail(e);
    const bool empty = (flags & AT_EMPTY_PATH) != 0 && name[0] == '\0';
    if (empty ? !isFake(dirFd) : !isFakeDir(dirFd)) return ::statx(dirFd, name, flags, mask, stx);
    std::shared_ptr<FakeNode> node;
    if (empty) {
      FakeFs::OpenFile* f = file(dirFd);
      if (f == nullptr) return fail(EBADF);
      node = f->node;
    } else {
      FakeFs::Lookup found;
      if (int e = s.lookup(dirFd, name, (flags & AT_SYMLINK_NOFOLLOW) == 0, &found)) {
        return fail(e);
      }
      node = found.node;
    }
    if (!node) return fail(ENOENT);
    // Only the inode, the mode and the mount root attribute are filled in below; sizes, owners,
    // times and device numbers read as zero.
    std::memset(stx, 0, sizeof *stx);
    stx->stx_mask = STATX_BASIC_STATS;
    stx->stx_ino = node->ino;
    stx->stx_mode = static_cast<std::uint16_t>(node->mode);
    // Says that the attribute is supported, so a clear bit in stx_attributes means "not a mount
    // root" and not "unknown".
    stx->stx_attributes_mask = STATX_ATTR_MOUNT_ROOT;
    stx->stx_attributes = node->mountRoot ? STATX_ATTR_MOUNT_ROOT : 0;
    return 0;
  }

  static ssize_t readlinkat(int dirFd, const char* name, char* buf, std::size_t size) {
    FakeFs& s = fs();
    if (int e = s.fault(FakeOp::readlinkat, name)) return fail(e);
    if (!isFakeDir(dirFd)) return ::readlinkat(dirFd, name, buf, size);
    FakeFs::Lookup found;
    if (int e = s.lookup(dirFd, name, false, &found)) return fail(e);
    if (!found.node) return fail(ENOENT);
    if (!S_ISLNK(found.node->mode)) return fail(EINVAL);
    // As readlinkat(2) does, cuts without an error and adds no zero byte: a link to "target" read
    // into 3 bytes gives "tar" and 3.
    const std::size_t n = std::min(size, found.node->data.size());
    std::memcpy(buf, found.node->data.data(), n);
    return static_cast<ssize_t>(n);
  }

  static int fcntl(int fd, int cmd, int arg) {
    FakeFs& s = fs();
    if (int e = s.fault(FakeOp::fcntl, openedName(fd))) return fail(e);
    if (!isFake(fd)) return ::fcntl(fd, cmd, arg);
    const auto it = s.fds_.find(fd);
    if (it == s.fds_.end()) return fail(EBADF);
    if (cmd == F_GETFL) return it->second->flags;
    // The duplicate shares the open file, so offset and flags move together for both numbers, and
    // the file stays open until both are closed. `arg` is the lowest number wanted.
    if (cmd == F_DUPFD_CLOEXEC || cmd == F_DUPFD) return s.newFd(it->second, arg);
    // Only O_DIRECT changes; the access mode stays, as the kernel keeps it.
    if (cmd == F_SETFL) {
      it->second->flags = (it->second->flags & ~O_DIRECT) | (arg & O_DIRECT);
      return 0;
    }
    return fail(EINVAL);
  }

  static int fchown(int fd, uid_t uid, gid_t gid) {
    if (int e = fs().fault(FakeOp::fchown, openedName(fd))) return fail(e);
    if (!isFake(fd)) return ::fchown(fd, uid, gid);
    FakeFs::OpenFile* f = file(fd);
    if (f == nullptr) return fail(EBADF);
    // An id of -1 leaves that owner as it is, as fchown(2) defines.
    if (uid != static_cast<uid_t>(-1)) f->node->uid = uid;
    if (gid != static_cast<gid_t>(-1)) f->node->gid = gid;
    return 0;
  }

  static int fchmod(int fd, mode_t mode) {
    if (int e = fs().fault(FakeOp::fchmod, openedName(fd))) return fail(e);
    if (!isFake(fd)) return ::fchmod(fd, mode);
    FakeFs::OpenFile* f = file(fd);
    if (f == nullptr) return fail(EBADF);
    f->node->mode = (f->node->mode & S_IFMT) | (mode & 07777);
    return 0;
  }

  static ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size) {
    if (int e = fs().fault(FakeOp::fgetxattr, openedName(fd))) return fail(e);
    if (!isFake(fd)) return ::fgetxattr(fd, name, value, size);
    FakeFs::OpenFile* f = file(fd);
    if (f == nullptr || (f->flags & O_PATH) != 0) return fail(EBADF);
    const auto it = f->node->xattrs.find(name);
    if (it == f->node->xattrs.end()) return fail(ENODATA);
    // A size of 0 asks for the length only, so `value` is not touched; a buffer that is too small
    // gets ERANGE and nothing is copied.
    if (size == 0) return static_cast<ssize_t>(it->second.size());
    if (size < it->second.size()) return fail(ERANGE);
    std::memcpy(value, it->second.data(), it->second.size());
    return static_cast<ssize_t>(it->second.size());
  }

  static int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
    if (int e = fs().fault(FakeOp::fsetxattr, openedName(fd))) return fail(e);
    if (!isFake(fd)) return ::fsetxattr(fd, name, value, size, flags);
    FakeFs::OpenFile* f = file(fd);
    if (f == nullptr || (f->flags & O_PATH) != 0) return fail(EBADF);
    // Sets or replaces the value. It is built from a length, so it may hold zero bytes.
    f->node->xattrs[name] = std::string(static_cast<const char*>(value), size);
    return 0;
  }

  static int fremovexattr(int fd, const char* name) {
    if (int e = fs().fault(FakeOp::fremovexattr, openedName(fd))) return fail(e);
    if (!isFake(fd)) return ::fremovexattr(fd, name);
    FakeFs::OpenFile* f = file(fd);
    if (f == nullptr || (f->flags & O_PATH) != 0) return fail(EBADF);
    return f->node->xattrs.erase(name) != 0 ? 0 : fail(ENODATA);
  }

  static int eventfd(unsigned initval, int flags) {
    if (int e = fs().fault(FakeOp::eventfd)) return fail(e);
    // The descriptor is a real one, so later reads, writes and closes on it go to the system for
    // as long as its number is below kFirstFd.
    return ::eventfd(initval, flags);
  }

  // The fake has no kernel to move pages between its files: refused as the
  // kernel refuses what it cannot move, so the caller copies instead.
  static ssize_t sendfile(int outFd, int inFd, off_t* offset, std::size_t count) {
    FakeFs& s = fs();
    // Both descriptors' names are offered, so a rule can name the source or the destination.
    if (int e = s.fault(FakeOp::sendfile, openedName(inFd), openedName(outFd))) return fail(e);
    if (isFake(outFd) || isFake(inFd)) return fail(EINVAL);
    return ::sendfile(outFd, inFd, offset, count);
  }

  static ssize_t flistxattr(int fd, char* list, std::size_t size) {
    if (int e = fs().fault(FakeOp::flistxattr, openedName(fd))) return fail(e);
    if (!isFake(fd)) return ::flistxattr(fd, list, size);
    FakeFs::OpenFile* f = file(fd);
    if (f == nullptr || (f->flags & O_PATH) != 0) return fail(EBADF);
    std::string names;
    // Each name ends in a zero byte, which counts towards the size: "user.a" takes 7 bytes.
    for (const auto& entry : f->node->xattrs) names += entry.first + '\0';
    if (size == 0) return static_cast<ssize_t>(names.size());
    if (size < names.size()) return fail(ERANGE);
    std::memcpy(list, names.data(), names.size());
    return static_cast<ssize_t>(names.size());
  }

  // UTIME_NOW is the fake's zero time: no clock to read.
  static int futimens(int fd, const struct timespec times[2]) {
    if (int e = fs().fault(FakeOp::futimens, openedName(fd))) return fail(e);
    if (!isFake(fd)) return ::futimens(fd, times);
    FakeFs::OpenFile* f = file(fd);
    if (f == nullptr || (f->flags & O_PATH) != 0) return fail(EBADF);
    struct timespec* kept[2] = {&f->node->atime, &f->node->mtime};
    for (int i = 0; i < 2; ++i) {
      // No array means now for both times; otherwise the first entry is the access time and the
      // second the modification time, each with its own UTIME_NOW or UTIME_OMIT.
      const long ns = times == nullptr ? UTIME_NOW : times[i].tv_nsec;
      if (ns == UTIME_OMIT) continue;
      *kept[i] = ns == UTIME_NOW ? timespec{0, 0} : times[i];
    }
    return 0;
  }

  // Space is not counted: a fault stands in for a full disk.
  // Every fake file is on a disk: the runs here never map their output.
  static int fstatfs(int fd, struct statfs* out) {
    // Does not go through fault(), so no rule or hook applies and the call is not counted.
    if (!isFake(fd)) return ::fstatfs(fd, out);
    if (file(fd) == nullptr) return fail(EBADF);
    std::memset(out, 0, sizeof *out);
    out->f_type = 0xEF53;  // ext4's
    return 0;
  }

  static int fallocate(int fd, int mode, off_t offset, off_t length) {
    if (int e = fs().fault(FakeOp::fallocate, openedName(fd))) return fail(e);
    if (!isFake(fd)) return ::fallocate(fd, mode, offset, length);
    FakeFs::OpenFile* f = file(fd);
    if (f == nullptr || (f->flags & O_ACCMODE) == O_RDONLY) return fail(EBADF);
    std::string& data = f->node->data;
    const auto held = static_cast<off_t>(data.size());
    // Punching never changes the size. With 10 bytes held, a hole at 6 of length 4 cuts them to 6,
    // and one at 2 of length 3 writes zeros that stay held, so lseek still sees data there. Past
    // the held bytes there is nothing to do.
    if ((mode & FALLOC_FL_PUNCH_HOLE) != 0) {
      if (offset >= held) return 0;
      if (offset + length >= held) {
        data.resize(static_cast<std::size_t>(offset));
      } else {
        std::fill_n(data.begin() + offset, length, '\0');
      }
      return 0;
    }
    // Without FALLOC_FL_KEEP_SIZE the file grows to cover the range; with it, whatever lies past
    // the end is left out by the clipping below.
    if ((mode & FALLOC_FL_KEEP_SIZE) == 0) f->node->size = std::max(f->node->size, offset + length);
    // The blocks of a hole it reaches are taken: zeros held from then on.
    const off_t end = std::min(f->node->size, offset + length);
    if (end > held) data.resize(static_cast<std::size_t>(end), '\0');
    return 0;
  }

  // As the kernel's: the bytes of `inFd` read and written as the fake's
  // read and write would (byte faults included), the offsets given or the
  // descriptors' own.
  static ssize_t copyFileRange(int inFd, off_t* inOffset, int outFd, off_t* outOffset,
                               std::size_t length, unsigned flags) {
    FakeFs& s = fs();
    if (int e = s.fault(FakeOp::copyFileRange, openedName(inFd), openedName(outFd))) return fail(e);
    if (!isFake(inFd) || !isFake(outFd)) {
      return ::copy_file_range(inFd, inOffset, outFd, outOffset, length, flags);
    }
    FakeFs::OpenFile* in = file(inFd);
    FakeFs::OpenFile* out = file(outFd);
    if (in == nullptr || out == nullptr || (in->flags & O_ACCMODE) == O_WRONLY ||
        (out->flags & O_ACCMODE) == O_RDONLY || (out->flags & O_APPEND) != 0) {
      return fail(EBADF);
    }
    // An offset that was given is used and moved in place of the descriptor's own, which then
    // stays where it was.
    const off_t from = inOffset != nullptr ? *inOffset : in->offset;
    const off_t to = outOffset != nullptr ? *outOffset : out->offset;
    const FakeNode& source = *in->node;
    if (from >= source.size) return 0;
    const std::size_t take =
        std::min<std::size_t>(length, static_cast<std::size_t>(source.size - from));
    // Counts the bytes there are to copy, not the length asked for: 1000 asked of a 10-byte file
    // add 10. The limits for reads are not consulted here, and bytesRead does not move.
    if (s.writeFailsBeyond >= 0 &&
        s.bytesWritten + static_cast<long long>(take) > s.writeFailsBeyond) {
      return fail(ENOSPC);
    }
    // Works on a copy, because both descriptors may lead to the same node, whose buffer the resize
    // below can move. The copy also turns the source's hole into zeros.
    std::string bytes = source.data;
    bytes.resize(static_cast<std::size_t>(source.size), '\0');
    FakeNode& target = *out->node;
    const auto end = static_cast<std::size_t>(to) + take;
    target.data.resize(std::max({target.data.size(), static_cast<std::size_t>(target.size), end}),
                       '\0');
    std::memcpy(target.data.data() + to, bytes.data() + from, take);
    target.size = std::max<off_t>(target.size, static_cast<off_t>(end));
    s.bytesWritten += static_cast<long long>(take);
    const auto moved = static_cast<off_t>(take);
    (inOffset != nullptr ? *inOffset : in->offset) += moved;
    (outOffset != nullptr ? *outOffset : out->offset) += moved;
    return static_cast<ssize_t>(take);
  }
};

// The entries are matched to the members of kaltor::FileOps by position, and several share a
// signature, such as fsync and close, so a swap could compile unnoticed. The functions are not
// tied to this object: they act on whichever FakeFs is current when called.
kaltor::FileOps FakeFs::ops() {
  return {FakeCalls::read,         FakeCalls::write,          FakeCalls::fsync,
          FakeCalls::close,        FakeCalls::ftruncate,      FakeCalls::lseek,
          FakeCalls::openat,       FakeCalls::linkat,         FakeCalls::renameat,
          FakeCalls::unlinkat,     FakeCalls::fstatat,        FakeCalls::statx,
          FakeCalls::readlinkat,   FakeCalls::fcntl,          FakeCalls::fchown,
          FakeCalls::fchmod,       FakeCalls::fgetxattr,      FakeCalls::fsetxattr,
          FakeCalls::fremovexattr, FakeCalls::eventfd,        FakeCalls::sendfile,
          FakeCalls::flistxattr,   FakeCalls::fallocate,      FakeCalls::copyFileRange,
          FakeCalls::faccessat,    FakeCalls::fstatfs,        FakeCalls::futimens,
          FakeMoreCalls::syncfs,   FakeMoreCalls::readFolder, FakeMoreCalls::pread,
          FakeMoreCalls::mmap,     FakeMoreCalls::munmap,     FakeMoreCalls::madvise};
}

}  // namespace testsupport
