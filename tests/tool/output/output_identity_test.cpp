// SPDX-License-Identifier: MIT
// What a run leaves under every name of its output, one table on the fake file
// system: the output (a new name, an existing file with one link, with two, an
// inherited descriptor opened by `>`, `<>` and `>>`) by the input (a regular
// file, a stream) by the run (succeeding, failing before its first write,
// failing after it): status, message, the bytes under each name, the inode.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/fake_fs.h"
#include "tests/support/tool_in_process.h"
#include "tool/command_line.h"
#include "tool/run/runs.h"

namespace {

using testsupport::FakeFs;
using testsupport::FakeOp;

constexpr std::size_t C = kaltor::kChunkBytes;
// Shorter than any enciphered file, so that a run written over it covers it.
const char kOld[] = "old content that must not be lost, under any of its names\n";

long long frozenClock() { return 1767225600; }
constexpr kaltor::RunSettings kFrozen{frozenClock, 2147483647};

enum class Output { newName, oneLink, twoLinks, truncated, readWrite, appending };
enum class Input { file, stream };
enum class Run { succeeds, failsBeforeWriting, failsAfterWriting };

// What a name holds afterwards. `fresh` is the file the run makes whole;
// `partial` a part of it from its start, longer than kOld.
enum class Holds { nothing, old, empty, fresh, partial, oldThenFresh, oldThenPartial };
enum class Inode { none, same, replaced };

struct IdentityCase {
  const char* name;
  Output output;
  Input input;
  Run run;
  int status;
  const char* message;  // "IN" stands for the input's name
  Holds holds;          // the output's name
  Holds other;          // its second name, with two links
  Inode inode;
};
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

using Invocation = testsupport::ToolResult;

Invocation runTool(std::vector<std::string> args, const kaltor::RunSettings& settings) {
  return testsupport::runTool(std::move(args), settings, FakeFs::ops());
}

void expectHolds(const std::string& bytes, Holds holds, const std::string& fresh) {
  const std::string old = kOld;
  switch (holds) {
    case Holds::old:
      EXPECT_EQ(bytes, old);
      break;
    case Holds::empty:
      EXPECT_EQ(bytes, "");
      break;
    case Holds::fresh:
      EXPECT_TRUE(bytes == fresh) << bytes.size() << " bytes, not the " << fresh.size() << " made";
      break;
    case Holds::partial:
      EXPECT_GT(bytes.size(), old.size());
      EXPECT_LT(bytes.size(), fresh.size());
      EXPECT_TRUE(fresh.compare(0, bytes.size(), bytes) == 0) << "not the start of the new file";
      break;
    case Holds::oldThenFresh:
      EXPECT_TRUE(bytes == old + fresh) << bytes.size() << " bytes";
      break;
    case Holds::oldThenPartial:
      ASSERT_GT(bytes.size(), old.size());
      EXPECT_EQ(bytes.substr(0, old.size()), old);
      EXPECT_LT(bytes.size(), old.size() + fresh.size());
      EXPECT_TRUE(fresh.compare(0, bytes.size() - old.size(), bytes.substr(old.size())) == 0);
      break;
    default:
      ADD_FAILURE() << "a name that should not be there";
  }
}

class OutputIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(OutputIdentity, BytesUnderEveryNameAndInode) {
  const IdentityCase& c = GetParam();
  FakeFs fs;
  fs.mkdir("/o");
  // Two chunks and a piece: a write comes before the one that fails.
  const std::string plain = testsupport::randomString(2 * C + 100, 20);
  fs.writeFile("/plain", plain);
  const Invocation made = runTool({"-e", "pw", "/plain", "/ref"}, kFrozen);
  ASSERT_EQ(made.status, 0) << made.printed;
  const std::string fresh = fs.readFile("/ref");

  std::string in = "/plain";
  if (c.input == Input::stream) {
    in = "/fifo";
    fs.mkfifo(in);
    fs.append(in, plain);
  }
  if (c.output != Output::newName) fs.writeFile("/o/out", kOld, 0640);
  if (c.output == Output::twoLinks) fs.link("/o/out", "/o/other");
  const int flags[] = {0, 0, 0, O_WRONLY | O_TRUNC, O_RDWR, O_WRONLY | O_APPEND};
  const int held =
      c.output >= Output::truncated ? fs.openFd("/o/out", flags[static_cast<int>(c.output)]) : -1;
  const std::string out = held >= 0 ? "/dev/fd/" + std::to_string(held) : "/o/out";
  const ino_t inodeBefore = c.output == Output::newName ? 0 : fs.node("/o/out")->ino;

