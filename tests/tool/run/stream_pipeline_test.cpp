// SPDX-License-Identifier: MIT
// The built binary in shell pipelines: a tree through tar and back, standard
// input and output as the shell hands them over, a stream into a pipe or
// appended in the long forms, and what a failed or refused pipeline leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::entries;
using testsupport::readFile;
using testsupport::writeFile;
using Names = std::vector<std::string>;

class Pipelines : public ::testing::Test {
 protected:
  testsupport::ProcessResult sh(const std::string& script) {
    return testsupport::runShell(script, dir.path);
  }

  testsupport::ScratchDir dir;
};

TEST_F(Pipelines, ATreeThroughTarComesBackByteForByte) {
  ASSERT_EQ(sh("mkdir -p src/a/b dst && ln -s ../x src/a/link && : > src/empty").exitStatus, 0);
  writeFile(dir.at("src/x"), testsupport::randomString(300000, 1));
  writeFile(dir.at("src/a/b/y"), testsupport::randomString(17, 2));
  const auto r =
      sh("tar -C src -cf - . | k -e pw /dev/stdin tree.kal && "
         "k -d pw tree.kal /dev/stdout | tar -C dst -xf - && "
         "diff -r --no-dereference src dst");
  EXPECT_EQ(r.exitStatus, 0) << r.stdOut << r.stdErr;
  EXPECT_EQ(r.stdOut, "");
  EXPECT_TRUE(readFile(dir.at("dst/x")) == readFile(dir.at("src/x")));
}

// Standard output redirected to a new file by the shell, the passphrase from
// a descriptor while standard input carries the data.
TEST_F(Pipelines, StandardOutputAsTheShellMadeIt) {
  const std::string plain = testsupport::randomString(1000001, 3);
  writeFile(dir.at("plain"), plain);
  writeFile(dir.at("pw"), "correct horse\n");
  const auto r =
      sh("cat plain | k --encipher --passphrase-fd 3 /dev/stdin > out.kal 3< pw && "
         "k -d 'correct horse' out.kal back");
  EXPECT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_EQ(readFile(dir.at("out.kal")).size(), 16 + (plain.size() + 15) / 16 * 16);
  EXPECT_TRUE(readFile(dir.at("back")) == plain);
}

// Under a file-size limit the data write fails: a named output keeps its old
// content with nothing beside it; a file the shell made is cut to nothing but
// the message, which goes to standard output, that file.
TEST_F(Pipelines, AWriteFailureLeavesTheOldOutputOrNothing) {
  writeFile(dir.at("out.kal"), "old");
  auto r = sh("head -c 3000000 /dev/zero | (ulimit -f 1000; k -e pw /dev/stdin out.kal)");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdOut, "** ERROR writing data\n");
  EXPECT_EQ(readFile(dir.at("out.kal")), "old");
  EXPECT_EQ(entries(dir.path), Names{"out.kal"});

  r = sh("head -c 3000000 /dev/zero | (ulimit -f 1000; k -e pw /dev/stdin > made.kal)");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(readFile(dir.at("made.kal")), "** ERROR writing data\n");
}

// Appended to, the run would put its header at the end: refused, the message
// landing where standard output goes, after what was there.
TEST_F(Pipelines, AnAppendedStandardOutputIsRefused) {
  writeFile(dir.at("log"), "kept\n");
  const auto r = sh("echo data | k -e pw /dev/stdin >> log");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(readFile(dir.at("log")),
            "kept\n** ERROR, file '/dev/stdin' is not a regular file **\n");
}

// Into a pipe the header cannot come first: refused before any data byte, the
// message alone going down the pipe.
TEST_F(Pipelines, APipeOutputIsRefused) {
  const auto r = sh("echo data | { k -e pw /dev/stdin; echo \"status $?\" >&2; } | cat");
  EXPECT_EQ(r.stdOut, "** ERROR, file '/dev/stdin' is not a regular file **\n");
  EXPECT_EQ(r.stdErr, "status 1\n");
}

// The long forms spool a stream whose output cannot take the header last:
// into a pipe (as into `ssh host 'cat > dir.kal'`) the file a named output
// gets, and nothing left in TMPDIR.
TEST_F(Pipelines, ATreeThroughAPipeComesBackByteForByte) {
  ASSERT_EQ(sh("mkdir -p src/a dst tmp && : > src/empty").exitStatus, 0);
  writeFile(dir.at("src/x"), testsupport::randomString(3000000, 4));
  writeFile(dir.at("src/a/y"), testsupport::randomString(17, 5));
  writeFile(dir.at("pw"), "correct horse\n");
  const auto r =
      sh("export TMPDIR=\"$PWD/tmp\"; "
         "tar -C src -cf - . | k --encipher --passphrase-fd 3 /dev/stdin /dev/stdout 3< pw | "
         "cat > tree.kal && k -d 'correct horse' tree.kal /dev/stdout | tar -C dst -xf - && "
         "diff -r src dst");
  EXPECT_EQ(r.exitStatus, 0) << r.stdOut << r.stdErr;
  EXPECT_EQ(r.stdOut, "");
  EXPECT_TRUE(readFile(dir.at("dst/x")) == readFile(dir.at("src/x")));
  EXPECT_EQ(entries(dir.at("tmp")), Names{});
}

