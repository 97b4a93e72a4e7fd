// SPDX-License-Identifier: MIT
// The whole entry routine in this process, on the fake file system: steps that
// fail late (when the output is synced, cut, closed, linked or renamed into
// place, with or without O_TMPFILE), and the passphrase overwritten.
#include "tool/command_line.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/fake_fs.h"

namespace {

using testsupport::FakeFs;
using testsupport::FakeOp;
using Names = std::vector<std::string>;

const char kOld[] = "old content";

// Runs the entry routine over argument strings it may change; returns the exit
// status and keeps what it printed and the arguments afterwards.
struct Invocation {
  std::vector<std::string> args;
  std::string printed;
  int run(const kaltor::FileOps& ops) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const int status = kaltor::runCommandLine(static_cast<int>(args.size()), argv.data(), ops);
    printed = testing::internal::GetCapturedStdout();
    return status;
  }
};

struct LateFailure {
  const char* name;
  FakeOp op;
  int error;
  const char* on;     // the name the step acts on, "" for any
  bool tmpfile;       // the file system has O_TMPFILE (else the named fallback)
  bool outputExists;  // "/o/out" holds kOld before the run
  bool inPlace;       // the output can only be written in place (its owner cannot be kept)
  const char* message;
};
void PrintTo(const LateFailure& c, std::ostream* os) { *os << c.name; }

class LateFailures : public ::testing::TestWithParam<LateFailure> {};

TEST_P(LateFailures, ReportedOldOutputWholeNoNameLeft) {
  const LateFailure& c = GetParam();
  for (const char* option : {"-e", "-d"}) {
    SCOPED_TRACE(option);
    FakeFs fs;
    fs.mkdir("/o");
    const std::string plain = testsupport::randomString(1000, 1);
    fs.writeFile("/plain", plain);
    Invocation make{{"kaltor", "-e", "pw", "/plain", "/enc"}, {}};
    ASSERT_EQ(make.run(FakeFs::ops()), 0);
    if (!c.tmpfile) fs.failAlways(FakeOp::openTmpfile, EOPNOTSUPP);
    if (c.outputExists) fs.writeFile("/o/out", kOld, 0640);
    if (c.inPlace) fs.failAlways(FakeOp::fchown, EPERM);
    if (c.inPlace) fs.setOwner("/o/out", 4242, 4242);
    fs.failOnce(c.op, c.error, c.on);

    Invocation inv{{"kaltor", option, "pw", option[1] == 'e' ? "/plain" : "/enc", "/o/out"}, {}};
    EXPECT_EQ(inv.run(FakeFs::ops()), 1);
    EXPECT_EQ(inv.printed, c.message);
    if (c.outputExists && !c.inPlace) {
      EXPECT_EQ(fs.readFile("/o/out"), kOld);
      EXPECT_EQ(fs.names("/o"), Names{"out"});
    } else if (!c.outputExists) {
      EXPECT_EQ(fs.names("/o"), Names{});
    }
    EXPECT_EQ(fs.calls(c.op) > 0, true) << "the step was not reached";
    EXPECT_EQ(fs.openDescriptors(), 0) << "a descriptor was left open";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LateFailures,
    ::testing::Values(
        LateFailure{"fsync", FakeOp::fsync, EIO, "", true, true, false, "** ERROR writing data\n"},
        LateFailure{"fsyncNew", FakeOp::fsync, EIO, "", true, false, false,
                    "** ERROR writing data\n"},
        LateFailure{"closeNew", FakeOp::close, EIO, "<tmpfile>", true, false, false,
                    "** ERROR writing data\n"},
        LateFailure{"linkNew", FakeOp::linkat, ENOSPC, "", true, false, false,
                    "** ERROR writing data\n"},
        LateFailure{"linkReplacing", FakeOp::linkat, ENOSPC, "", true, true, false,
                    "** ERROR writing data\n"},
        LateFailure{"renameReplacing", FakeOp::renameat, EIO, "", true, true, false,
                    "** ERROR writing data\n"},
        LateFailure{"renameNamed", FakeOp::renameat, EIO, "", false, true, false,
                    "** ERROR writing data\n"},
        LateFailure{"renameNamedNew", FakeOp::renameat, EIO, "", false, false, false,
                    "** ERROR writing data\n"},
        LateFailure{"fsyncNamed", FakeOp::fsync, EIO, ".out.*", false, true, false,
                    "** ERROR writing data\n"},
        LateFailure{"cutInPlace", FakeOp::ftruncate, EIO, "out", true, true, true,
                    "** ERROR writing data\n"},
        LateFailure{"read", FakeOp::read, EIO, "", true, true, false, "** ERROR reading input\n"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(CommandLine, PassphraseIsOverwrittenOnceTheKeyTextIsMade) {
  FakeFs fs;
  fs.writeFile("/in", "some plaintext");
  Invocation ok{{"kaltor", "-e", "Sesame-42", "/in", "/out"}, {}};
  EXPECT_EQ(ok.run(FakeFs::ops()), 0);
  EXPECT_EQ(ok.printed, "");
  EXPECT_EQ(ok.args[2], std::string(9, '\0'));
  EXPECT_EQ(ok.args[1], "-e");
  EXPECT_EQ(ok.args[3], "/in");

  // Also when the run then fails.
  Invocation failed{{"kaltor", "-d", "Sesame-42", "/missing", "/out2"}, {}};
  EXPECT_EQ(failed.run(FakeFs::ops()), 1);
  EXPECT_EQ(failed.printed, "** ERROR reading input\n");
  EXPECT_EQ(failed.args[2], std::string(9, '\0'));
}

}  // namespace
