// An enciphering run of the kaltor binary killed in the middle, with part of the
// new output already written: after SIGKILL the output name holds its old
// content or nothing; after SIGTERM the run ends with status 1, prints nothing,
// keeps the old content and leaves no temporary file. (Deciphering runs killed
// while blocked on a FIFO are covered with the output tests; an enciphering run
// refuses a FIFO, so here the run is held at a system call with ptrace once the
// temporary file holds the header and the first chunk.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/killed_run.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/traced_run.h"
#include "tool/run/runs.h"

namespace {

using testsupport::entries;
using testsupport::expectKilledRunLeftOutput;
using testsupport::KillCase;
using testsupport::randomString;
using testsupport::ScratchDir;
using testsupport::writeFile;

const char kOld[] = "old content, which must survive\n";
constexpr off_t kChunk = static_cast<off_t>(kaltor::kChunkBytes);

// Runs the tracee until the temporary file in `dir` holds at least `bytes`;
// returns false if the run ends first.
bool runUntilTempHolds(testsupport::Traced* t, const std::string& dir, off_t bytes) {
  return testsupport::runUntil(t, [&] { return testsupport::openTempSize(t->pid, dir) >= bytes; });
}

std::string readAll(int fd) {
  std::string s;
  char buf[256];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

class KilledEncipherTest : public ::testing::TestWithParam<KillCase> {
 protected:
  ScratchDir dir;
};

TEST_P(KilledEncipherTest, OutputNameHoldsOldContentOrNothing) {
  const KillCase& c = GetParam();
  if (testsupport::underEmulator())
    GTEST_SKIP() << "qemu-user has no ptrace, so the run cannot be held mid-file";
  writeFile(dir.at("plain"), randomString(static_cast<std::size_t>(3 * kChunk + 100), 7));
  if (c.outputExists) writeFile(dir.at("out"), kOld);
  FILE* printed = std::tmpfile();
  ASSERT_NE(printed, nullptr);

  testsupport::Traced t =
      testsupport::startTraced({"-e", "pass", "plain", "out"}, dir.path, fileno(printed));
  ASSERT_GT(t.pid, 0);
  if (WIFEXITED(t.status) && WEXITSTATUS(t.status) == testsupport::kNoPtrace) {
    std::fclose(printed);
    GTEST_SKIP() << "ptrace is not permitted here, so the run cannot be held mid-file";
  }
  ASSERT_TRUE(WIFSTOPPED(t.status)) << "kaltor did not start under ptrace";
  if (geteuid() != 0) {
    kill(t.pid, SIGKILL);
    waitpid(t.pid, nullptr, 0);
    std::fclose(printed);
    GTEST_SKIP() << "the run makes itself undumpable, which hides its open files from a plain "
                    "user; the FIFO runs of the output tests kill it mid-file as a plain user";
  }
  // The header and the first chunk are in the temporary file; two chunks are to come.
  const bool midRun = runUntilTempHolds(&t, dir.path, 16 + kChunk);
  const int exitStatus = testsupport::signalAndRelease(&t, c.signal, midRun);
  const std::string stdOut = readAll(fileno(printed));
  std::fclose(printed);
  ASSERT_TRUE(midRun) << "the run ended before its output held a chunk";

  EXPECT_EQ(stdOut, "");
  expectKilledRunLeftOutput(c, exitStatus, dir, kOld, {"plain"});
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledEncipherTest,
                         ::testing::Values(KillCase{"killOverOldOutput", SIGKILL, true},
                                           KillCase{"killToNewName", SIGKILL, false},
                                           KillCase{"termOverOldOutput", SIGTERM, true},
                                           KillCase{"termToNewName", SIGTERM, false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
