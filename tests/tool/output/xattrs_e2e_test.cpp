// SPDX-License-Identifier: MIT
// The built binary replacing an output that has extended attributes, on the
// build tree's file system: which attributes the new file has afterwards.
// `user.*` always; `trusted.*` where the process may set them (root); never a
// file capability, which new content must not inherit. An output with two
// links keeps its inode, and a write into it drops the capability.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"

namespace {

using testsupport::inodeOf;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::runKaltor;
using testsupport::ScratchDir;
using testsupport::writeFile;
using Attributes = std::map<std::string, std::string>;

// Every attribute of `path` this process can list and read, but the ACL.
Attributes attributesOf(const std::string& path) {
  Attributes found;
  char names[65536];
  const ssize_t n = listxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    const std::string name = names + at;
    if (name.rfind("system.", 0) == 0) continue;
    char value[65536];
    const ssize_t v = getxattr(path.c_str(), name.c_str(), value, sizeof value);
    if (v >= 0) found[name] = std::string(value, static_cast<std::size_t>(v));
  }
  return found;
}

std::string namesOf(const Attributes& a) {
  std::string names;
  for (const auto& [name, value] : a) names += name + " (" + std::to_string(value.size()) + ") ";
  return names.empty() ? "none" : names;
}

// A file capability (struct vfs_cap_data, revision 2): CAP_NET_RAW effective.
std::string capability() {
  const std::uint32_t words[5] = {0x02000001, 1U << 13, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

enum class Who { root, nobody };

struct XattrCase {
  const char* name;
  Who who;
  bool twoLinks;    // the output has a second name: written in its own inode
  Attributes set;   // on the old output, by root
  Attributes kept;  // on the output afterwards
};
void PrintTo(const XattrCase& c, std::ostream* os) { *os << c.name; }

const std::string kLong(2000, 'v');
const std::string kBinary("\0\1\2\377 binary", 11);

class Xattrs : public ::testing::TestWithParam<XattrCase> {};

TEST_P(Xattrs, TheNewFileHasTheAttributesItMayCarry) {
  const XattrCase& c = GetParam();
  if (c.who == Who::nobody && !testsupport::canRunAsNobody()) {
    KALTOR_SKIP(testsupport::nobodyLack()) << "needs root and the user nobody";
  }
  // nobody must reach the folder; the build tree may lie where it cannot.
  ScratchDir dir(c.who == Who::nobody ? "/tmp" : KALTOR_BUILD_TREE);
  const std::string out = dir.at("out");
  writeFile(dir.at("plain"), testsupport::randomString(5000, 24), 0644);
  writeFile(out, "old\n", 0666);
  if (setxattr(out.c_str(), "user.probe", "x", 1, 0) != 0) {
    KALTOR_SKIP(testsupport::Lack::kFileSystem)
        << "no user attributes on " << dir.path << ": " << std::strerror(errno);
  }
  ASSERT_EQ(removexattr(out.c_str(), "user.probe"), 0);
  for (const auto& [name, value] : c.set) {
    if (setxattr(out.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
      KALTOR_SKIP(testsupport::Lack::kPrivilege)
          << "cannot set " << name << " here: " << std::strerror(errno);
    }
  }
  if (c.who == Who::nobody) {
    ASSERT_EQ(chown(out.c_str(), getpwnam("nobody")->pw_uid, getpwnam("nobody")->pw_gid), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  }
  if (c.twoLinks) {
    ASSERT_EQ(link(out.c_str(), dir.at("out.lnk").c_str()), 0);
  }
  const ino_t inode = inodeOf(out);

  ProcessOptions options;
  options.asNobody = c.who == Who::nobody;
  const ProcessResult r = runKaltor({"-e", "pw", dir.at("plain"), out}, options);
  EXPECT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_EQ(readFile(out).size(), 16U + 5008U);
  EXPECT_EQ(inodeOf(out) == inode, c.twoLinks);
  const Attributes after = attributesOf(out);
  EXPECT_TRUE(after == c.kept) << "has " << namesOf(after) << "; wanted " << namesOf(c.kept);
}

const Attributes kUser = {{"user.backup", "daily"}, {"user.long", kLong}, {"user.raw", kBinary}};

Attributes with(Attributes a, const std::string& name, const std::string& value) {
  a[name] = value;
  return a;
}

const XattrCase kCases[] = {
    {"userAttributesCarriedOver", Who::root, false, kUser, kUser},
    {"userAttributesCarriedOverByTheirOwner", Who::nobody, false, kUser, kUser},
    {"trustedCarriedOverByRoot", Who::root, false, with(kUser, "trusted.mark", "t"),
     with(kUser, "trusted.mark", "t")},
    // nobody may not read trusted.* at all: the new file has none, silently.
    {"trustedSkippedWhereNotAllowed", Who::nobody, false, with(kUser, "trusted.mark", "t"), kUser},
    {"capabilityNeverCarriedOver", Who::root, false,
     with(kUser, "security.capability", capability()), kUser},
    {"twoLinksKeepTheirAttributes", Who::root, true, with(kUser, "trusted.mark", "t"),
     with(kUser, "trusted.mark", "t")},
    {"twoLinksLoseTheCapability", Who::root, true, with(kUser, "security.capability", capability()),
     kUser},
};

INSTANTIATE_TEST_SUITE_P(Table, Xattrs, ::testing::ValuesIn(kCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
