// SPDX-License-Identifier: MIT
// The forms of the command line as the binary tells them apart: --help, -h and
// --version, the legacy grammar with its own mistakes, and the mistakes of the
// long forms, each refused before any file is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/expand.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::exists;
using testsupport::readFile;
using testsupport::writeFile;

const char kUsage[] =
    "Usage: kaltor -e <key> <infile> [<outfile>]\n"
    "Usage: kaltor -d <key> <infile> [<outfile>]\n";

const char kHelp[] =
    "Usage: kaltor --encipher|--decipher [OPTION]... [INFILE [OUTFILE]]\n"
    "  or:  kaltor --encipher|--decipher --suffix=SUF [OPTION]... FILE...\n"
    "  or:  kaltor --test [OPTION]... FILE...\n"
    "Encipher a file under a passphrase (AES-256), or decipher a file it enciphered.\n"
    "\n"
    "  --encipher, --encrypt  encipher INFILE (into OUTFILE, else standard output)\n"
    "  --decipher, --decrypt  decipher INFILE (into OUTFILE, else standard output)\n"
    "  --suffix=SUF           each FILE into FILE+SUF, or FILE+SUF back into FILE\n"
    "  --recursive, --rm      walk folders (also --test); remove inputs once synced\n"
    "  --test                 check that each FILE is whole under the passphrase\n"
    "  --passphrase-fd N      read the passphrase as the first line of descriptor N\n"
    "  --passphrase-file F    read the passphrase as the first line of file F\n"
    "  --force                replace outputs --suffix finds; write to a terminal\n"
    "  --quiet, --verbose     no progress line nor skip notes; a line per file done\n"
    "  --help                 show this help and exit\n"
    "  --version              show the version and exit\n"
    "\n"
    "INFILE '-', or none where standard input is no terminal, is standard input;\n"
    "OUTFILE '-' or none, standard output. At most 2147483647 bytes per file/stream.\n"
    "The passphrase: the first line of --passphrase-fd N or --passphrase-file F, or\n"
    "of standard input when that is neither a terminal nor the data; else asked.\n"
    "\n"
    "Examples:\n"
    "  kaltor --encipher --suffix=.kal --recursive photos\n"
    "  kaltor --decipher --passphrase-fd 3 docs.tar.kal 3< pw.txt | tar x\n"
    "\n"
    "Legacy forms, kept for compatibility (the passphrase is seen by other users):\n"
    "  kaltor -e <key> <infile> [<outfile>]\n"
    "  kaltor -d <key> <infile> [<outfile>]\n"
    "The manual page kaltor(1) lists the file format and every message.\n";
const char kTryHelp[] = "Try 'kaltor --help' for more information.\n";

using testsupport::expand;

std::string traceOf(const std::vector<std::string>& args) {
  std::string trace;
  for (const std::string& a : args) trace += "[" + a + "]";
  return trace;
}

class Forms : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.at("plain"), "some text");
    writeFile(dir.at("pw"), "pw\n");
  }

  // Runs kaltor with `args` (DIR expanded), a passphrase waiting on standard
  // input should a refused form try to run.
  testsupport::ProcessResult run(const std::vector<std::string>& args) {
    testsupport::ProcessOptions options;
    options.stdinPath = dir.at("pw");
    options.cwd = dir.path;
    return testsupport::runKaltor(expand(args, dir.path), options);
  }

  testsupport::ScratchDir dir;
};

TEST_F(Forms, HelpAndVersionAnswerOnStandardOutputWithStatusZero) {
  // GNU tools answer --help and --version where they meet them.
  const std::vector<std::vector<std::string>> helps = {
      {"--help"},
      {"-h"},
      {"--help", "DIR/plain"},
      {"--encipher", "--help", "DIR/plain"},
      {"--decrypt", "DIR/plain", "--help", "--frobnicate"}};
  for (const auto& args : helps) {
    SCOPED_TRACE(traceOf(args));
    const auto r = run(args);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.stdOut, kHelp);
    EXPECT_EQ(r.stdErr, "");
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--version", "--help"}, {"--force", "--version"}}) {
    SCOPED_TRACE(traceOf(args));
    const auto v = run(args);
    EXPECT_EQ(v.exitStatus, 0);
    EXPECT_EQ(v.stdOut, "kaltor " KALTOR_VERSION "\n");
    EXPECT_EQ(v.stdErr, "");
  }
}

TEST_F(Forms, HelpFitsAScreenWithTheLongFormsFirstAndTheLegacyFormsLast) {
  const std::string help = run({"--help"}).stdOut;
  int lines = 0;
  for (char c : help) lines += c == '\n';
  EXPECT_LE(lines, 30);
  EXPECT_EQ(help.rfind("Usage: kaltor --encipher", 0), 0u);
  const std::size_t legacy = help.find("Legacy forms");
  ASSERT_NE(legacy, std::string::npos);
  EXPECT_GT(help.find("kaltor -e <key>"), legacy);
  EXPECT_LT(help.find("--passphrase-fd"), legacy);
}