// Appended to, the file comes after what was there, whole.
TEST_F(Pipelines, AStreamAppendedToComesAfterWhatWasThere) {
  const std::string plain = testsupport::randomString(300001, 6);
  writeFile(dir.at("plain"), plain);
  writeFile(dir.at("pw"), "pw\n");
  writeFile(dir.at("log"), "kept\n");
  const auto r =
      sh("mkdir tmp && export TMPDIR=\"$PWD/tmp\"; "
         "cat plain | k --encipher --passphrase-fd 3 /dev/stdin >> log 3< pw && "
         "tail -c +6 log > tail.kal && k -d pw tail.kal back");
  EXPECT_EQ(r.exitStatus, 0) << r.stdOut << r.stdErr;
  const std::string log = readFile(dir.at("log"));
  EXPECT_EQ(log.size(), 5 + 16 + (plain.size() + 15) / 16 * 16);
  EXPECT_EQ(log.substr(0, 5), "kept\n");
  EXPECT_TRUE(readFile(dir.at("back")) == plain);
  EXPECT_EQ(entries(dir.at("tmp")), Names{});
}

// A reader that goes away (`| head -c`, a dropped ssh) after some of the
// data ends the call by SIGPIPE, silent, with nothing left in TMPDIR; with
// SIGPIPE ignored from the start, it is the write error, status 1.
TEST_F(Pipelines, AReaderThatGoesAwayIsTheWriteError) {
  writeFile(dir.at("pw"), "pw\n");
  for (const char* start : {"", "trap '' PIPE; "}) {
    SCOPED_TRACE(start);
    const auto r =
        sh(std::string(start) +
           "mkdir -p tmp && export TMPDIR=\"$PWD/tmp\"; head -c 3000000 /dev/zero | "
           "{ k --encipher --passphrase-fd 3 /dev/stdin /dev/stdout 3< pw; echo \"status "
           "$?\" >&2; } | head -c 100000 | wc -c");
    EXPECT_EQ(r.stdOut, "100000\n");
    EXPECT_EQ(r.stdErr, *start == '\0'
                            ? "status 141\n"
                            : "kaltor: /dev/stdout: cannot write: Broken pipe\nstatus 1\n");
    EXPECT_EQ(entries(dir.at("tmp")), Names{});
  }
}

// A file opened by `<>` keeps what it held: a stream into it is refused with
// nothing read, and only the message lands in it, over its first bytes, as
// every message of the legacy forms goes to standard output. Empty, it takes
// the stream as a file made by `>` does.
TEST_F(Pipelines, AReadWriteStandardOutputKeepsItsBytes) {
  const std::string old = testsupport::randomString(5000, 4);
  writeFile(dir.at("rw"), old);
  auto r = sh("k -e pw /dev/fd/3 1<>rw 3>/dev/null");
  EXPECT_EQ(r.exitStatus, 1);
  const std::string message = "** ERROR, file '/dev/fd/3' is not a regular file **\n";
  EXPECT_TRUE(readFile(dir.at("rw")) == message + old.substr(message.size()));

  writeFile(dir.at("rw"), old);
  r = sh("echo data | k -e pw /dev/stdin 1<>rw");
  EXPECT_EQ(r.exitStatus, 1);
  const std::string stdinMessage = "** ERROR, file '/dev/stdin' is not a regular file **\n";
  EXPECT_TRUE(readFile(dir.at("rw")) == stdinMessage + old.substr(stdinMessage.size()));

  writeFile(dir.at("empty"), "");
  r = sh("echo data | k -e pw /dev/stdin 1<>empty && k -d pw empty back");
  EXPECT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_EQ(readFile(dir.at("back")), "data\n");
}

// The same through a descriptor name, where the message goes to standard
// output and the file keeps every byte.
TEST_F(Pipelines, AReadWriteDescriptorKeepsItsBytes) {
  const std::string old = testsupport::randomString(5000, 5);
  writeFile(dir.at("rw"), old);
  const auto r = sh("echo data | k -e pw /dev/stdin /dev/fd/4 4<>rw");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdOut, "** ERROR, file '/dev/stdin' is not a regular file **\n");
  EXPECT_TRUE(readFile(dir.at("rw")) == old);
}

}  // namespace
