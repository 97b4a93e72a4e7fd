// SPDX-License-Identifier: MIT
// The command line's forms as parseArguments reads them, before anything runs.
#include "tool/start/arguments.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cipher/cipher_interface.h"

namespace {

using kaltor::Request;

// Builds the argument array as main would get it: pointers into the strings of `args`, then a
// null. The strings are not copied, since a result such as `passphraseArg` points into them;
// `args` must therefore outlive the returned Arguments and stay unchanged while it is in use. It
// is taken by non-const reference because argv needs writable characters.
kaltor::Arguments parse(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The count leaves out the closing null: {"kaltor", "--help"} gives 2, with argv[2] null.
  return kaltor::parseArguments(static_cast<int>(args.size()), argv.data());
}

// A descriptor number that is not open in this process.
std::string closedDescriptor() {
  int fds[2];
  // With no pipe to be had, a number is returned that is merely unlikely to be open.
  if (pipe(fds) != 0) return "999";
  close(fds[0]);
  close(fds[1]);
  // The number stays closed only until the process opens something again, as the system hands out
  // the lowest free descriptors first. Nothing may be opened between this call and the parse that
  // relies on it.
  return std::to_string(fds[1]);
}

TEST(Arguments, RunFormsGiveDirectionPassphraseSourceAndNames) {
  // A descriptor named on the command line has to be open to be accepted, so one row uses the
  // pipe's read end. The rows naming 0, 1 and 2 likewise need the test process to have its
  // standard descriptors open.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string open = std::to_string(fds[0]);
  const struct {
    std::vector<std::string> args;
    std::uint8_t direction;
    const char* passphraseArg;  // null: none
    // -1 where no option names a descriptor. Otherwise it is the number as read, so "00" gives 0.
    int fd;
    // A lone `-` among the long options becomes "/dev/stdin", while after `-e pw` it stays "-". As
    // the output, the long forms turn it into null and the legacy form again keeps "-".
    const char* in;
    const char* out;  // null: standard output
  } cases[] = {
      {{"kaltor", "-e", "pw", "in"}, kaltor::cipher::DIRECTION_ENCRYPT, "pw", -1, "in", nullptr},
      {{"kaltor", "-d", "pw", "in", "out"},
       kaltor::cipher::DIRECTION_DECRYPT,
       "pw",
       -1,
       "in",
       "out"},
      // The legacy form reads any word as the passphrase, an option's name too.
      {{"kaltor", "-e", "--passphrase-fd", "3", "x"},
       kaltor::cipher::DIRECTION_ENCRYPT,
       "--passphrase-fd",
       -1,
       "3",
       "x"},
      {{"kaltor", "--encipher", "in"},
       kaltor::cipher::DIRECTION_ENCRYPT,
       nullptr,
       -1,
       "in",
       nullptr},
      {{"kaltor", "--decipher", "in", "out"},
       kaltor::cipher::DIRECTION_DECRYPT,
       nullptr,
       -1,
       "in",
       "out"},
      {{"kaltor", "--encipher", "--passphrase-fd", open, "in", "out"},
       kaltor::cipher::DIRECTION_ENCRYPT,
       nullptr,
       fds[0],
       "in",
       "out"},
      {{"kaltor", "--decipher", "--passphrase-fd", "2", "-"},
       kaltor::cipher::DIRECTION_DECRYPT,
       nullptr,
       2,
       "/dev/stdin",
       nullptr},
      {{"kaltor", "-", "--passphrase-fd=1", "out", "--decrypt"},
       kaltor::cipher::DIRECTION_DECRYPT,
       nullptr,
       1,
       "/dev/stdin",
       "out"},
      {{"kaltor", "in", "-", "--encrypt"},
       kaltor::cipher::DIRECTION_ENCRYPT,
       nullptr,
       -1,
       "in",
       nullptr},
      {{"kaltor", "--decipher", "--passphrase-fd", "00", "in"},
       kaltor::cipher::DIRECTION_DECRYPT,
       nullptr,
       0,
       "in",
       nullptr},
      {{"kaltor", "--encipher", "--", "-e", "--help"},
       kaltor::cipher::DIRECTION_ENCRYPT,
       nullptr,
       -1,
       "-e",
       "--help"},
      // `-` names a file in the legacy forms.
      {{"kaltor", "-e", "pw", "-", "-"}, kaltor::cipher::DIRECTION_ENCRYPT, "pw", -1, "-", "-"},
  };
  // Each row is copied because the table is const and parse() needs a vector it may point into for
  // writing. The pointers in the result lead into this copy, which lives until the end of the
  // loop's body.
  for (auto c : cases) {
    std::string trace;
    // The brackets keep word boundaries visible, so an empty argument shows as [] and " 0" as [
    // 0].
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    const kaltor::Arguments a = parse(c.args);
    // A row that is not read as a run ends the whole test here, as its names would mean nothing.
    ASSERT_EQ(a.request, Request::kRun);
    EXPECT_EQ(a.direction, c.direction);
    if (c.passphraseArg == nullptr) {
      EXPECT_EQ(a.passphraseArg, nullptr);
    } else {
      ASSERT_NE(a.passphraseArg, nullptr);
      EXPECT_STREQ(a.passphraseArg, c.passphraseArg);
      // Comparing addresses, not text, shows that no copy was made: wiping a copy would leave the
      // passphrase in the argument list. Index 2 holds for each row with a passphrase here, as it
      // follows "kaltor" and `-e` or `-d`; a new row must keep that place.
      EXPECT_EQ(a.passphraseArg, c.args[2].data());  // the argument itself, to be wiped
    }
    EXPECT_EQ(a.passphraseFd, c.fd);
    EXPECT_STREQ(a.inName, c.in);
    if (c.out == nullptr) {
      EXPECT_EQ(a.outName, nullptr);
    } else {
      EXPECT_STREQ(a.outName, c.out);
    }
  }
  // The pipe is closed only after the last row, since the row that names its read end needs it
  // open while it is parsed.
  close(fds[0]);
  close(fds[1]);
}

// Covers the value as a separate word, the value after `=`, and the option given twice, where the
// later one wins: "other" and then "key" gives "key". The test creates no file called "key", so
// the parse has to succeed without one.
TEST(Arguments, PassphraseFileIsTakenAsGivenAndOpenedLater) {
  // Taken by value, as the elements of an initializer list are const and parse() needs a vector it
  // can change.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"kaltor", "--decipher", "--passphrase-file", "key", "in"},
        std::vector<std::string>{"kaltor", "--passphrase-file=key", "in", "--decipher"},
        std::vector<std::string>{"kaltor", "--decipher", "--passphrase-file", "other",
                                 "--passphrase-file=key", "in"}}) {
    SCOPED_TRACE(args[2]);
    const kaltor::Arguments a = parse(args);
    ASSERT_EQ(a.request, Request::kRun);
    ASSERT_NE(a.passphraseFile, nullptr);
    EXPECT_STREQ(a.passphraseFile, "key");
    // The file and the descriptor are kept in separate fields; naming a file leaves the descriptor
    // at its "none" value.
    EXPECT_EQ(a.passphraseFd, -1);
    EXPECT_STREQ(a.inName, "in");
  }
}

