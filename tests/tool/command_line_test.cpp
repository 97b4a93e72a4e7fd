// The whole entry routine in this process, with system calls that fail late:
// when the output is synced, closed or put in place.
#include "tool/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/scratch_dir.h"

namespace {

int failingFsync(int) {
  errno = EIO;
  return -1;
}
int failingClose(int fd) {
  close(fd);
  errno = EIO;
  return -1;
}
int failingRename(int, const char*, int, const char*, unsigned) {
  errno = EXDEV;
  return -1;
}
ssize_t failingRead(int, void*, std::size_t) {
  errno = EIO;
  return -1;
}

const kaltor::FileOps posix = kaltor::posixFileOps;

kaltor::FileOps withRead(ssize_t (*fn)(int, void*, std::size_t)) {
  kaltor::FileOps ops = posix;
  ops.read = fn;
  return ops;
}
kaltor::FileOps withFsync(int (*fn)(int)) {
  kaltor::FileOps ops = posix;
  ops.fsync = fn;
  return ops;
}
kaltor::FileOps withClose(int (*fn)(int)) {
  kaltor::FileOps ops = posix;
  ops.close = fn;
  return ops;
}
kaltor::FileOps withRename(int (*fn)(int, const char*, int, const char*, unsigned)) {
  kaltor::FileOps ops = posix;
  ops.renameat = fn;
  return ops;
}

// Runs the entry routine over argument strings it may change; returns the exit
// status and keeps what it printed and the arguments afterwards.
struct Invocation {
  std::vector<std::string> args;
  std::string printed;
  int run(const kaltor::FileOps& ops) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const int status = kaltor::runCommandLine(static_cast<int>(args.size()), argv.data(), ops);
    printed = testing::internal::GetCapturedStdout();
    return status;
  }
};

TEST(CommandLine, LateOutputFailuresAreReportedAndKeepTheOldOutput) {
  const struct {
    const char* what;
    kaltor::FileOps ops;
    const char* message;
  } cases[] = {
      {"fsync", withFsync(failingFsync), "** ERROR writing data\n"},
      {"close", withClose(failingClose), "** ERROR writing data\n"},
      {"rename", withRename(failingRename), "** ERROR writing data\n"},
      {"read", withRead(failingRead), "** ERROR reading input\n"},
  };
  for (const auto& c : cases) {
    for (const char* option : {"-e", "-d"}) {
      SCOPED_TRACE(std::string(c.what) + " " + option);
      testsupport::ScratchDir dir;
      std::string input = testsupport::randomString(1000, 1);
      if (std::string(option) == "-d") {
        testsupport::writeFile(dir.at("plain"), input);
        Invocation make{{"kaltor", "-e", "pw", dir.at("plain"), dir.at("in")}, {}};
        ASSERT_EQ(make.run(posix), 0);
        input = testsupport::readFile(dir.at("in"));
        std::remove(dir.at("plain").c_str());
      }
      testsupport::writeFile(dir.at("in"), input);
      testsupport::writeFile(dir.at("out"), "old content");
      Invocation inv{{"kaltor", option, "pw", dir.at("in"), dir.at("out")}, {}};
      EXPECT_EQ(inv.run(c.ops), 1);
      EXPECT_EQ(inv.printed, c.message);
      EXPECT_EQ(testsupport::readFile(dir.at("out")), "old content");
      EXPECT_EQ(testsupport::entries(dir.path), (std::vector<std::string>{"in", "out"}));
    }
  }
}

TEST(CommandLine, PassphraseIsOverwrittenOnceTheKeyTextIsMade) {
  testsupport::ScratchDir dir;
  testsupport::writeFile(dir.at("in"), "some plaintext");
  Invocation ok{{"kaltor", "-e", "Sesame-42", dir.at("in"), dir.at("out")}, {}};
  EXPECT_EQ(ok.run(posix), 0);
  EXPECT_EQ(ok.printed, "");
  EXPECT_EQ(ok.args[2], std::string(9, '\0'));
  EXPECT_EQ(ok.args[1], "-e");
  EXPECT_EQ(ok.args[3], dir.at("in"));

  // Also when the run then fails.
  Invocation failed{{"kaltor", "-d", "Sesame-42", dir.at("missing"), dir.at("out2")}, {}};
  EXPECT_EQ(failed.run(posix), 1);
  EXPECT_EQ(failed.printed, "** ERROR reading input\n");
  EXPECT_EQ(failed.args[2], std::string(9, '\0'));
}

}  // namespace
