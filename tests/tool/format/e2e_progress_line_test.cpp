// SPDX-License-Identifier: MIT
// The progress line at a terminal, with the times at which the terminal shows
// each redraw: from the first second on at least once a second, even while
// no byte moves (an input that pauses); erased before each message, before a
// signal ends the call and at the end; never under --quiet or off a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"
#include "tests/support/terminal_child.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::readFile;
using testsupport::writeFile;

// A redraw the terminal showed: its text and when, in seconds after the start.
struct Draw {
  double at;
  std::string text;
};

// Reads the terminal for `seconds` (or until the child closes it), adding to
// child->screen and noting each redraw ("\r" TEXT "\033[K") with its time.
void watch(testsupport::TerminalChild* child, Clock::time_point start, double seconds,
           std::vector<Draw>* draws) {
  const auto until = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (Clock::now() < until) {
    pollfd p{child->master, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(child->master, buf, sizeof buf);
    if (n <= 0) return;
    const double at = std::chrono::duration<double>(Clock::now() - start).count();
    const std::size_t from = child->screen.size();
    child->screen.append(buf, static_cast<std::size_t>(n));
    // A redraw's bytes come in one write.
    for (std::size_t r = child->screen.find('\r', from == 0 ? 0 : from - 1); r != std::string::npos;
         r = child->screen.find('\r', r + 1)) {
      const std::size_t end = child->screen.find("\033[K", r);
      if (end == std::string::npos || end == r + 1) continue;
      draws->push_back({at, child->screen.substr(r + 1, end - r - 1)});
    }
  }
}

class ProgressOnTerminal : public ::testing::Test {
 protected:
  // The small file `i`: built by appending, where g++ 12 warns falsely about
  // "s" + std::to_string(i).
  static std::string smallName(int i) {
    std::string name = "s";
    name += std::to_string(i);
    name += ".kal";
    return name;
  }

  void SetUp() override {
    if (!testsupport::havePseudoTerminal()) {
      KALTOR_SKIP(testsupport::Lack::kDevice) << "no pseudo-terminals here";
    }
    writeFile(dir.at("pw"), "pw\n");
    writeFile(dir.at("plain"), testsupport::randomString(3000, 4));
    ASSERT_EQ(testsupport::runShell("k --encipher --passphrase-fd 3 plain good.kal 3<pw", dir.path)
                  .exitStatus,
              0);
    good = readFile(dir.at("good.kal"));
    for (int i = 0; i < 200; ++i) writeFile(dir.at(smallName(i)), good);
    ASSERT_EQ(mkfifo(dir.at("slow.kal").c_str(), 0600), 0);
    // Held open so that the run's read waits for the bytes, which come late.
    writer = open(dir.at("slow.kal").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
  }
  void TearDown() override {
    if (writer >= 0) close(writer);
  }

  // --test over the small files, then the FIFO, then one more; `option` added.
  testsupport::TerminalChild startTest(const std::string& option) {
    std::vector<std::string> args = {"--test", "--passphrase-fd", "3"};
    if (!option.empty()) args.push_back(option);
    for (int i = 0; i < 200; ++i) args.push_back(smallName(i));
    args.insert(args.end(), {"slow.kal", "good.kal"});
    testsupport::TerminalOptions options;
    options.cwd = dir.path;
    options.fd3Path = dir.at("pw");
    return testsupport::startKaltor(args, options);
  }

  testsupport::ScratchDir dir;
  std::string good;
  int writer = -1;
};

TEST_F(ProgressOnTerminal, RedrawnEverySecondWhileTheInputPausesThenErased) {
  const Clock::time_point start = Clock::now();
  testsupport::TerminalChild child = startTest("--verbose");
  std::vector<Draw> draws;
  watch(&child, start, 3.2, &draws);
  ASSERT_EQ(write(writer, good.data(), good.size()), static_cast<ssize_t>(good.size()));
  close(writer);
  writer = -1;
  std::string out;
  EXPECT_EQ(testsupport::finish(&child, &out), 0) << child.screen;
  ASSERT_GE(draws.size(), 3u) << child.screen;
  // The first a second after the start, then at least one a second, each
  // differing from the one before.
  EXPECT_GE(draws[0].at, 0.9);
  EXPECT_LT(draws[0].at, 2.0);
  for (std::size_t i = 1; i < draws.size(); ++i) {
    SCOPED_TRACE(draws[i].text);
    EXPECT_LT(draws[i].at - draws[i - 1].at, 1.2);
  }
  EXPECT_NE(draws.front().text, draws.back().text);
  // 200 files done of 202 while the FIFO waits, named files giving the total.
  EXPECT_EQ(draws.back().text.rfind("200 of 202 files, ", 0), 0u) << draws.back().text;
  EXPECT_NE(draws.back().text.find(" files/s, 0:0"), std::string::npos) << draws.back().text;
  // Erased before the message that follows it, and at the end.
  EXPECT_NE(child.screen.find("\033[K\r\033[Kkaltor: slow.kal: OK\r\n"), std::string::npos)
      << child.screen;
  const std::size_t last = child.screen.rfind(" files, ");
  EXPECT_NE(child.screen.find("\r\033[K", last), std::string::npos) << child.screen;
  EXPECT_NE(child.screen.find("kaltor: good.kal: OK\r\n", last), std::string::npos);
}

TEST_F(ProgressOnTerminal, ASignalErasesTheLineBeforeItEndsTheCall) {
  const Clock::time_point start = Clock::now();
  testsupport::TerminalChild child = startTest("");
  std::vector<Draw> draws;
  watch(&child, start, 1.6, &draws);
  ASSERT_FALSE(draws.empty()) << child.screen;
  ASSERT_EQ(kill(child.pid, SIGINT), 0);
  std::string out;
  EXPECT_EQ(testsupport::finish(&child, &out), 128 + SIGINT);
  ASSERT_GE(child.screen.size(), 4u);
  EXPECT_EQ(child.screen.substr(child.screen.size() - 4), "\r\033[K") << child.screen;
}

TEST_F(ProgressOnTerminal, NeverUnderQuietNorOffTheTerminal) {
  testsupport::TerminalChild child = startTest("--quiet");
  std::vector<Draw> draws;
  watch(&child, Clock::now(), 1.6, &draws);
  ASSERT_EQ(write(writer, good.data(), good.size()), static_cast<ssize_t>(good.size()));
  close(writer);
  writer = -1;
  std::string out;
  EXPECT_EQ(testsupport::finish(&child, &out), 0);
  EXPECT_EQ(child.screen, "");
  // Standard error a file: nothing but the messages.
  ASSERT_EQ(mkfifo(dir.at("slow2.kal").c_str(), 0600), 0);
  const int held = open(dir.at("slow2.kal").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  testsupport::TerminalOptions options;
  options.cwd = dir.path;
  options.fd3Path = dir.at("pw");
  options.stderrPath = dir.at("said");
  testsupport::TerminalChild off = testsupport::startKaltor(
      {"--test", "--verbose", "--passphrase-fd", "3", "good.kal", "slow2.kal"}, options);
  watch(&off, Clock::now(), 1.6, &draws);
  ASSERT_EQ(write(held, good.data(), good.size()), static_cast<ssize_t>(good.size()));
  close(held);
  EXPECT_EQ(testsupport::finish(&off, &out), 0);
  EXPECT_EQ(readFile(dir.at("said")), "kaltor: good.kal: OK\nkaltor: slow2.kal: OK\n");
  EXPECT_TRUE(draws.empty());
}

// One run: a stream that pauses shows its bytes; a file whose reader is slow
// shows its bytes of all.
TEST_F(ProgressOnTerminal, OneLongRunShowsItsBytesAfterASecond) {
  writeFile(dir.at("big"), testsupport::randomString(8 << 20, 5));
  ASSERT_EQ(
      testsupport::runShell("k --encipher --passphrase-fd 3 big big.kal 3<pw", dir.path).exitStatus,
      0);
  testsupport::TerminalOptions options;
  options.cwd = dir.path;
  options.fd3Path = dir.at("pw");
  // Standard output is a pipe the test reads only after 1.6 s: the run waits on it.
  const Clock::time_point start = Clock::now();
  testsupport::TerminalChild child =
      testsupport::startKaltor({"--decipher", "--passphrase-fd", "3", "big.kal"}, options);
  std::vector<Draw> draws;
  watch(&child, start, 1.6, &draws);
  std::string out;
  EXPECT_EQ(testsupport::finish(&child, &out), 0) << child.screen;
  EXPECT_EQ(out.size(), 8u << 20);
  ASSERT_FALSE(draws.empty()) << child.screen;
  EXPECT_GE(draws[0].at, 0.9);
  EXPECT_NE(draws[0].text.find(" of 8.0 MiB, "), std::string::npos) << draws[0].text;
  EXPECT_EQ(child.screen.substr(child.screen.size() - 4), "\r\033[K");
  // A stream: no size to show.
  options.stdinPath = dir.at("slow.kal");
  const Clock::time_point again = Clock::now();
  testsupport::TerminalChild stream =
      testsupport::startKaltor({"--decipher", "--passphrase-fd", "3"}, options);
  draws.clear();
  watch(&stream, again, 2.3, &draws);
  ASSERT_EQ(write(writer, good.data(), good.size()), static_cast<ssize_t>(good.size()));
  close(writer);
  writer = -1;
  std::string plain;
  EXPECT_EQ(testsupport::finish(&stream, &plain), 0) << stream.screen;
  EXPECT_TRUE(plain == readFile(dir.at("plain")));
  ASSERT_GE(draws.size(), 2u) << stream.screen;
  EXPECT_EQ(draws[0].text, "0.0 MiB, 0.0 MiB/s, 0:01");
  EXPECT_EQ(draws.back().text.rfind("0.0 MiB, 0.0 MiB/s, 0:02", 0), 0u) << draws.back().text;
}

}  // namespace