  kaltor::RunSettings settings = kFrozen;
  if (c.run == Run::failsBeforeWriting) {
    // A regular input is refused before its header is written; a stream's
    // first read fails before anything is written.
    if (c.input == Input::file) settings.sizeLimit = 100;
    if (c.input == Input::stream) fs.failOnce(FakeOp::read, EIO, "fifo");
  }
  fs.bytesWritten = 0;
  if (c.run == Run::failsAfterWriting) fs.writeFailsBeyond = 16 + C;
  const Invocation r = runTool({"-e", "pw", in, out}, settings);
  fs.writeFailsBeyond = -1;
  if (held >= 0) fs.closeFd(held);

  std::string message = c.message;
  if (message.find("IN") != std::string::npos) message.replace(message.find("IN"), 2, in);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.printed, message);
  if (c.holds == Holds::nothing) {
    EXPECT_FALSE(fs.exists("/o/out"));
  } else {
    expectHolds(fs.readFile("/o/out"), c.holds, fresh);
  }
  std::vector<std::string> names = {"out"};
  if (c.output == Output::twoLinks) {
    names = {"other", "out"};
    expectHolds(fs.readFile("/o/other"), c.other, fresh);
    EXPECT_EQ(fs.node("/o/other")->ino, fs.node("/o/out")->ino) << "the two names came apart";
  }
  if (c.holds == Holds::nothing) names.clear();
  EXPECT_EQ(fs.names("/o"), names) << "a temporary name was left";
  if (c.inode != Inode::none) {
    EXPECT_EQ(fs.node("/o/out")->ino == inodeBefore, c.inode == Inode::same);
  }
  EXPECT_EQ(fs.openDescriptors(), 0) << "a descriptor was left open";
}

constexpr Output NEW = Output::newName;
constexpr Output ONE = Output::oneLink;
constexpr Output TWO = Output::twoLinks;
constexpr Output TRUNC = Output::truncated;
constexpr Output RW = Output::readWrite;
constexpr Output APP = Output::appending;
constexpr Input F = Input::file;
constexpr Input S = Input::stream;
constexpr Run OK = Run::succeeds;
constexpr Run BEFORE = Run::failsBeforeWriting;
constexpr Run AFTER = Run::failsAfterWriting;
constexpr Holds NOTHING = Holds::nothing;
constexpr Holds OLD = Holds::old;
constexpr Holds EMPTY = Holds::empty;
constexpr Holds FRESH = Holds::fresh;
constexpr Holds PARTIAL = Holds::partial;
constexpr Inode NONE = Inode::none;
constexpr Inode SAME = Inode::same;
constexpr Inode REPLACED = Inode::replaced;

const char kTooLarge[] = "** ERROR, file 'IN' is too large **\n";
const char kReadError[] = "** ERROR reading input\n";
const char kWriteError[] = "** ERROR writing data\n";
const char kNotRegular[] = "** ERROR, file 'IN' is not a regular file **\n";

