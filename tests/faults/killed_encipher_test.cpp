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
#include <tuple>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/killed_run.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tool/run/data_writer.h"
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
constexpr int kNoPtrace = 125;

struct Traced {
  pid_t pid = -1;
  int status = 0;  // of the last waitpid
};

// Starts kaltor under ptrace, stopped at its exec; standard output goes to `out`.
Traced startTraced(const std::vector<std::string>& args, const std::string& cwd, int out) {
  Traced t;
  t.pid = fork();
  if (t.pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kNoPtrace);
    testsupport::execKaltor(args, cwd, out);
  }
  waitpid(t.pid, &t.status, 0);
  if (WIFSTOPPED(t.status)) {
    ptrace(PTRACE_SETOPTIONS, t.pid, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  }
  return t;
}

// Runs the tracee from system call to system call until the temporary file in
// `dir` holds at least `bytes`; returns false if the run ends first.
bool runUntilTempHolds(Traced* t, const std::string& dir, off_t bytes) {
  int pass = 0;  // a signal the tracee received, handed on
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, t->pid, nullptr, reinterpret_cast<void*>(pass)) != 0) return false;
    if (waitpid(t->pid, &t->status, 0) < 0 || !WIFSTOPPED(t->status)) return false;
    const int sig = WSTOPSIG(t->status);
    pass = sig == (SIGTRAP | 0x80) || sig == SIGTRAP ? 0 : sig;
    if (pass == 0 && testsupport::openTempSize(t->pid, dir) >= bytes) return true;
  }
}

std::string readAll(int fd) {
  std::string s;
  char buf[256];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// Kills an enciphering run of a `plainBytes` input in `dir` once its
// temporary file holds the header and a chunk, and checks what it left.
void killMidRun(const KillCase& c, const ScratchDir& dir, std::size_t plainBytes) {
  if (testsupport::underEmulator())
    GTEST_SKIP() << "qemu-user has no ptrace, so the run cannot be held mid-file";
  writeFile(dir.at("plain"), randomString(plainBytes, 7));
  if (c.outputExists) writeFile(dir.at("out"), kOld);
  FILE* printed = std::tmpfile();
  ASSERT_NE(printed, nullptr);

  Traced t = startTraced({"-e", "pass", "plain", "out"}, dir.path, fileno(printed));
  ASSERT_GT(t.pid, 0);
  if (WIFEXITED(t.status) && WEXITSTATUS(t.status) == kNoPtrace) {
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
  // The header and the first chunk are in the temporary file; more is to come.
  const bool midRun = runUntilTempHolds(&t, dir.path, 16 + kChunk);
  kill(t.pid, c.signal);
  if (midRun) ptrace(PTRACE_DETACH, t.pid, nullptr, nullptr);
  int status = t.status;
  while (!WIFEXITED(status) && !WIFSIGNALED(status)) {
    if (waitpid(t.pid, &status, 0) < 0) break;
    if (WIFSTOPPED(status)) ptrace(PTRACE_DETACH, t.pid, nullptr, nullptr);
  }
  const std::string stdOut = readAll(fileno(printed));
  std::fclose(printed);
  ASSERT_TRUE(midRun) << "the run ended before its output held a chunk";

  ASSERT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  EXPECT_EQ(stdOut, "");
  expectKilledRunLeftOutput(c, exitStatus, dir, kOld, {"plain"});
}

class KilledEncipherTest : public ::testing::TestWithParam<KillCase> {
 protected:
  ScratchDir dir;
};

TEST_P(KilledEncipherTest, OutputNameHoldsOldContentOrNothing) {
  killMidRun(GetParam(), dir, static_cast<std::size_t>(3 * kChunk + 100));
}

// A run large enough for the pipeline, on a disk (where the data goes out
// with O_DIRECT when the file system gives an alignment) and on tmpfs (through
// the cache): the same endings on each path.
struct KillWhere {
  const char* name;
  const char* base;
};
constexpr KillWhere kWheres[] = {{"onDisk", "/var/tmp"}, {"onTmpfs", "/dev/shm"}};

class KilledLargeEncipherTest : public ::testing::TestWithParam<std::tuple<KillCase, KillWhere>> {};

TEST_P(KilledLargeEncipherTest, OutputNameHoldsOldContentOrNothing) {
  const auto& [c, where] = GetParam();
  struct stat st;
  if (stat(where.base, &st) != 0 || !S_ISDIR(st.st_mode)) GTEST_SKIP() << "no " << where.base;
  const ScratchDir dir(where.base);
  killMidRun(c, dir, static_cast<std::size_t>(3 * kaltor::kDirectPieceBytes + 100));
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledEncipherTest,
                         ::testing::Values(KillCase{"killOverOldOutput", SIGKILL, true},
                                           KillCase{"killToNewName", SIGKILL, false},
                                           KillCase{"termOverOldOutput", SIGTERM, true},
                                           KillCase{"termToNewName", SIGTERM, false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Paths, KilledLargeEncipherTest,
    ::testing::Combine(::testing::Values(KillCase{"killOverOldOutput", SIGKILL, true},
                                         KillCase{"killToNewName", SIGKILL, false},
                                         KillCase{"termOverOldOutput", SIGTERM, true},
                                         KillCase{"termToNewName", SIGTERM, false}),
                       ::testing::ValuesIn(kWheres)),
    [](const auto& tc) {
      return std::string(std::get<1>(tc.param).name) + "_" + std::get<0>(tc.param).name;
    });

}  // namespace
