// SPDX-License-Identifier: MIT
// Which extended attributes a replacement takes over, on the fake file system,
// and that the kernel refusing any step of it does not fail the run.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <ostream>
#include <string>

#include "tests/support/fake_fs.h"
#include "tool/output/output_file.h"

namespace {

using testsupport::FakeFs;
using testsupport::FakeOp;
using Attributes = std::map<std::string, std::string>;

// Replaces a file holding these nine attributes through openOutput, writeAll and commitOutput on
// the fake file system, then compares the new file's attributes with the row's map. Each row may
// make one attribute operation fail throughout, and the replacement must still succeed.
const Attributes kOldAttributes = {
    {"user.backup", "daily"},
    {"user.empty", ""},
    {"trusted.mark", "t"},
    {"security.selinux", "system_u:object_r:user_home_t:s0"},
    {"security.capability", std::string("\1\0\0\2 cap", 8)},
    {"security.ima", "measurement"},
    {"security.evm", "signature"},
    {"security.SMACK64", "label"},
    {"system.nfs4_acl", "acl"},
};

struct CarryCase {
  const char* name;
  FakeOp op;  // fails every time with `error`; `error` 0: nothing fails
  int error;
  Attributes kept;  // what the new file has
};
void PrintTo(const CarryCase& c, std::ostream* os) { *os << c.name; }

class CarryOver : public ::testing::TestWithParam<CarryCase> {};

TEST_P(CarryOver, OnlyWhatNewContentMayHave) {
  const CarryCase& c = GetParam();
  FakeFs fs;
  const kaltor::FileOps ops = FakeFs::ops();
  fs.mkdir("/o");
  fs.writeFile("/o/out", "old\n", 0640);
  for (const auto& [name, value] : kOldAttributes) fs.setXattr("/o/out", name, value);
  // Armed only once the old file has its attributes, so the failure meets the output code and not
  // the setup.
  if (c.error != 0) fs.failAlways(c.op, c.error);

  kaltor::OutputFile out{};
  ASSERT_EQ(kaltor::openOutput(&out, "/o/out", -1, ops), kaltor::OutputOpen::kOpened);
  EXPECT_NE(out.way, &kaltor::kWriteInPlace)
      << "a refused attribute is no reason to write in place";
  ASSERT_EQ(kaltor::writeAll(ops, out.fd, "new\n", 4).error, 0);
  ASSERT_EQ(kaltor::commitOutput(&out, ops).error, 0);
  EXPECT_EQ(fs.readFile("/o/out"), "new\n");
  // Compares whole maps: an attribute carried over wrongly fails the row just as a lost one does,
  // and "user.empty" must be present with its empty value.
  EXPECT_EQ(fs.node("/o/out")->xattrs, c.kept);
  EXPECT_EQ(fs.openDescriptors(), 0);
}

// Of the security names only the SELinux label is here. A capability would give the new content
// the old program's privileges, and the IMA and EVM values vouch for the file as it was.
const Attributes kCarried = {
    {"user.backup", "daily"},
    {"user.empty", ""},
    {"trusted.mark", "t"},
    {"security.selinux", "system_u:object_r:user_home_t:s0"},
};

// The last two rows break different steps, listing the names and setting each value, yet both end
// with an empty map and a committed file.
const CarryCase kCases[] = {
    {"userTrustedAndSelinux", FakeOp::fsetxattr, 0, kCarried},
    {"noneWhereTheNamesCannotBeListed", FakeOp::flistxattr, ENOTSUP, {}},
    {"noneWhereNoneMayBeSet", FakeOp::fsetxattr, EPERM, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, CarryOver, ::testing::ValuesIn(kCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