const IdentityCase kCases[] = {
    // A new name appears only whole.
    {"newNameFile", NEW, F, OK, 0, "", FRESH, NOTHING, NONE},
    {"newNameFileFailsEarly", NEW, F, BEFORE, 1, kTooLarge, NOTHING, NOTHING, NONE},
    {"newNameFileFailsLate", NEW, F, AFTER, 1, kWriteError, NOTHING, NOTHING, NONE},
    {"newNameStream", NEW, S, OK, 0, "", FRESH, NOTHING, NONE},
    {"newNameStreamFailsEarly", NEW, S, BEFORE, 1, kReadError, NOTHING, NOTHING, NONE},
    {"newNameStreamFailsLate", NEW, S, AFTER, 1, kWriteError, NOTHING, NOTHING, NONE},

    // One link: replaced by a new file, or left whole.
    {"oneLinkFile", ONE, F, OK, 0, "", FRESH, NOTHING, REPLACED},
    {"oneLinkFileFailsEarly", ONE, F, BEFORE, 1, kTooLarge, OLD, NOTHING, SAME},
    {"oneLinkFileFailsLate", ONE, F, AFTER, 1, kWriteError, OLD, NOTHING, SAME},
    {"oneLinkStream", ONE, S, OK, 0, "", FRESH, NOTHING, REPLACED},
    {"oneLinkStreamFailsEarly", ONE, S, BEFORE, 1, kReadError, OLD, NOTHING, SAME},
    {"oneLinkStreamFailsLate", ONE, S, AFTER, 1, kWriteError, OLD, NOTHING, SAME},

    // Two links: the new content under both names, in the same inode; a
    // failure leaves the old one whole under both.
    {"twoLinksFile", TWO, F, OK, 0, "", FRESH, FRESH, SAME},
    {"twoLinksFileFailsEarly", TWO, F, BEFORE, 1, kTooLarge, OLD, OLD, SAME},
    {"twoLinksFileFailsLate", TWO, F, AFTER, 1, kWriteError, OLD, OLD, SAME},
    {"twoLinksStream", TWO, S, OK, 0, "", FRESH, FRESH, SAME},
    {"twoLinksStreamFailsEarly", TWO, S, BEFORE, 1, kReadError, OLD, OLD, SAME},
    {"twoLinksStreamFailsLate", TWO, S, AFTER, 1, kWriteError, OLD, OLD, SAME},

    // `>`: the shell emptied it. Written directly; a stream that fails is cut
    // back to the nothing it started from.
    {"truncatedFile", TRUNC, F, OK, 0, "", FRESH, NOTHING, SAME},
    {"truncatedFileFailsEarly", TRUNC, F, BEFORE, 1, kTooLarge, EMPTY, NOTHING, SAME},
    {"truncatedFileFailsLate", TRUNC, F, AFTER, 1, kWriteError, PARTIAL, NOTHING, SAME},
    {"truncatedStream", TRUNC, S, OK, 0, "", FRESH, NOTHING, SAME},
    {"truncatedStreamFailsEarly", TRUNC, S, BEFORE, 1, kReadError, EMPTY, NOTHING, SAME},
    {"truncatedStreamFailsLate", TRUNC, S, AFTER, 1, kWriteError, EMPTY, NOTHING, SAME},

    // `<>` on a file that holds something: a regular input is written over it
    // from its start, as the shell's `1<>` asks; a stream, which would have to
    // cut it on a failure, is refused with nothing read.
    {"readWriteFile", RW, F, OK, 0, "", FRESH, NOTHING, SAME},
    {"readWriteFileFailsEarly", RW, F, BEFORE, 1, kTooLarge, OLD, NOTHING, SAME},
    {"readWriteFileFailsLate", RW, F, AFTER, 1, kWriteError, PARTIAL, NOTHING, SAME},
    {"readWriteStreamRefused", RW, S, OK, 1, kNotRegular, OLD, NOTHING, SAME},
    {"readWriteStreamRefusedBeforeReadFails", RW, S, BEFORE, 1, kNotRegular, OLD, NOTHING, SAME},
    {"readWriteStreamRefusedBeforeWriteFails", RW, S, AFTER, 1, kNotRegular, OLD, NOTHING, SAME},

    // `>>`: everything lands after the old content; a stream is refused.
    {"appendingFile", APP, F, OK, 0, "", Holds::oldThenFresh, NOTHING, SAME},
    {"appendingFileFailsEarly", APP, F, BEFORE, 1, kTooLarge, OLD, NOTHING, SAME},
    {"appendingFileFailsLate", APP, F, AFTER, 1, kWriteError, Holds::oldThenPartial, NOTHING, SAME},
    {"appendingStreamRefused", APP, S, OK, 1, kNotRegular, OLD, NOTHING, SAME},
    {"appendingStreamRefusedBeforeReadFails", APP, S, BEFORE, 1, kNotRegular, OLD, NOTHING, SAME},
    {"appendingStreamRefusedBeforeWriteFails", APP, S, AFTER, 1, kNotRegular, OLD, NOTHING, SAME},
};

INSTANTIATE_TEST_SUITE_P(Table, OutputIdentity, ::testing::ValuesIn(kCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
