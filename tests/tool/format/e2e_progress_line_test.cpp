// SPDX-License-Identifier: MIT
// The progress line at a terminal: shown once a call has run for a second,
// cleared at its end, never under --quiet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"
#include "tests/support/terminal_child.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

TEST(ProgressLine, ShownAfterASecondAtATerminalAndClearedButNotUnderQuiet) {
  if (!testsupport::havePseudoTerminal()) {
    KALTOR_SKIP(testsupport::Lack::kDevice) << "no pseudo-terminals here";
  }
  testsupport::ScratchDir dir;
  writeFile(dir.at("pw"), "pw\n");
  writeFile(dir.at("plain"), testsupport::randomString(3000, 4));
  ASSERT_EQ(testsupport::runShell("k --encipher --passphrase-fd 3 plain good.kal 3<pw", dir.path)
                .exitStatus,
            0);
  const std::string good = readFile(dir.at("good.kal"));
  struct Case {
    const char* option;
    bool shown;
  };
  for (const Case& c : {Case{"--verbose", true}, Case{"--quiet", false}}) {
    SCOPED_TRACE(c.option);
    const std::string fifo = dir.at("slow.kal");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open so that the run's read waits for the bytes, which come late.
    const int writer = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    testsupport::TerminalOptions options;
    options.cwd = dir.path;
    options.fd3Path = dir.at("pw");
    testsupport::TerminalChild child = testsupport::startKaltor(
        {"--test", c.option, "--passphrase-fd", "3", "good.kal", "slow.kal", "good.kal"}, options);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    ASSERT_EQ(write(writer, good.data(), good.size()), static_cast<ssize_t>(good.size()));
    close(writer);
    std::string out;
    EXPECT_EQ(testsupport::finish(&child, &out), 0) << child.screen;
    const std::size_t line = child.screen.find("\r2 of 3 files, ");
    EXPECT_EQ(line != std::string::npos, c.shown) << child.screen;
    if (c.shown) {
      // Cleared before each message after it, and at the end.
      const std::size_t last = child.screen.rfind(" files, ");
      EXPECT_NE(child.screen.find("\033[K\r\033[K", last), std::string::npos) << child.screen;
      EXPECT_NE(child.screen.find("\r2 of 3 files, 0.0 MiB, "), std::string::npos);
      EXPECT_NE(child.screen.find("\r3 of 3 files, 0.0 MiB, "), std::string::npos);
    } else {
      EXPECT_EQ(child.screen.find("files, "), std::string::npos);
      EXPECT_EQ(child.screen.find("OK"), std::string::npos);
    }
  }
}

}  // namespace
