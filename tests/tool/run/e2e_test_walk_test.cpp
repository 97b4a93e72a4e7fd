// SPDX-License-Identifier: MIT
// --test over folders, the built binary end to end: a walk takes every regular
// file, or with --suffix those ending in it; each bad one is named, nothing is
// written, and any bad one makes the status 1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::entries;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::writeFile;

class TestWalk : public ::testing::Test {
 protected:
  // A tree of good, cut, foreign and wrong-passphrase files, with a FIFO.
  void SetUp() override {
    ASSERT_EQ(mkdir(dir.at("t").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.at("t/sub").c_str(), 0755), 0);
    writeFile(dir.at("p"), testsupport::randomString(3000, 11));
    writeFile(dir.at("pw"), "pw\n");
    writeFile(dir.at("other"), "other\n");
    ASSERT_EQ(sh("k --passphrase-fd 3 --encipher p t/a.kal 3<pw").exitStatus, 0);
    ASSERT_EQ(sh("k --passphrase-fd 3 --encipher p t/sub/wrong.kal 3<other").exitStatus, 0);
    const std::string good = readFile(dir.at("t/a.kal"));
    writeFile(dir.at("t/sub/good.kal"), good);
    writeFile(dir.at("t/sub/cut.kal"), good.substr(0, 1000));
    writeFile(dir.at("t/foreign.txt"), std::string(5, 'x'));
    writeFile(dir.at("t/sub/good.copy"), good);
    ASSERT_EQ(mkfifo(dir.at("t/sub/fifo.kal").c_str(), 0600), 0);
  }

  ProcessResult sh(const std::string& script) { return testsupport::runShell(script, dir.path); }

  testsupport::ScratchDir dir;
};

TEST_F(TestWalk, NamesEachBadFileOfTheTreeAndWritesNothing) {
  struct Case {
    const char* args;
    int status;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"--test --recursive t", 1,
       "kaltor: t/foreign.txt: too short to be an enciphered file\n"
       "kaltor: t/sub/cut.kal: cut short (1000 of 3024 bytes)\n"
       "kaltor: t/sub/fifo.kal: not a regular file; skipped\n"
       "kaltor: t/sub/wrong.kal: wrong passphrase or not an enciphered file\n"},
      {"--test --recursive --suffix=.kal t", 1,
       "kaltor: t/sub/cut.kal: cut short (1000 of 3024 bytes)\n"
       "kaltor: t/sub/fifo.kal: not a regular file; skipped\n"
       "kaltor: t/sub/wrong.kal: wrong passphrase or not an enciphered file\n"},
      {"--decipher --test --recursive --suffix .copy --verbose t", 0,
       "kaltor: t/sub/fifo.kal: not a regular file; skipped\n"
       "kaltor: t/sub/good.copy: OK\n"},
      // A file named is checked whatever its name; the suffix narrows the walk.
      {"--test --recursive --suffix=.copy t/sub/good.kal t/foreign.txt", 1,
       "kaltor: t/foreign.txt: too short to be an enciphered file\n"},
      {"--test t", 1, "kaltor: t: is a folder; give --recursive to take its files\n"},
  };
  const std::vector<std::string> before = entries(dir.path);
  const std::vector<std::string> inside = entries(dir.at("t/sub"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProcessResult r = sh(std::string("k --passphrase-fd 3 ") + c.args + " 3<pw");
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.stdErr, c.said);
    EXPECT_EQ(r.stdOut, "");
    EXPECT_EQ(entries(dir.path), before);
    EXPECT_EQ(entries(dir.at("t/sub")), inside);
  }
}

TEST_F(TestWalk, AWholeTreeUnderItsPassphrasePasses) {
  ASSERT_EQ(unlink(dir.at("t/sub/cut.kal").c_str()), 0);
  ASSERT_EQ(unlink(dir.at("t/sub/wrong.kal").c_str()), 0);
  ASSERT_EQ(unlink(dir.at("t/foreign.txt").c_str()), 0);
  const ProcessResult r = sh("k --passphrase-fd 3 --test --recursive --verbose t 3<pw");
  EXPECT_EQ(r.exitStatus, 0);
  // The FIFO found in the walk is a skip, not a failure.
  EXPECT_EQ(r.stdErr,
            "kaltor: t/a.kal: OK\n"
            "kaltor: t/sub/fifo.kal: not a regular file; skipped\n"
            "kaltor: t/sub/good.copy: OK\n"
            "kaltor: t/sub/good.kal: OK\n");
}

}  // namespace
