// --help, -h and --version of the binary, and long forms it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

namespace {

// Serves two checks: these two lines open the expected help text, and on their own they are the
// whole expected output of a refused form.
const char kUsage[] =
    "Usage: kaltor -e <key> <infile> [<outfile>]\n"
    "Usage: kaltor -d <key> <infile> [<outfile>]\n";

TEST(Forms, HelpAndVersionAnswerWithStatusZero) {
  // Built on kUsage, so a change to the short forms' lines alters both expectations together; the
  // comparison below is exact, down to the last newline.
  const std::string help = std::string(kUsage) +
                           "Usage: kaltor --encipher [--passphrase-fd <n>] <infile> [<outfile>]\n"
                           "Usage: kaltor --decipher [--passphrase-fd <n>] <infile> [<outfile>]\n"
                           "The passphrase of --encipher and --decipher is asked on the "
                           "terminal, or read as the\n"
                           "first line of standard input when that is not a terminal, or of "
                           "descriptor <n>.\n"
                           "See the manual page kaltor(1) for the file format and every message.\n";
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    const auto r = testsupport::runKaltor({option});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.stdOut, help);
    EXPECT_EQ(r.stdErr, "");
  }
  const auto v = testsupport::runKaltor({"--version"});
  EXPECT_EQ(v.exitStatus, 0);
  // KALTOR_VERSION has to be a string literal macro, because it is joined to its neighbours at
  // compile time.
  EXPECT_EQ(v.stdOut, "kaltor " KALTOR_VERSION "\n");
  EXPECT_EQ(v.stdErr, "");
}

TEST(Forms, RefusedLongFormsPrintTheUsageLinesAndTouchNoFile) {
  testsupport::ScratchDir dir;
  testsupport::writeFile(dir.at("plain"), "some text");
  testsupport::writeFile(dir.at("pw"), "pw\n");
  const std::string plain = dir.at("plain");
  // Never created here, so its presence after a run means that a refused form wrote output. All
  // cases share the directory, so a file left by one would fail the later ones too.
  const std::string out = dir.at("out");
  // Mostly near misses of valid forms: a missing or surplus operand, a descriptor that is not
  // plain digits ("-0"), the option after the files, wrong case, or "=" joined to a file name.
  const std::vector<std::vector<std::string>> cases = {
      {"--encipher"},
      {"--encipher", plain, out, "extra"},
      {"--encipher", "--passphrase-fd", "0"},
      {"--encipher", "--passphrase-fd", "9", plain, out},  // 9 is not open
      {"--decipher", "--passphrase-fd", "x", plain, out},
      {"--decipher", "--passphrase-fd", "-0", plain, out},
      {"--decipher", plain, out, "--passphrase-fd", "0"},
      {"--ENCIPHER", plain, out},
      {"--encipher=" + plain, out},
      {"--help", plain},
      {"-h", plain, out},
      {"--version", "--help"},
  };
  for (const auto& args : cases) {
    std::string trace;
    // Brackets keep argument boundaries visible: {"--version", "--help"} is traced as
    // "[--version][--help]".
    for (const std::string& a : args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    // A passphrase waits on standard input, should a refused form try to run.
    testsupport::ProcessOptions options;
    options.stdinPath = dir.at("pw");
    const auto r = testsupport::runKaltor(args, options);
    EXPECT_EQ(r.exitStatus, 1);
    // An exact match, so "--help" with an operand must give these two lines and not the longer
    // help text.
    EXPECT_EQ(r.stdOut, kUsage);
    EXPECT_EQ(r.stdErr, "");
    EXPECT_FALSE(testsupport::exists(out));
  }
}

}  // namespace
