// SPDX-License-Identifier: MIT
// Many files under one passphrase, at their ends: one prompt at a terminal for
// every file, a signal in the middle of them, a disk that fills up part-way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"
#include "tests/support/terminal_child.h"

namespace {

using testsupport::entries;
using testsupport::exists;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::writeFile;
using Names = std::vector<std::string>;

// Counts the occurrences of `text` in `screen`.
int countOf(const std::string& screen, const std::string& text) {
  int n = 0;
  for (std::size_t at = screen.find(text); at != std::string::npos;
       at = screen.find(text, at + 1)) {
    ++n;
  }
  return n;
}

// The name of the test's file `i`; built by appending, where g++ 12 warns
// falsely about "f" + std::to_string(i).
std::string fileName(int i, const char* suffix = "") {
  std::string name = "f";
  name += std::to_string(i);
  name += suffix;
  return name;
}

TEST(ManyFilesEnds, OnePromptAtTheTerminalForEveryFile) {
  if (!testsupport::havePseudoTerminal()) {
    KALTOR_SKIP(testsupport::Lack::kDevice) << "no pseudo-terminals here";
  }
  struct Case {
    const char* direction;
    int prompts;  // "Passphrase: " and "Again: " when enciphering
  };
  testsupport::ScratchDir dir;
  for (int i = 0; i < 5; ++i) writeFile(dir.at(fileName(i)), "file " + fileName(i));
  for (const Case& c : {Case{"--encipher", 2}, Case{"--decipher", 1}}) {
    SCOPED_TRACE(c.direction);
    testsupport::TerminalOptions options;
    options.cwd = dir.path;
    const std::string from = std::string(c.direction) == "--encipher" ? "" : ".kal";
    std::vector<std::string> args = {c.direction, "--suffix", ".kal"};
    for (int i = 0; i < 5; ++i) args.push_back(fileName(i, from.c_str()));
    if (from.empty() == false) {
      for (int i = 0; i < 5; ++i) ASSERT_EQ(unlink(dir.at(fileName(i)).c_str()), 0);
    }
    testsupport::TerminalChild child = testsupport::startKaltor(args, options);
    ASSERT_TRUE(testsupport::waitForScreen(&child, "Passphrase: ")) << child.screen;
    testsupport::type(child, "pw\n");
    if (c.prompts == 2) {
      ASSERT_TRUE(testsupport::waitForScreen(&child, "Again: ")) << child.screen;
      testsupport::type(child, "pw\n");
    }
    std::string out;
    EXPECT_EQ(testsupport::finish(&child, &out), 0) << child.screen;
    EXPECT_EQ(countOf(child.screen, "Passphrase: "), 1);
    EXPECT_EQ(countOf(child.screen, "Again: "), c.prompts - 1);
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(exists(dir.at(fileName(i, from.empty() ? ".kal" : ""))));
    }
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(readFile(dir.at(fileName(i))), "file " + fileName(i));
}

// A name of the run's own making: a temporary file beside the outputs.
bool isTemporary(const std::string& name) { return !name.empty() && name[0] == '.'; }

TEST(ManyFilesEnds, ASignalInTheMiddleLeavesTheFinishedOutputsAndNoTemporaryName) {
  testsupport::ScratchDir dir;
  // Past two batches (of 2048 outputs), so that the signal comes while the
  // first batch's outputs are in place and later files still run.
  const int files = 6000;
  const std::string plain = testsupport::randomString(16 * 1024, 5);
  std::vector<std::string> args = {"--encipher", "--suffix", ".kal", "--passphrase-fd", "3"};
  for (int i = 0; i < files; ++i) {
    const std::string name = "in" + std::to_string(10000 + i);
    writeFile(dir.at(name), plain);
    args.push_back(name);
  }
  writeFile(dir.at("pw"), "pw\n");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(out[0]);
    const int fd = open(dir.at("pw").c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, 3) != 3) _exit(126);
    testsupport::execKaltor(args, dir.path, out[1]);
  }
  close(out[1]);
  // Waits until some outputs are finished, then ends the run.
  bool started = false;
  for (int i = 0; i < 2000 && !started; ++i) {
    started = exists(dir.at("in10020.kal"));
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(started);
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(out[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the signal; status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  int finished = 0;
  for (const std::string& name : entries(dir.path)) {
    EXPECT_FALSE(isTemporary(name)) << name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".kal") == 0) {
      ++finished;
      EXPECT_EQ(readFile(dir.at(name)).size(), 16 + plain.size()) << name;
    }
  }
  EXPECT_GE(finished, 20);
  EXPECT_LT(finished, files);
  for (int i = 0; i < files; i += 97)
    EXPECT_EQ(readFile(dir.at("in" + std::to_string(10000 + i))), plain);
}

TEST(ManyFilesEnds, AFullDiskInTheMiddleFailsTheFilesItStopsAndKeepsTheRest) {
  testsupport::ScratchDir dir;
  const std::string small = dir.at("small");
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    KALTOR_SKIP(testsupport::Lack::kPrivilege)
        << "cannot mount a small tmpfs here (" << std::strerror(errno)
        << "); mounting needs root with CAP_SYS_ADMIN";
  }
  // Three inputs of 3 pages: one output (4 pages) fits, the others not.
  // Run side by side, any of the three may be the one.
  const std::string plain = testsupport::randomString(12 * 1024, 8);
  for (const char* name : {"a", "b", "c"}) writeFile(small + "/" + name, plain);
  writeFile(dir.at("pw"), "pw\n");
  const ProcessResult r = testsupport::runShell(
      "k --encipher --suffix .kal --passphrase-fd 3 small/a small/b small/c 3<pw", dir.path);
  const Names left = entries(small);
  std::string made;
  std::string failures;  // the messages of the other two, in argument order
  for (const std::string name : {"a", "b", "c"}) {
    if (exists(small + "/" + name + ".kal")) {
      EXPECT_TRUE(made.empty()) << "more than one output made: " << made << " and " << name;
      made = name;
      EXPECT_EQ(readFile(small + "/" + name + ".kal").size(), 16 + plain.size());
    } else {
      failures += "kaltor: small/" + name + ".kal: cannot write: No space left on device\n";
    }
  }
  if (umount(small.c_str()) != 0) umount2(small.c_str(), MNT_DETACH);
  EXPECT_EQ(r.exitStatus, 1);
  ASSERT_FALSE(made.empty()) << r.stdErr;
  EXPECT_EQ(r.stdErr, failures);
  Names expected = {"a", "b", "c", made + ".kal"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

}  // namespace
