// SPDX-License-Identifier: MIT
// The passphrase line and the data on one descriptor (--passphrase-fd N with
// the input /dev/fd/N, or 0 with /dev/stdin): the data is what follows the
// line, whether a pipe or a regular file stands behind the descriptor.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

struct OneDescriptorCase {
  const char* name;
  bool encipher;
  bool pipe;       // a pipe behind the descriptor, else a regular file
  const char* fd;  // "0" (the input /dev/stdin) or "3" (the input /dev/fd/3)
};
void PrintTo(const OneDescriptorCase& c, std::ostream* os) { *os << c.name; }

class PassphraseAndData : public ::testing::TestWithParam<OneDescriptorCase> {
 protected:
  testsupport::ProcessResult sh(const std::string& script) {
    return testsupport::runShell(script, dir.path);
  }

  testsupport::ScratchDir dir;
};

TEST_P(PassphraseAndData, TheDataIsWhatFollowsTheLine) {
  const OneDescriptorCase& c = GetParam();
  // Past 4 MiB, so that a run with more than one worker goes through the pipeline.
  const std::string plain = testsupport::randomString(5 * 1024 * 1024 + 3, 77);
  writeFile(dir.at("plain"), plain);
  ASSERT_EQ(sh("k -e 'pass word' plain enc").exitStatus, 0);
  writeFile(dir.at("feed"), "pass word\n" + readFile(dir.at(c.encipher ? "plain" : "enc")));

  const std::string fd = c.fd;
  const std::string run = std::string(c.encipher ? "k --encipher" : "k --decipher") +
                          " --passphrase-fd " + fd + (fd == "0" ? " /dev/stdin" : " /dev/fd/3") +
                          " out";
  const std::string feedAt = fd == "0" ? "" : "3";
  const auto r = sh(c.pipe ? "cat feed | " + run + (fd == "0" ? "" : " 3<&0 </dev/null")
                           : run + " " + feedAt + "< feed");
  EXPECT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_EQ(r.stdOut, "");
  if (c.encipher) {
    EXPECT_EQ(readFile(dir.at("out")).size(), 16 + (plain.size() + 15) / 16 * 16);
    const auto back = sh("k -d 'pass word' out back");
    EXPECT_EQ(back.exitStatus, 0) << back.stdOut;
    EXPECT_TRUE(readFile(dir.at("back")) == plain) << "the line was taken as data";
  } else {
    EXPECT_TRUE(readFile(dir.at("out")) == plain) << "the data is not what follows the line";
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, PassphraseAndData,
                         ::testing::Values(OneDescriptorCase{"encipherPipeStdin", true, true, "0"},
                                           OneDescriptorCase{"encipherFileStdin", true, false, "0"},
                                           OneDescriptorCase{"encipherPipeFd3", true, true, "3"},
                                           OneDescriptorCase{"encipherFileFd3", true, false, "3"},
                                           OneDescriptorCase{"decipherPipeStdin", false, true, "0"},
                                           OneDescriptorCase{"decipherFileStdin", false, false,
                                                             "0"},
                                           OneDescriptorCase{"decipherPipeFd3", false, true, "3"},
                                           OneDescriptorCase{"decipherFileFd3", false, false, "3"}),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
