// SPDX-License-Identifier: MIT
#include "tests/support/skips.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace testsupport {

namespace {

// Appends each skip to KALTOR_TESTS_SKIP_LOG, one write per line, so that
// tests run side by side under ctest do not interleave.
struct SkipLog : ::testing::EmptyTestEventListener {
  // Kept here: asking the UnitTest while it reports a result would deadlock
  // on its lock.
  const ::testing::TestInfo* test = nullptr;
  void OnTestStart(const ::testing::TestInfo& info) override { test = &info; }
  void OnTestEnd(const ::testing::TestInfo&) override { test = nullptr; }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    const char* path = std::getenv("KALTOR_TESTS_SKIP_LOG");
    const bool missing = result.failed() && std::strncmp(result.message(), "[program]", 9) == 0;
    if (path == nullptr || *path == '\0' || (!result.skipped() && !missing)) return;
    std::string message = result.message();
    std::string lack = "unclassed";
    if (message.size() > 2 && message[0] == '[' && message.find("] ") != std::string::npos) {
      lack = message.substr(1, message.find("] ") - 1);
      message.erase(0, message.find("] ") + 2);
    }
    for (char& c : message) {
      if (c == '\n' || c == '\t') c = ' ';
    }
    std::string line = lack + "\t" +
                       (test != nullptr ? std::string(test->test_suite_name()) + "." + test->name()
                                        : std::string("(outside a test)")) +
                       "\t" + message + "\n";
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    (void)!write(fd, line.data(), line.size());
    close(fd);
  }
};

// Registered before main, so that every test binary that links the support
// library logs its skips, those made with GTEST_SKIP() alone too.
const bool kLogged = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SkipLog);
  return true;
}();

}  // namespace

const char* lackName(Lack lack) {
  switch (lack) {
    case Lack::kProgram:
      return "program";
    case Lack::kHardware:
      return "hardware";
    case Lack::kFileSystem:
      return "file system";
    case Lack::kDevice:
      return "device";
    case Lack::kPrivilege:
      return "privilege";
    case Lack::kUser:
      return "user";
    case Lack::kPlainUser:
      return "plain user";
    case Lack::kEmulator:
      return "emulator";
    case Lack::kBuild:
      return "build";
  }
  return "unclassed";
}

Lack nobodyLack() { return geteuid() != 0 ? Lack::kPrivilege : Lack::kUser; }

::testing::TestPartResult::Type skipResult(Lack lack) {
  const char* need = std::getenv("KALTOR_TESTS_NEED_PROGRAMS");
  const bool strict = need != nullptr && std::strcmp(need, "1") == 0;
  return lack == Lack::kProgram && strict ? ::testing::TestPartResult::kFatalFailure
                                          : ::testing::TestPartResult::kSkip;
}

}  // namespace testsupport
