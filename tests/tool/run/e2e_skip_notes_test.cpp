// SPDX-License-Identifier: MIT
// What a many-files call says of the names it skips and of the files it
// finishes, the built binary end to end: a name given that is skipped makes
// the status 1, a skip found by a walk does not; --quiet silences the notes of
// skips, never a failure; --verbose names each file finished and each input
// removed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::exists;
using testsupport::ProcessResult;
using testsupport::writeFile;

class SkipNotes : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.at("pw"), "pw\n");
    ASSERT_EQ(mkdir(dir.at("d").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.at("d/fifo").c_str(), 0600), 0);
  }

  // Fresh inputs for one case: plain files, one already enciphered, and the
  // same in the folder d.
  void freshFiles() {
    for (const char* name : {"a.txt", "b.txt", "p", "d/q", "d/r"}) {
      writeFile(dir.at(name), testsupport::randomString(100, 3));
      unlink(dir.at(std::string(name) + ".kal").c_str());
    }
    writeFile(dir.at("x.kal"), std::string(32, 'x'));
    writeFile(dir.at("d/y.kal"), std::string(32, 'y'));
  }

  ProcessResult k(const std::string& args) {
    return testsupport::runShell("k --passphrase-fd 3 " + args + " 3<pw", dir.path);
  }

  testsupport::ScratchDir dir;
};

TEST_F(SkipNotes, ANameGivenAndSkippedMakesTheStatusOneAndAWalksSkipDoesNot) {
  struct Case {
    const char* args;
    int status;
    const char* said;
    const char* made;  // an output the call must make, or null
  };
  const std::vector<Case> cases = {
      {"--decipher --suffix=.kal a.txt b.txt", 1,
       "kaltor: a.txt: does not end in '.kal'; skipped\n"
       "kaltor: b.txt: does not end in '.kal'; skipped\n",
       nullptr},
      {"--encipher --suffix .kal x.kal p", 1,
       "kaltor: x.kal: already has the suffix '.kal'; skipped\n", "p.kal"},
      {"--encipher --suffix .kal fifo p", 1, "kaltor: fifo: not a regular file\n", "p.kal"},
      // A walk's skips: a name with the suffix is passed over, a FIFO noted.
      {"--encipher --suffix .kal --recursive d", 0, "kaltor: d/fifo: not a regular file; skipped\n",
       "d/q.kal"},
      {"--decipher --suffix .kal --recursive d", 1,
       "kaltor: d/fifo: not a regular file; skipped\n"
       "kaltor: d/y.kal: wrong passphrase or not an enciphered file\n",
       nullptr},
      // --quiet: the notes go, the statuses stay, a failure is still said.
      {"--quiet --decipher --suffix=.kal a.txt b.txt", 1, "", nullptr},
      {"--encipher --suffix .kal --quiet x.kal fifo p", 1, "", "p.kal"},
      {"--encipher --suffix .kal --quiet --recursive d", 0, "", "d/r.kal"},
      {"--encipher --suffix .kal --quiet x.kal missing", 1,
       "kaltor: missing: cannot open: No such file or directory\n", nullptr},
      {"--encipher --suffix .kal --quiet d p", 1,
       "kaltor: d: is a folder; give --recursive to take its files\n", "p.kal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    freshFiles();
    const ProcessResult r = k(c.args);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.stdErr, c.said);
    EXPECT_EQ(r.stdOut, "");
    if (c.made != nullptr) {
      EXPECT_TRUE(exists(dir.at(c.made)));
    }
  }
}

TEST_F(SkipNotes, AnExistingOutputIsStatusOneWhateverTheQuiet) {
  freshFiles();
  writeFile(dir.at("p.kal"), "old");
  for (const char* quiet : {"", "--quiet "}) {
    SCOPED_TRACE(quiet);
    const ProcessResult r = k(std::string(quiet) + "--encipher --suffix .kal p a.txt");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.stdErr, "kaltor: p.kal: already exists; give --force to replace it\n");
    unlink(dir.at("a.txt.kal").c_str());
  }
}

TEST_F(SkipNotes, VerboseNamesEachFileFinishedAndEachInputRemoved) {
  struct Case {
    const char* args;
    int status;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"--encipher --suffix .kal --verbose a.txt b.txt", 0,
       "kaltor: a.txt -> a.txt.kal\n"
       "kaltor: b.txt -> b.txt.kal\n"},
      {"--encipher --suffix .kal --verbose --rm a.txt big x.kal", 1,
       "kaltor: x.kal: already has the suffix '.kal'; skipped\n"
       "kaltor: a.txt -> a.txt.kal\n"
       "kaltor: a.txt: removed\n"
       "kaltor: big -> big.kal\n"
       "kaltor: big: removed\n"},
      {"--encipher --suffix .kal --verbose --recursive d", 0,
       "kaltor: d/fifo: not a regular file; skipped\n"
       "kaltor: d/q -> d/q.kal\n"
       "kaltor: d/r -> d/r.kal\n"},
      {"--encipher --suffix .kal --verbose x.kal p", 1,
       "kaltor: x.kal: already has the suffix '.kal'; skipped\n"
       "kaltor: p -> p.kal\n"},
      // The last of --quiet and --verbose counts.
      {"--encipher --suffix .kal --verbose --quiet a.txt x.kal", 1, ""},
      {"--encipher --suffix .kal --quiet --verbose a.txt", 0, "kaltor: a.txt -> a.txt.kal\n"},
      {"--encipher --verbose a.txt out", 0, "kaltor: a.txt -> out\n"},
      {"--encipher --verbose a.txt out >/dev/null", 0, "kaltor: a.txt -> out\n"},
      {"--encipher --verbose - out <a.txt", 0, "kaltor: standard input -> out\n"},
      {"--encipher --verbose missing out", 1,
       "kaltor: missing: cannot open: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    freshFiles();
    // Large enough to run on its own, not in a group.
    writeFile(dir.at("big"), testsupport::randomString(3 << 20, 9));
    unlink(dir.at("big.kal").c_str());
    const ProcessResult r = k(c.args);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.stdErr, c.said);
    EXPECT_EQ(r.stdOut, "");
  }
  freshFiles();
  ASSERT_EQ(k("--encipher --suffix .kal a.txt").exitStatus, 0);
  const ProcessResult back = k("--decipher --verbose a.txt.kal >/dev/null");
  EXPECT_EQ(back.exitStatus, 0);
  EXPECT_EQ(back.stdErr, "kaltor: a.txt.kal -> standard output\n");
}

}  // namespace
