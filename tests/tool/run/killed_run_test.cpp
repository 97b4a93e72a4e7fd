// SPDX-License-Identifier: MIT
// Runs of the kaltor binary signalled in the middle of their file, as one table:
// what holds the run there × the signal × whether the output name held a file.
// A signal that ends the run leaves the old output whole or no new name, and no
// temporary file; SIGPIPE and SIGXFSZ are ignored and the run completes.
//
// Three things hold a run mid-file: a deciphering run waits on a FIFO after the
// header and a quarter of the data; an enciphering run (which refuses a FIFO)
// waits on a pipe after two chunks; and an enciphering run of a regular file is
// stopped under ptrace at a system call once its temporary file holds a chunk
// (a small one, and one large enough to go out with O_DIRECT on a disk).
#include "tests/support/killed_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/fifo.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"
#include "tests/support/traced_run.h"
#include "tool/run/data_writer.h"
#include "tool/run/runs.h"

namespace {

using testsupport::ProcessOptions;
using testsupport::randomString;
using testsupport::readFile;
using testsupport::runKaltor;
using testsupport::ScratchDir;
using testsupport::writeFile;

const char kOld[] = "old content, which must survive\n";
constexpr off_t kChunk = static_cast<off_t>(kaltor::kChunkBytes);
constexpr int kNoPtrace = 125;

// A run held in the middle of its file.
struct HeldRun {
  pid_t pid = -1;
  int feed = -1;        // the end of its input this test keeps open
  std::string rest;     // what completes that input
  std::string plain;    // what the output holds, or deciphers to, once complete
  bool traced = false;  // stopped under ptrace
  bool held = false;    // it reached the middle of the file
  std::string skipWhy;  // why it cannot be held here
  testsupport::Lack skipLack = testsupport::Lack::kPrivilege;
};

struct Holder {
  const char* name;
  HeldRun (*start)(const ScratchDir& dir, int printed);
  std::vector<std::string> others;  // what the set-up leaves beside the output
  bool deciphers;                   // the output is the plaintext itself
};
void PrintTo(const Holder& h, std::ostream* os) { *os << h.name; }

// Writes all of `data` into `fd`; false when the run took less. A run that
// ended early must fail this test, not end it by SIGPIPE.
bool writeAll(int fd, const std::string& data) {
  void (*was)(int) = signal(SIGPIPE, SIG_IGN);
  std::size_t at = 0;
  while (at < data.size()) {
    const ssize_t n = write(fd, data.data() + at, data.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  signal(SIGPIPE, was);
  return at == data.size();
}

// Waits until the reader has taken every byte out of the FIFO and has its
// temporary file open beside the output, so the run is blocked mid-file. A plain
// user cannot see the files of the undumpable run; there a run that drained the
// FIFO and sleeps is blocked reading it, its output long open.
bool waitUntilBlockedOnFifo(int fifo, pid_t pid, const std::string& dir) {
  for (int i = 0; i < 1000; ++i) {
    int unread = -1;
    const bool drained = ioctl(fifo, FIONREAD, &unread) == 0 && unread == 0;
    const bool mid = testsupport::openFilesVisible(pid) ? testsupport::openTempSize(pid, dir) >= 0
                                                        : testsupport::sleeping(pid);
    if (drained && mid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

HeldRun decipherFromFifo(const ScratchDir& dir, int printed) {
  HeldRun run;
  run.plain = randomString(4096, 12345);
  writeFile(dir.at("plain"), run.plain);
  ProcessOptions options;
  options.cwd = dir.path;
  if (runKaltor({"-e", "pass", "plain", "enc"}, options).exitStatus != 0) return run;
  const std::string enc = readFile(dir.at("enc"));
  if (mkfifo(dir.at("fifo").c_str(), 0644) != 0) return run;
  run.pid = fork();
  if (run.pid == 0) testsupport::execKaltor({"-d", "pass", "fifo", "out"}, dir.path, printed);
  if (run.pid <= 0) return run;
  run.feed = testsupport::openFifoWriter(dir.at("fifo"));
  const std::size_t first = 16 + 1024;
  run.rest = enc.substr(first);
  run.held = run.feed >= 0 && writeAll(run.feed, enc.substr(0, first)) &&
             waitUntilBlockedOnFifo(run.feed, run.pid, dir.path);
  return run;
}

// A user's ^C while tar is still writing.
HeldRun encipherFromPipe(const ScratchDir& dir, int printed) {
  HeldRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  run.pid = fork();
  if (run.pid == 0) {
    testsupport::execKaltor({"-e", "pass", "/dev/fd/" + std::to_string(fds[0]), "out"}, dir.path,
                            printed);
  }
  close(fds[0]);
  run.feed = fds[1];
  if (run.pid <= 0) return run;
  // More than two chunks, so that some are enciphered and written before the
  // run waits for the rest.
  run.plain = randomString(600000, 9);
  if (!writeAll(run.feed, run.plain)) return run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int asleep = 0;
  while (asleep < 3 && std::chrono::steady_clock::now() < deadline) {
    asleep = testsupport::sleeping(run.pid) ? asleep + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.held = asleep == 3;
  return run;
}

// Runs the tracee from system call to system call until the temporary file in
// `dir` holds at least `bytes`; returns false if the run ends first.
bool runUntilTempHolds(pid_t pid, const std::string& dir, off_t bytes) {
  int pass = 0;  // a signal the tracee received, handed on
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(pass)) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFSTOPPED(status)) return false;
    const int sig = WSTOPSIG(status);
    pass = sig == (SIGTRAP | 0x80) || sig == SIGTRAP ? 0 : sig;
    if (pass == 0 && testsupport::openTempSize(pid, dir) >= bytes) return true;
  }
}

// Enciphers `plainBytes` under ptrace, held once the temporary file holds the
// header and a chunk, or with `inMappedPages` once the mapped run's main thread
// is about to cipher into its first window (tmpfs only).
HeldRun encipherTracedOf(const ScratchDir& dir, int printed, std::size_t plainBytes,
                         bool inMappedPages = false) {
  HeldRun run;
  struct statfs fs;
  if (inMappedPages && (statfs(dir.path.c_str(), &fs) != 0 || fs.f_type != TMPFS_MAGIC)) {
    run.skipLack = testsupport::Lack::kFileSystem;
    run.skipWhy = dir.path + " is not on tmpfs, where a run ciphers into its mapped pages";
    return run;
  }
  if (testsupport::underEmulator()) {
    run.skipLack = testsupport::Lack::kEmulator;
    run.skipWhy = "qemu-user has no ptrace, so the run cannot be held mid-file";
    return run;
  }
  if (geteuid() != 0) {
    run.skipWhy =
        "the run makes itself undumpable, which hides its open files from a plain user; "
        "the FIFO and pipe runs of this table hold it mid-file as a plain user";
    return run;
  }
  run.plain = randomString(plainBytes, 7);
  writeFile(dir.at("plain"), run.plain);
  run.traced = true;
  run.pid = fork();
  if (run.pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kNoPtrace);
    // One worker, the main thread, which ptrace holds: with more, the others
    // could take every window before it takes one.
    if (inMappedPages) setenv("KALTOR_THREADS", "1", 1);
    testsupport::execKaltor({"-e", "pass", "plain", "out"}, dir.path, printed);
  }
  if (run.pid <= 0) return run;
  int status = 0;
  waitpid(run.pid, &status, 0);
  if (WIFEXITED(status)) {
    run.pid = -1;
    if (WEXITSTATUS(status) == kNoPtrace)
      run.skipWhy = "ptrace is not permitted here, so the run cannot be held mid-file";
    return run;
  }
  ptrace(PTRACE_SETOPTIONS, run.pid, nullptr,
         reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  if (inMappedPages) {
    testsupport::Traced t{run.pid, 0};
    run.held = testsupport::runUntil(&t, [&] {
      return testsupport::atSyscallEntry(run.pid, SYS_madvise, 2, MADV_POPULATE_WRITE);
    });
    return run;
  }
  // The header and the first chunk are in the temporary file; more is to come.
  run.held = runUntilTempHolds(run.pid, dir.path, 16 + kChunk);
  return run;
}

HeldRun encipherUnderPtrace(const ScratchDir& dir, int printed) {
  return encipherTracedOf(dir, printed, static_cast<std::size_t>(3 * kChunk + 100));
}

// Large enough for the pipeline and for direct writes, where the file system
// gives an alignment (a disk's; not tmpfs): one 4 MiB piece out, two to come.
HeldRun encipherLargeUnderPtrace(const ScratchDir& dir, int printed) {
  return encipherTracedOf(dir, printed, 3 * kaltor::kDirectPieceBytes + 100);
}

// Past the mapped run's least size, held in its windows' cipher calls.
HeldRun encipherMappedUnderPtrace(const ScratchDir& dir, int printed) {
  return encipherTracedOf(dir, printed, 3 * 8 * 1024 * 1024 + 100, true);
}

const Holder kMappedHolder = {"tracedMappedEncipher", encipherMappedUnderPtrace, {"plain"}, false};

const Holder kHolders[] = {
    {"fifoDecipher", decipherFromFifo, {"enc", "fifo", "plain"}, true},
    {"pipeEncipher", encipherFromPipe, {}, false},
    {"tracedEncipher", encipherUnderPtrace, {"plain"}, false},
    {"tracedLargeEncipher", encipherLargeUnderPtrace, {"plain"}, false},
};

// Sends `signal` to the run (SIGKILL when it was not held), completes its input
// when `complete`, and returns how it ended as waitExitStatus gives it.
int signalHeldRun(HeldRun* run, int signal, bool complete) {
  if (run->pid <= 0) return -1;
  kill(run->pid, run->held ? signal : SIGKILL);
  if (complete && run->held && run->feed >= 0) {
    if (!writeAll(run->feed, run->rest)) ADD_FAILURE() << "the rest of the input was not taken";
    close(run->feed);
    run->feed = -1;
  }
  if (run->traced && run->held) ptrace(PTRACE_DETACH, run->pid, nullptr, nullptr);
  int status = 0;
  for (;;) {
    if (waitpid(run->pid, &status, 0) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!WIFSTOPPED(status)) break;
    ptrace(PTRACE_DETACH, run->pid, nullptr, nullptr);
  }
  if (run->feed >= 0) close(run->feed);
  run->feed = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that collects the run's standard output.
struct Printed {
  FILE* file = std::tmpfile();
  ~Printed() {
    if (file != nullptr) std::fclose(file);
  }
  int fd() const { return fileno(file); }
  std::string text() const {
    std::string s;
    char buf[256];
    lseek(fd(), 0, SEEK_SET);
    for (ssize_t n; (n = read(fd(), buf, sizeof buf)) > 0;)
      s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
};

std::string signalName(int signal) {
  switch (signal) {
    case SIGKILL:
      return "Kill";
    case SIGTERM:
      return "Term";
    case SIGINT:
      return "Int";
    case SIGHUP:
      return "Hup";
    case SIGQUIT:
      return "Quit";
    case SIGUSR1:
      return "Usr1";
    case SIGUSR2:
      return "Usr2";
    case SIGALRM:
      return "Alrm";
    case SIGPIPE:
      return "Pipe";
    case SIGXFSZ:
      return "Xfsz";
    case SIGBUS:
      return "Bus";
    default:
      return "Signal" + std::to_string(signal);
  }
}

// Where the scratch folder is made: "" for the default. SIGKILL leaves no
// temporary file only where it is unnamed, so those places are tried each only
// where it has O_TMPFILE and (the build tree) is not tmpfs itself.
std::string whyNotThere(const std::string& base) {
  if (base.empty()) return "";
  struct stat here;
  struct stat shm;
  if (stat(base.c_str(), &here) != 0) return base + " is missing";
  if (!testsupport::canMakeScratchIn(base)) return base + " may not be written here";
  if (base != "/dev/shm" && stat("/dev/shm", &shm) == 0 && shm.st_dev == here.st_dev) {
    return base + " is the tmpfs of /dev/shm, tried already";
  }
  const int probe = open(base.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (probe < 0) return base + " has no O_TMPFILE (" + std::strerror(errno) + ")";
  close(probe);
  return "";
}

using KilledRunCase =
    std::tuple<Holder, int, bool, std::string>;  // holder, signal, output exists, base

// Holds a run of `holder` in `dir` and sends it `signal`, completing its input
// when `complete`; a test goes on only when neither skipped nor failed.
template <typename Case>
class SignalledRun : public ::testing::TestWithParam<Case> {
 protected:
  void holdAndSignal(const Holder& holder, const ScratchDir& dir, int signal, bool complete) {
    ASSERT_NE(printed.file, nullptr);
    run = holder.start(dir, printed.fd());
    if (!run.skipWhy.empty()) KALTOR_SKIP(run.skipLack) << run.skipWhy;
    status = signalHeldRun(&run, signal, complete);
    ASSERT_TRUE(run.held) << "the run did not reach the middle of its file";
    EXPECT_EQ(printed.text(), "");
  }
  bool goOn() const { return !this->IsSkipped() && !this->HasFatalFailure(); }

  Printed printed;
  HeldRun run;
  int status = -1;
};

using KilledRun = SignalledRun<KilledRunCase>;

TEST_P(KilledRun, OutputNameHoldsOldContentOrNothing) {
  const auto& [holder, signal, outputExists, base] = GetParam();
  const std::string reason = whyNotThere(base);
  if (!reason.empty()) KALTOR_SKIP(testsupport::Lack::kFileSystem) << reason;
  ScratchDir dir(base.empty() ? "/tmp" : base);
  if (outputExists) writeFile(dir.at("out"), kOld);
  holdAndSignal(holder, dir, signal, false);
  if (!goOn()) return;
  testsupport::expectKilledRunLeftOutput(testsupport::KillCase{holder.name, signal, outputExists},
                                         status, dir, kOld, holder.others);
}

std::string killedRunName(const ::testing::TestParamInfo<KilledRunCase>& tc) {
  const auto& [holder, signal, outputExists, base] = tc.param;
  std::string place = base.empty() ? "" : base == "/dev/shm" ? "OnTmpfs" : "OnBuildTree";
  return std::string(holder.name) + signalName(signal) + (outputExists ? "OverOld" : "ToNew") +
         place;
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledRun,
                         ::testing::Combine(::testing::ValuesIn(kHolders),
                                            ::testing::Values(SIGKILL, SIGTERM, SIGINT, SIGHUP,
                                                              SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM),
                                            ::testing::Bool(), ::testing::Values(std::string())),
                         killedRunName);

INSTANTIATE_TEST_SUITE_P(
    Places, KilledRun,
    ::testing::Combine(::testing::ValuesIn(kHolders), ::testing::Values(SIGKILL), ::testing::Bool(),
                       ::testing::Values(std::string("/dev/shm"), std::string(KALTOR_BUILD_TREE))),
    killedRunName);

// The mapped run, where its output's pages are: every way of ending it, a
// SIGBUS sent inside its guarded window too, which is no fault of its pages.
INSTANTIATE_TEST_SUITE_P(
    Mapped, KilledRun,
    ::testing::Combine(::testing::Values(kMappedHolder),
                       ::testing::Values(SIGKILL, SIGTERM, SIGINT, SIGHUP, SIGBUS),
                       ::testing::Bool(), ::testing::Values(std::string("/dev/shm"))),
    killedRunName);

using IgnoredSignal = SignalledRun<std::tuple<Holder, int>>;

TEST_P(IgnoredSignal, RunCompletes) {
  const auto& [holder, signal] = GetParam();
  ScratchDir dir;
  holdAndSignal(holder, dir, signal, true);
  if (!goOn()) return;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printed.text(), "");
  if (holder.deciphers) {
    EXPECT_TRUE(readFile(dir.at("out")) == run.plain);
  } else {
    EXPECT_TRUE(runKaltor({"-d", "pass", dir.at("out")}).stdOut == run.plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignal,
                         ::testing::Combine(::testing::ValuesIn(kHolders),
                                            ::testing::Values(SIGPIPE, SIGXFSZ)),
                         [](const auto& tc) {
                           return std::string(std::get<0>(tc.param).name) +
                                  signalName(std::get<1>(tc.param));
                         });

}  // namespace