// The rows also fix which word decides. The first of `--version --help` wins, and `--frob --help`
// is a mistake because the unknown option comes first. Without a long option before `--`, a bad
// line gives the usage; with one, it gives a particular mistake. An option takes the next word as
// its value even if that looks like an option, so `--passphrase-fd --encrypt` is a bad descriptor.
// 4294967296 is 2 to the 32nd and would wrap to 0 in 32 bits; it must be refused, not read as
// descriptor 0.
TEST(Arguments, HelpVersionMistakesAndEverythingElse) {
  // Kept in a variable for the whole test because a row's `subject` points into this string.
  const std::string closed = closedDescriptor();
  using kaltor::Ending;
  const struct {
    std::vector<std::string> args;
    Request request;
    // kDone where there is no mistake; this is compared for each row, so help, usage and run
    // results must carry it too.
    Ending mistake;
    // The form depends on the mistake. Unknown and conflicting options keep their dashes
    // ("--frob"), options with a needless or missing value lose them ("help"), and short options
    // are the bare letter ("x"). In a conflict it is the earlier option that is named: `--encrypt
    // --decipher` gives "--encrypt".
    const char* subject;  // null: none looked at
  } cases[] = {
      {{"kaltor", "--help"}, Request::kHelp, Ending::kDone, nullptr},
      {{"kaltor", "-h"}, Request::kHelp, Ending::kDone, nullptr},
      {{"kaltor", "--version"}, Request::kVersion, Ending::kDone, nullptr},
      {{"kaltor", "--help", "x"}, Request::kHelp, Ending::kDone, nullptr},
      {{"kaltor", "--version", "--help"}, Request::kVersion, Ending::kDone, nullptr},
      {{"kaltor", "--frob", "--help"}, Request::kMistake, Ending::kUnknownOption, "--frob"},
      {{"kaltor"}, Request::kUsage, Ending::kDone, nullptr},
      {{"kaltor", "-h", "pw", "in"}, Request::kUsage, Ending::kDone, nullptr},
      {{"kaltor", "-V"}, Request::kUsage, Ending::kDone, nullptr},
      {{"kaltor", "--HELP"}, Request::kMistake, Ending::kUnknownOption, "--HELP"},
      {{"kaltor", "--help=x"}, Request::kMistake, Ending::kNeedlessValue, "help"},
      {{"kaltor", "-x", "--", "--help"}, Request::kUsage, Ending::kDone, nullptr},
      {{"kaltor", "-x", "--y"}, Request::kMistake, Ending::kShortOption, "x"},
      {{"kaltor", "-e", "", "in"}, Request::kUsage, Ending::kDone, nullptr},
      {{"kaltor", "-e", "pw"}, Request::kUsage, Ending::kDone, nullptr},
      {{"kaltor", "-e", "pw", "in", "out", "more"}, Request::kUsage, Ending::kDone, nullptr},
      {{"kaltor", "-e", "--encipher", "in"}, Request::kRun, Ending::kDone, nullptr},
      {{"kaltor", "--Encipher", "in"}, Request::kMistake, Ending::kUnknownOption, "--Encipher"},
      {{"kaltor", "--encipher=in"}, Request::kMistake, Ending::kNeedlessValue, "encipher"},
      {{"kaltor", "--e", "pw", "in"}, Request::kMistake, Ending::kUnknownOption, "--e"},
      {{"kaltor", "pw", "in", "--enc"}, Request::kMistake, Ending::kUnknownOption, "--enc"},
      {{"kaltor", "--", "--encipher", "in"}, Request::kUsage, Ending::kDone, nullptr},
      {{"kaltor", "--force", "--passphrase-fd", "0", "in"},
       Request::kMistake,
       Ending::kNoDirection,
       nullptr},
      // Standard input the data (none named): its first line is no passphrase.
      {{"kaltor", "--encipher", "-", "--passphrase-fd", "0"},
       Request::kMistake,
       Ending::kPassphraseIsData,
       nullptr},
      {{"kaltor", "--decipher", "in", "out", "more"},
       Request::kMistake,
       Ending::kExtraOperand,
       "more"},
      {{"kaltor", "--encipher", "--passphrase-fd"},
       Request::kMistake,
       Ending::kMissingValue,
       "passphrase-fd"},
      {{"kaltor", "--decipher", "--passphrase-fd", "00", "-", "out"},
       Request::kMistake,
       Ending::kPassphraseIsData,
       nullptr},
      {{"kaltor", "--encipher", "--passphrase-fd", closed, "in"},
       Request::kMistake,
       Ending::kClosedDescriptor,
       closed.c_str()},
      {{"kaltor", "--encipher", "--passphrase-fd", "", "in"},
       Request::kMistake,
       Ending::kBadDescriptor,
       ""},
      {{"kaltor", "--encipher", "--passphrase-fd", "-1", "in"},
       Request::kMistake,
       Ending::kBadDescriptor,
       "-1"},
      {{"kaltor", "--encipher", "--passphrase-fd", "+0", "in"},
       Request::kMistake,
       Ending::kBadDescriptor,
       "+0"},
      {{"kaltor", "--encipher", "--passphrase-fd", " 0", "in"},
       Request::kMistake,
       Ending::kBadDescriptor,
       " 0"},
      {{"kaltor", "--encipher", "--passphrase-fd", "0x", "in"},
       Request::kMistake,
       Ending::kBadDescriptor,
       "0x"},
      {{"kaltor", "--encipher", "--passphrase-fd", "4294967296", "in"},
       Request::kMistake,
       Ending::kBadDescriptor,
       "4294967296"},
      {{"kaltor", "--encipher", "--passphrase-fd", "0", "in", "out", "x"},
       Request::kMistake,
       Ending::kExtraOperand,
       "x"},
      {{"kaltor", "--encipher", "in", "--passphrase-fd", "0"},
       Request::kRun,
       Ending::kDone,
       nullptr},
      {{"kaltor", "--encipher", "--passphrase", "0", "in"},
       Request::kMistake,
       Ending::kUnknownOption,
       "--passphrase"},
      {{"kaltor", "--encipher", "--force=1", "in"},
       Request::kMistake,
       Ending::kNeedlessValue,
       "force"},
      {{"kaltor", "--encipher", "-d", "in"}, Request::kMistake, Ending::kShortOptionHint, "d"},
      {{"kaltor", "--encipher", "-z", "in"}, Request::kMistake, Ending::kShortOption, "z"},
      {{"kaltor", "--encrypt", "--decipher", "in"},
       Request::kMistake,
       Ending::kConflict,
       "--encrypt"},
      {{"kaltor", "--passphrase-fd", "--encrypt", "in"},
       Request::kMistake,
       Ending::kBadDescriptor,
       "--encrypt"},
      {{"kaltor", "--encrypt", "--passphrase-file", "pw", "--passphrase-fd", "0", "in"},
       Request::kMistake,
       Ending::kConflict,
       "--passphrase-file"},
      {{"kaltor", "--encrypt", "in", "--passphrase-file"},
       Request::kMistake,
       Ending::kMissingValue,
       "passphrase-file"},
  };
  for (auto c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    const kaltor::Arguments a = parse(c.args);
    EXPECT_EQ(a.request, c.request);
    EXPECT_EQ(a.mistake.ending, c.mistake);
    // A null subject leaves the name unchecked; it does not demand that the name be null.
    if (c.subject != nullptr) {
      ASSERT_NE(a.mistake.name, nullptr);
      EXPECT_STREQ(a.mistake.name, c.subject);
    }
  }
}

}  // namespace
