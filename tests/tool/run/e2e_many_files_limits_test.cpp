// SPDX-License-Identifier: MIT
// Many files at the edges of what the system allows, the built binary end to
// end: more files than descriptors under a low limit with some inherited, in
// either order of sizes; output names the system refuses, with its reason;
// the same file named twice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::entries;
using testsupport::exists;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::writeFile;

// "f" and `i`; built by appending, where g++ 12 warns falsely about
// "f" + std::to_string(i).
std::string numbered(int i) {
  std::string name = "f";
  name += std::to_string(i);
  return name;
}

ProcessResult sh(const testsupport::ScratchDir& dir, const std::string& script) {
  writeFile(dir.at("pw"), "pw\n");
  return testsupport::runShell(script, dir.path);
}

TEST(ManyFilesLimits, MoreFilesThanDescriptorsInEitherOrderOfSizes) {
  // Large files first, then small ones, and the other way round: whatever the
  // batch holds and whatever the call inherited, one budget covers it.
  for (const bool largeFirst : {true, false}) {
    SCOPED_TRACE(largeFirst ? "large first" : "small first");
    testsupport::ScratchDir dir;
    ASSERT_EQ(mkdir(dir.at("d").c_str(), 0755), 0);
    const std::string large = testsupport::randomString(1200 * 1000, 1);
    const std::string small = testsupport::randomString(100, 2);
    for (int i = 0; i < 40; ++i)
      writeFile(dir.at(std::string("d/") + (largeFirst ? "a" : "z") + std::to_string(1000 + i)),
                large);
    for (int i = 0; i < 2200; ++i) {
      writeFile(dir.at(std::string("d/m") + std::to_string(10000 + i)), small);
    }
    const ProcessResult r =
        sh(dir,
           "ulimit -n 1024; exec 5</dev/null 6</dev/null 7</dev/null 8</dev/null; "
           "k --encipher --suffix=.kal --recursive --passphrase-file pw d");
    EXPECT_EQ(r.exitStatus, 0) << r.stdErr.substr(0, 400);
    EXPECT_EQ(r.stdErr, "");
    EXPECT_EQ(entries(dir.at("d")).size(), 2u * 2240);
    EXPECT_EQ(readFile(dir.at("d/m10000.kal")).size(), 16u + 112);
    EXPECT_EQ(readFile(dir.at(std::string("d/") + (largeFirst ? "a" : "z") + "1039.kal")).size(),
              16u + (1200 * 1000 + 15) / 16 * 16);
  }
}

TEST(ManyFilesLimits, OutputNamesTheSystemRefusesAreSaidWithItsReason) {
  testsupport::ScratchDir dir;
  const std::string longest(255, 'n');
  writeFile(dir.at(longest), "x");
  writeFile(dir.at(".kal"), "y");
  writeFile(dir.at("..kal"), "z");
  writeFile(dir.at("a"), "a");
  const ProcessResult enc =
      sh(dir, "k --encipher --suffix=.kal --passphrase-file pw " + longest + " a a");
  EXPECT_EQ(enc.exitStatus, 1);
  EXPECT_EQ(enc.stdErr, "kaltor: " + longest + ".kal: cannot open: File name too long\n" +
                            "kaltor: a.kal: already exists; give --force to replace it\n");
  EXPECT_TRUE(exists(dir.at("a.kal")));
  // ".kal" and "..kal" decipher to "." and "..": the folder itself.
  const ProcessResult dec = sh(dir, "k --decipher --suffix=.kal --passphrase-file pw ..kal");
  EXPECT_EQ(dec.exitStatus, 1);
  EXPECT_EQ(dec.stdErr, "kaltor: .: cannot open: Is a directory\n");
  for (const std::string& n : entries(dir.path)) EXPECT_NE(n.substr(0, 6), ".n") << n;
}

}  // namespace

namespace {

// Files large enough to run side by side keep the order of their messages
// and outputs: existing outputs refused in their turn, every other output
// whole, whatever the workers.
TEST(ManyFilesLimits, SideBySideKeepsTheFilesOrder) {
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    testsupport::ScratchDir dir;
    std::string names;
    std::string said;
    for (int i = 0; i < 40; ++i) {
      const std::string name = numbered(100 + i);
      writeFile(dir.at(name), testsupport::randomString(300 * 1000 + i, i));
      names += " " + name;
      if (i % 7 == 3) {
        writeFile(dir.at(name + ".kal"), "old");
        said += "kaltor: " + name + ".kal: already exists; give --force to replace it\n";
      }
    }
    const ProcessResult r = sh(dir, std::string("KALTOR_THREADS=") + threads +
                                        " k --encipher --suffix=.kal --passphrase-file pw" + names);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.stdErr, said);
    for (int i = 0; i < 40; ++i) {
      const std::string out = dir.at(numbered(100 + i) + ".kal");
      const std::size_t size = i % 7 == 3 ? 3 : 16 + (300 * 1000 + i + 15) / 16 * 16;
      EXPECT_EQ(readFile(out).size(), size) << out;
    }
    const ProcessResult back =
        sh(dir, std::string("mkdir o && cp *.kal o && cd o && KALTOR_THREADS=") + threads +
                    " k --decipher --suffix=.kal --force " +
                    "--passphrase-file ../pw f1[0-9][0-9].kal 2>/dev/null; "
                    "cd .. && for f in f1??; do cmp -s $f o/$f || echo $f; done");
    const std::string differ = back.stdOut;
    for (int i = 0; i < 40; ++i) {
      const std::string name = numbered(100 + i);
      EXPECT_EQ(differ.find(name + "\n") != std::string::npos, i % 7 == 3) << name;
    }
  }
}

}  // namespace