// The boundary between the forms: a first -e or -d is legacy; otherwise any
// argument before `--` that starts with "--" makes a long form, whose
// mistakes go to standard error with status 2, so that a misspelt option in a
// pipeline never puts the usage lines into the data. Every other line keeps
// the legacy usage lines on standard output.
TEST_F(Forms, LegacyMistakesKeepTheUsageLinesOnStandardOutput) {
  const struct {
    std::vector<std::string> args;
    const char* what;  // null: the legacy usage lines; else the long form's mistake
  } cases[] = {
      {{}, nullptr},
      {{"-x", "pw", "DIR/plain"}, nullptr},
      {{"-h", "DIR/plain", "DIR/out"}, nullptr},
      {{"-e", "pw", "DIR/plain", "DIR/out", "--decipher"}, nullptr},
      {{"-d", "--frob", "DIR/plain", "DIR/out", "x"}, nullptr},
      {{"--", "--encipher", "DIR/plain", "DIR/out"}, nullptr},
      {{"DIR/plain", "DIR/out"}, nullptr},
      {{"-", "-"}, nullptr},
      {{"--e", "pw", "DIR/plain", "DIR/out"}, "unrecognized option '--e'"},
      {{"--enc", "DIR/plain", "DIR/out"}, "unrecognized option '--enc'"},
      {{"--decrpyt", "DIR/plain"}, "unrecognized option '--decrpyt'"},
      {{"--frobnicate", "DIR/plain"}, "unrecognized option '--frobnicate'"},
      {{"--ENCIPHER", "DIR/plain", "DIR/out"}, "unrecognized option '--ENCIPHER'"},
      {{"--encipher=DIR/plain", "DIR/out"}, "option '--encipher' doesn't allow an argument"},
      {{"--help=x"}, "option '--help' doesn't allow an argument"},
      {{"--force", "DIR/plain", "DIR/out"}, "missing --encipher or --decipher"},
      {{"--passphrase-fd", "0", "DIR/plain", "DIR/out"}, "missing --encipher or --decipher"},
      {{"-x", "--force", "DIR/plain"}, "invalid option -- 'x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(traceOf(c.args));
    const auto r = run(c.args);
    if (c.what == nullptr) {
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_EQ(r.stdOut, kUsage);
      EXPECT_EQ(r.stdErr, "");
    } else {
      EXPECT_EQ(r.exitStatus, 2);
      EXPECT_EQ(r.stdOut, "");
      EXPECT_EQ(r.stdErr, std::string("kaltor: ") + c.what + "\n" + kTryHelp);
    }
    EXPECT_FALSE(exists(dir.at("out")));
  }
}

TEST_F(Forms, AFirstArgumentMinusEOrMinusDIsLegacyWhateverFollows) {
  // The passphrase is "--encipher", the output "--decipher" in the folder.
  const auto made = run({"-e", "--encipher", "DIR/plain", "--decipher"});
  ASSERT_EQ(made.exitStatus, 0) << made.stdOut << made.stdErr;
  EXPECT_EQ(made.stdOut, "");
  ASSERT_TRUE(exists(dir.at("--decipher")));
  const auto back = run({"-d", "--encipher", "DIR/--decipher"});
  EXPECT_EQ(back.exitStatus, 0);
  EXPECT_EQ(back.stdOut, "some text");
  // `-` stays a file name there.
  writeFile(dir.at("-"), "dash");
  const auto dash = run({"-e", "pw", "-", "DIR/dash.kal"});
  EXPECT_EQ(dash.exitStatus, 0) << dash.stdOut;
  EXPECT_EQ(run({"-d", "pw", "DIR/dash.kal"}).stdOut, "dash");
}

// Each mistake: status 2, what is wrong and the pointer to --help on standard
// error, nothing on standard output, no output made.
TEST_F(Forms, LongFormMistakesSayWhatIsWrongWithStatusTwo) {
  const struct {
    std::vector<std::string> args;
    const char* what;  // after "kaltor: "
  } cases[] = {
      // Standard input (/dev/null here) is no terminal: it is the data.
      {{"--decipher", "--passphrase-fd", "0"},
       "--passphrase-fd 0 is standard input, which holds the data; give another descriptor"},
      {{"--encipher", "DIR/plain", "DIR/out", "extra"}, "extra operand 'extra'"},
      {{"--decrypt", "-", "-", "-"}, "extra operand '-'"},
      {{"--encipher", "--", "--force", "DIR/plain", "DIR/out"}, "extra operand 'DIR/out'"},
      {{"--encipher", "--frobnicate", "DIR/plain", "DIR/out"},
       "unrecognized option '--frobnicate'"},
      {{"--encipher", "DIR/plain", "--frob=1"}, "unrecognized option '--frob=1'"},
      // Prefixes are not names: getopt_long would take each of these.
      {{"--encipher", "--pass", "0", "DIR/plain", "DIR/out"}, "unrecognized option '--pass'"},
      {{"--encipher", "--forc", "DIR/plain", "DIR/out"}, "unrecognized option '--forc'"},
      {{"--decipher", "--vers"}, "unrecognized option '--vers'"},
      {{"--encipher", "--Force", "DIR/plain"}, "unrecognized option '--Force'"},
      {{"--encipher", "-x", "DIR/plain", "DIR/out"}, "invalid option -- 'x'"},
      {{"--encipher", "-e", "pw", "DIR/plain"},
       "invalid option -- 'e' (the long option is --encipher)"},
      {{"--decipher", "-dpw", "DIR/plain"},
       "invalid option -- 'd' (the long option is --decipher)"},
      {{"--encipher", "--force=yes", "DIR/plain", "DIR/out"},
       "option '--force' doesn't allow an argument"},
      {{"--encipher=DIR/plain", "--decipher", "DIR/out"},
       "option '--encipher' doesn't allow an argument"},
      {{"--encipher", "DIR/plain", "--passphrase-fd"},
       "option '--passphrase-fd' requires an argument"},
      {{"--encipher", "--passphrase-fd", "abc", "DIR/plain", "DIR/out"},
       "invalid passphrase descriptor 'abc'"},
      {{"--encipher", "--passphrase-fd=", "DIR/plain", "DIR/out"},
       "invalid passphrase descriptor ''"},
      {{"--decipher", "--passphrase-fd", "-1", "DIR/plain"}, "invalid passphrase descriptor '-1'"},
      {{"--decipher", "--passphrase-fd=+0", "DIR/plain"}, "invalid passphrase descriptor '+0'"},
      {{"--decipher", "--passphrase-fd", " 0", "DIR/plain"}, "invalid passphrase descriptor ' 0'"},
      {{"--decipher", "--passphrase-fd", "4294967296", "DIR/plain"},
       "invalid passphrase descriptor '4294967296'"},
      {{"--encipher", "--passphrase-fd", "9", "DIR/plain", "DIR/out"},
       "passphrase descriptor '9' is not open"},
      {{"--encipher", "--decipher", "DIR/plain", "DIR/out"},
       "conflicting options '--encipher' and '--decipher'"},
      {{"--encrypt", "DIR/plain", "--decrypt"}, "conflicting options '--encrypt' and '--decrypt'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(traceOf(c.args));
    const auto r = run(c.args);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.stdErr, "kaltor: " + expand(c.what, dir.path) + "\n" + kTryHelp);
    EXPECT_EQ(r.stdOut, "");
    EXPECT_FALSE(exists(dir.at("out")));
    EXPECT_EQ(readFile(dir.at("plain")), "some text");
  }
}

// The names GNU tools take: options after the file names, `=` or a separate
// value, the other names of the directions, `--` before a file that looks
// like an option.
TEST_F(Forms, LongOptionsGoAnywhereBeforeTheDoubleDash) {
  writeFile(dir.at("--force"), "named like an option");
  writeFile(dir.at("pw3"), "pw\n");
  const std::vector<std::vector<std::string>> makes = {
      {"--encipher", "DIR/plain", "DIR/a.kal"},
      {"DIR/plain", "--encrypt", "DIR/b.kal"},
      {"DIR/plain", "DIR/c.kal", "--passphrase-fd=0", "--encipher"},
      {"--passphrase-fd", "0", "DIR/plain", "--encipher", "DIR/d.kal"},
      {"--encipher", "--encipher", "--encrypt", "DIR/plain", "DIR/e.kal"},
  };
  for (std::size_t i = 0; i < makes.size(); ++i) {
    SCOPED_TRACE(traceOf(makes[i]));
    const auto r = run(makes[i]);
    ASSERT_EQ(r.exitStatus, 0) << r.stdOut << r.stdErr;
    EXPECT_EQ(r.stdErr, "");
    const std::string name = std::string(1, static_cast<char>('a' + i)) + ".kal";
    const auto back = run({"DIR/" + name, "--decrypt"});
    EXPECT_EQ(back.exitStatus, 0) << back.stdErr;
    EXPECT_EQ(back.stdOut, "some text");
  }
  const auto dashed = run({"--encipher", "--", "--force", "DIR/f.kal"});
  ASSERT_EQ(dashed.exitStatus, 0) << dashed.stdErr;
  EXPECT_EQ(run({"--decipher", "DIR/f.kal"}).stdOut, "named like an option");
}

}  // namespace
