// SPDX-License-Identifier: MIT
// Many files under one passphrase, the built binary end to end: --suffix both
// ways, the names it skips, outputs that exist, --recursive, --rm and --test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"

namespace {

using testsupport::entries;
using testsupport::exists;
using testsupport::inodeOf;
using testsupport::permissionBits;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::writeFile;
using Names = std::vector<std::string>;

// Fixture that gives a test its own scratch folder and two ways to run the tool in it: k() feeds a
// passphrase on descriptor 3, while sh() runs a script as it stands, for a test that sets a umask
// or gives no passphrase. The file "pw" lies beside the tested files, so expected listings of the
// folder have to count it.
class ManyFiles : public ::testing::Test {
 protected:
  void SetUp() override { writeFile(dir.at("pw"), "pw\n"); }

  // Runs `script` in the folder, `k` being kaltor.
  ProcessResult sh(const std::string& script) { return testsupport::runShell(script, dir.path); }

  // kaltor with `args` and the passphrase "pw" on descriptor 3.
  ProcessResult k(const std::string& args, const std::string& pw = "pw") {
    // Written anew on each call, so a call with another passphrase, such as "other", cannot leave
    // it behind for a later one that relies on the default.
    writeFile(dir.at("pw"), pw + "\n");
    // `args` is pasted in unquoted: the shell splits it into words and obeys redirections in it,
    // so "--test - <cut.kal" gives the tool that file as standard input beside descriptor 3.
    return sh("k --passphrase-fd 3 " + args + " 3<pw");
  }

  testsupport::ScratchDir dir;
};

// The second round starts from what the first one deciphered, not from fresh files, so it relies
// on names, bytes and modes having come back exactly.
TEST_F(ManyFiles, SuffixBothWaysCarriesEachInputsModeAndSaysNothing) {
  struct File {
    const char* name;
    std::size_t size;
    mode_t mode;
  };
  const std::vector<File> files = {
      // On a disk the last goes through the run of one file, then waits in the batch.
      {"a", 0, 0644},
      {"b", 1, 0600},
      {"c.txt", 5000, 0640},
      {"d", 300000, 0755},
      {"e", 3 << 20, 0604}};
  for (const File& f : files) {
    // The size doubles as the seed, so the expected bytes can be made again after the round trip
    // instead of being kept.
    writeFile(dir.at(f.name), testsupport::randomString(f.size, static_cast<int>(f.size)), f.mode);
  }
  for (const char* sep : {" ", "="}) {
    SCOPED_TRACE(sep);
    const ProcessResult enc = k(std::string("--encipher --suffix") + sep + ".kal a b c.txt d e");
    ASSERT_EQ(enc.exitStatus, 0) << enc.stdErr;
    EXPECT_EQ(enc.stdOut + enc.stdErr, "");
    for (const File& f : files) {
      SCOPED_TRACE(f.name);
      const std::string out = dir.at(std::string(f.name) + ".kal");
      // A header of 16 bytes, then the data rounded up to blocks of 16: 0 bytes give 16, 1 gives
      // 32, 5000 give 16 + 5008 = 5024, and 300000, already a multiple of 16, give 300016.
      EXPECT_EQ(readFile(out).size(), 16 + (f.size + 15) / 16 * 16);
      EXPECT_EQ(permissionBits(out), f.mode);
    }
    // Moving the inputs away frees their names, which deciphering without --force would refuse as
    // existing outputs. They all land on "old", each rename replacing the file before it.
    for (const File& f : files) ASSERT_EQ(rename(dir.at(f.name).c_str(), dir.at("old").c_str()), 0);
    // A umask that would narrow the outputs' modes: the inputs' bits win.
    const ProcessResult dec = sh(std::string("umask 077; k --passphrase-fd 3 --decipher --suffix") +
                                 sep + ".kal a.kal b.kal c.txt.kal d.kal e.kal 3<pw");
    ASSERT_EQ(dec.exitStatus, 0) << dec.stdErr;
    EXPECT_EQ(dec.stdOut + dec.stdErr, "");
    for (const File& f : files) {
      SCOPED_TRACE(f.name);
      EXPECT_EQ(readFile(dir.at(f.name)),
                testsupport::randomString(f.size, static_cast<int>(f.size)));
      EXPECT_EQ(permissionBits(dir.at(f.name)), f.mode);
      // The next round enciphers to this name again without --force, and would be refused if it
      // were still taken.
      ASSERT_EQ(unlink(dir.at(std::string(f.name) + ".kal").c_str()), 0);
    }
  }
}

// Each case pairs a name that is refused with one that can be handled: the message and status 1
// tell of the first, and the file in `made` shows that the run still did the second.
TEST_F(ManyFiles, NamesTheSuffixRulesSkipAreSaidAndTheRestRun) {
  struct Case {
    const char* args;
    const char* said;
    int status;
    Names made;
  };
  const std::vector<Case> cases = {
      {"--encipher --suffix .kal x.kal p",
       "kaltor: x.kal: already has the suffix '.kal'; skipped\n",
       1,
       {"p.kal"}},
      {"--encipher --suffix .kal p sub/y.kal",
       "kaltor: sub/y.kal: already has the suffix '.kal'; skipped\n",
       1,
       {"p.kal"}},
      {"--decipher --suffix .kal p x.kal",
       "kaltor: p: does not end in '.kal'; skipped\n",
       1,
       {"x"}},
      {"--decipher --suffix .kal .kal x.kal",
       "kaltor: .kal: the suffix alone leaves no name; skipped\n",
       1,
       {"x"}},
      {"--decipher --suffix .kal sub/.kal x.kal",
       "kaltor: sub/.kal: the suffix alone leaves no name; skipped\n",
       1,
       {"x"}},
      {"--encipher --suffix .kal missing p other",
       "kaltor: missing: cannot open: No such file or directory\n"
       "kaltor: other: cannot open: No such file or directory\n",
       1,
       {"p.kal"}},
      {"--encipher --suffix .kal sub p",
       "kaltor: sub: is a folder; give --recursive to take its files\n",
       1,
       {"p.kal"}},
      {"--encipher --suffix .kal /dev/null p",
       "kaltor: /dev/null: not a regular file\n",
       1,
       {"p.kal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    writeFile(dir.at("p"), "plain");
    // x.kal has to be a real ciphertext, as three cases decipher it to "x". Enciphering p under
    // another suffix and renaming the result leaves p in place and p.kal free.
    ASSERT_EQ(k(std::string("--encipher --suffix .tmp p")).exitStatus, 0);
    ASSERT_EQ(rename(dir.at("p.tmp").c_str(), dir.at("x.kal").c_str()), 0);
    // The result goes unchecked because from the second case on the folder exists and the call
    // fails with EEXIST.
    mkdir(dir.at("sub").c_str(), 0755);
    writeFile(dir.at(".kal"), "");
    writeFile(dir.at("sub/.kal"), "");
    writeFile(dir.at("sub/y.kal"), "");
    const ProcessResult r = k(c.args);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.stdErr, c.said);
    EXPECT_EQ(r.stdOut, "");
    for (const std::string& m : c.made) {
      EXPECT_TRUE(exists(dir.at(m))) << m;
      unlink(dir.at(m).c_str());
    }
    // With the made files unlinked, the folder must be back to its starting names, so an extra
    // output or a leftover temporary file would show here.
    EXPECT_EQ(entries(dir.path), (Names{".kal", "p", "pw", "sub", "x.kal"}));
    EXPECT_EQ(entries(dir.at("sub")), (Names{".kal", "y.kal"}));
  }
}

// Under --force the old output's name is replaced by a rename, never written
// through: another name of the old file keeps its bytes, as with gzip -f, and
// the new output has its input's identity.
TEST_F(ManyFiles, AnExistingOutputIsKeptWithoutForceAndReplacedByANewFileWithIt) {
  struct Case {
    const char* force;
    int status;
    const char* said;
    bool replaced;
  };
  for (const Case& c :
       {Case{"", 1, "kaltor: a.kal: already exists; give --force to replace it\n", false},
        Case{"--force", 0, "", true}}) {
    SCOPED_TRACE(c.force);
    writeFile(dir.at("a"), "new plaintext", 0640);
    writeFile(dir.at("b"), "b");
    writeFile(dir.at("a.kal"), "old bytes", 0604);
    ASSERT_EQ(link(dir.at("a.kal").c_str(), dir.at("other-name").c_str()), 0);
    // "other-name" keeps the old inode in use, so its number cannot be given to a new a.kal: equal
    // numbers do mean the same file.
    const ino_t inode = inodeOf(dir.at("a.kal"));
    const ProcessResult r = k(std::string("--encipher --suffix .kal ") + c.force + " a b");
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.stdErr, c.said);
    EXPECT_TRUE(exists(dir.at("b.kal")));
    EXPECT_EQ(inodeOf(dir.at("a.kal")) == inode, !c.replaced);
    EXPECT_EQ(permissionBits(dir.at("a.kal")), c.replaced ? 0640u : 0604u);
    EXPECT_EQ(readFile(dir.at("other-name")), "old bytes");
    // The 13 bytes of "new plaintext" fill one block after the header, 16 + 16 = 32; "old bytes"
    // is 9 long.
    EXPECT_EQ(readFile(dir.at("a.kal")).size(), c.replaced ? 32u : 9u);
    for (const char* n : {"a.kal", "b.kal", "other-name"}) unlink(dir.at(n).c_str());
  }
}

TEST_F(ManyFiles, RecursiveWalksInByteOrderAndLeavesLinksInsideTheTree) {
  // t/B, t/a/..., t/c: byte order puts "B" before "a".
  for (const char* d : {"t", "t/a", "t/a/deep", "elsewhere"}) mkdir(dir.at(d).c_str(), 0755);
  for (const char* f : {"t/B", "t/a/one", "t/a/deep/two", "t/c", "elsewhere/far", "named-target"}) {
    writeFile(dir.at(f), std::string("content of ") + f);
  }
  // The enciphering walk passes over a file that already has the suffix without a message or a
  // change of status, unlike such a name given on the command line. On the way back this one is
  // taken as a ciphertext and found too short.
  writeFile(dir.at("t/done.kal"), "");
  // A link's target is resolved from the link's own folder, so "../elsewhere" leads from t to the
  // folder beside it.
  ASSERT_EQ(symlink("../elsewhere", dir.at("t/folder-link").c_str()), 0);
  ASSERT_EQ(symlink("c", dir.at("t/file-link").c_str()), 0);
  ASSERT_EQ(symlink("named-target", dir.at("named-link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.at("t/a/fifo").c_str(), 0644), 0);
  const ProcessResult r = k("--encipher --suffix .kal --recursive t named-link");
  // A fifo met in the walk is reported but leaves the status at 0, whereas /dev/null named on the
  // command line makes it 1.
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.stdErr, "kaltor: t/a/fifo: not a regular file; skipped\n");
  EXPECT_EQ(entries(dir.at("t")),
            (Names{"B", "B.kal", "a", "c", "c.kal", "done.kal", "file-link", "folder-link"}));
  EXPECT_EQ(entries(dir.at("t/a")), (Names{"deep", "fifo", "one", "one.kal"}));
  EXPECT_EQ(entries(dir.at("t/a/deep")), (Names{"two", "two.kal"}));
  EXPECT_EQ(entries(dir.at("elsewhere")), (Names{"far"}));
  // The link named on the command line is followed: its output beside it.
  EXPECT_TRUE(exists(dir.at("named-link.kal")));

  // Back: the ciphertexts found, nothing else; the order of the messages is
  // the walk's.
  for (const char* f : {"t/B", "t/a/one", "t/a/deep/two", "t/c"}) unlink(dir.at(f).c_str());
  writeFile(dir.at("t/a/cut.kal"), "short");
  // Exactly as long as the header, so it passes the length check that stops the 5 bytes of cut.kal
  // and fails on its contents instead.
  writeFile(dir.at("t/Z.kal"), std::string(16, 'z'));
  const ProcessResult back = k("--decipher --suffix .kal --recursive t");
  EXPECT_EQ(back.exitStatus, 1);
  // "Z" sorts before "a", and the folder t/a is walked in its own place, before t/done.kal. The
  // fifo is reported although its name lacks the suffix; the two links are passed over in silence.
  EXPECT_EQ(back.stdErr,
            "kaltor: t/Z.kal: wrong passphrase or not an enciphered file\n"
            "kaltor: t/a/cut.kal: too short to be an enciphered file\n"
            "kaltor: t/a/fifo: not a regular file; skipped\n"
            "kaltor: t/done.kal: too short to be an enciphered file\n");
  for (const char* f : {"t/B", "t/a/one", "t/a/deep/two", "t/c"}) {
    EXPECT_EQ(readFile(dir.at(f)), std::string("content of ") + f);
  }
  EXPECT_FALSE(exists(dir.at("t/Z")));
  EXPECT_FALSE(exists(dir.at("t/a/cut")));
}

TEST_F(ManyFiles, RemoveTakesOnlyInputsWhoseOutputIsInPlace) {
  writeFile(dir.at("good"), "plain");
  ASSERT_EQ(k("--encipher --suffix .kal good").exitStatus, 0);
  ASSERT_EQ(rename(dir.at("good.kal").c_str(), dir.at("1.kal").c_str()), 0);
  ASSERT_EQ(unlink(dir.at("good").c_str()), 0);
  writeFile(dir.at("2.kal"), "cut");  // fails in the middle
  // 1.kal and 3.kal are now two names of one file, so removing either would leave the ciphertext
  // under the other. 4.kal and 5.kal are written as separate files with one name each.
  ASSERT_EQ(link(dir.at("1.kal").c_str(), dir.at("3.kal").c_str()), 0);
  writeFile(dir.at("4.kal"), readFile(dir.at("1.kal")));
  writeFile(dir.at("4"), "in the way");  // its output exists
  writeFile(dir.at("5.kal"), readFile(dir.at("1.kal")));
  const ProcessResult r = k("--decipher --suffix .kal --rm 1.kal 2.kal 3.kal 4.kal 5.kal");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdErr,
            "kaltor: 1.kal: has other names, which --rm would leave; give --force to remove this "
            "one\n"
            "kaltor: 2.kal: too short to be an enciphered file\n"
            "kaltor: 3.kal: has other names, which --rm would leave; give --force to remove this "
            "one\n"
            "kaltor: 4: already exists; give --force to replace it\n");
  // Of the inputs, 5.kal alone is gone, with 5 in its place. There is no 1 or 3 either: the check
  // for other names stops the whole file, not just its removal.
  EXPECT_EQ(entries(dir.path), (Names{"1.kal", "2.kal", "3.kal", "4", "4.kal", "5", "pw"}));
  EXPECT_EQ(readFile(dir.at("5")), "plain");
  EXPECT_EQ(readFile(dir.at("4")), "in the way");

  // With --force the one name given goes; the other keeps the bytes.
  const ProcessResult forced = k("--decipher --suffix .kal --rm --force 1.kal");
  EXPECT_EQ(forced.exitStatus, 0) << forced.stdErr;
  EXPECT_FALSE(exists(dir.at("1.kal")));
  EXPECT_TRUE(exists(dir.at("3.kal")));
  EXPECT_EQ(readFile(dir.at("1")), "plain");
}

TEST_F(ManyFiles, TestNamesEachFileThatFailsAndWritesNothing) {
  // 1000 bytes round up to 1008, and with the header make 1024, the total that the messages about
  // cut.kal give.
  writeFile(dir.at("p"), testsupport::randomString(1000, 7));
  ASSERT_EQ(k("--encipher --suffix .kal p").exitStatus, 0);
  const std::string good = readFile(dir.at("p.kal"));
  writeFile(dir.at("good.kal"), good);
  // 500 bytes still hold the whole header, so the file is recognised and its missing part can be
  // counted; the 15 bytes of short.kal are one too few for a header.
  writeFile(dir.at("cut.kal"), good.substr(0, 500));
  writeFile(dir.at("short.kal"), good.substr(0, 15));
  writeFile(dir.at("foreign"), std::string(4096, 'f'));
  // Bytes past the expected end are no failure: this file is to pass with status 0 and no message.
  writeFile(dir.at("longer.kal"), good + "tail");
  struct Case {
    const char* args;
    const char* pw;
    int status;
    const char* said;
  };
  // "missing" is named last but reported first: a file that cannot be opened is expected ahead of
  // failures found in contents, which keep the order of the line. A --quiet after --verbose takes
  // the OK line away.
  const std::vector<Case> cases = {
      {"--test good.kal longer.kal", "pw", 0, ""},
      {"--test --verbose good.kal", "pw", 0, "kaltor: good.kal: OK\n"},
      {"--decipher --test --verbose --quiet good.kal", "pw", 0, ""},
      {"--test good.kal cut.kal short.kal foreign missing", "pw", 1,
       "kaltor: missing: cannot open: No such file or directory\n"
       "kaltor: cut.kal: cut short (500 of 1024 bytes)\n"
       "kaltor: short.kal: too short to be an enciphered file\n"
       "kaltor: foreign: wrong passphrase or not an enciphered file\n"},
      {"--test --verbose good.kal", "other", 1,
       "kaltor: good.kal: wrong passphrase or not an enciphered file\n"},
      {"--test - <cut.kal", "pw", 1, "kaltor: standard input: cut short (500 of 1024 bytes)\n"},
      {"--test --verbose - <good.kal", "pw", 0, "kaltor: standard input: OK\n"},
  };
  const Names before = entries(dir.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProcessResult r = k(c.args, c.pw);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.stdErr, c.said);
    EXPECT_EQ(r.stdOut, "");
    EXPECT_EQ(entries(dir.path), before);
  }
}

TEST_F(ManyFiles, MistakesOnTheLineAreTheLongFormsWithStatusTwo) {
  writeFile(dir.at("a"), "a");
  struct Case {
    const char* args;
    const char* said;
  };
  // Where a line holds two mistakes, the table fixes which one is told: "--test --rm a" also lacks
  // --suffix, but the conflict is what is reported.
  const std::vector<Case> cases = {
      {"--encipher --suffix= a", "kaltor: the suffix may not be empty\n"},
      {"--encipher --suffix \"\" a", "kaltor: the suffix may not be empty\n"},
      {"--encipher a --suffix", "kaltor: option '--suffix' requires an argument\n"},
      {"--encipher --suffix .kal", "kaltor: missing file operand\n"},
      {"--encipher --suffix .kal a -", "kaltor: '-' names no file to add a suffix to\n"},
      {"--encipher --recursive a b",
       "kaltor: option '--recursive' needs --suffix=SUF, such as --suffix=.kal\n"},
      {"--encipher --rm a b", "kaltor: option '--rm' needs --suffix=SUF, such as --suffix=.kal\n"},
      {"--test --rm --recursive a", "kaltor: conflicting options '--test' and '--rm'\n"},
      {"--test --encipher a", "kaltor: conflicting options '--test' and '--encipher'\n"},
      {"--test --rm a", "kaltor: conflicting options '--test' and '--rm'\n"},
      {"--test --suffix .kal --encipher a",
       "kaltor: conflicting options '--test' and '--encipher'\n"},
      {"--test - a", "kaltor: '-' must be the only file with --test\n"},
      {"--suffix .kal a", "kaltor: missing --encipher or --decipher\n"},
      {"--rm --suffix .kal a", "kaltor: missing --encipher or --decipher\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // No passphrase is given, so the mistake has to be found without one. Status 2 sets it apart
    // from the 1 of a file that failed.
    const ProcessResult r = sh(std::string("k ") + c.args);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.stdErr, std::string(c.said) + "Try 'kaltor --help' for more information.\n");
    EXPECT_EQ(r.stdOut, "");
    EXPECT_EQ(entries(dir.path), (Names{"a", "pw"}));
  }
}

// "f", `i` and `suffix`; built by appending, where g++ 12 warns falsely about
// "f" + std::to_string(i).
std::string numbered(std::size_t i, const char* suffix = "") {
  std::string name = "f";
  name += std::to_string(i);
  name += suffix;
  return name;
}

// On tmpfs each size takes another way: side by side, alone through the plain
// run, alone through the mapped run; every output waits in the batch.
TEST(ManyFilesInMemory, EverySizeMakesItsWayBackWhole) {
  if (!testsupport::canMakeScratchIn("/dev/shm")) {
    KALTOR_SKIP(testsupport::Lack::kFileSystem) << "no /dev/shm this user may write here";
  }
  // The folder must lie on /dev/shm, so this test makes its own instead of using the ManyFiles
  // fixture.
  testsupport::ScratchDir dir("/dev/shm");
  writeFile(dir.at("pw"), "pw\n");
  // The ends of the data differ too: 0 and 9 MiB are whole blocks, while 1000, 1 MiB + 1 and 4 MiB
  // + 17 leave 8, 1 and 1 bytes in the last block.
  const std::vector<std::size_t> sizes = {0, 1000, (1u << 20) + 1, (4u << 20) + 17, 9u << 20};
  std::string names;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // A seed for each file gives them different contents, so outputs swapped between names would
    // be noticed.
    writeFile(dir.at(numbered(i)), testsupport::randomString(sizes[i], static_cast<int>(40 + i)),
              0600);
    names += ' ';
    names += numbered(i);
  }
  // --rm clears the plain names once their outputs are in place, which lets the deciphering below
  // write them again without --force. `names` begins with a space, so it can follow the 3
  // directly.
  const ProcessResult enc = testsupport::runShell(
      "k --encipher --suffix .kal --rm --passphrase-fd 3" + names + " 3<pw", dir.path);
  ASSERT_EQ(enc.exitStatus, 0) << enc.stdErr;
  std::string encNames;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_FALSE(exists(dir.at(numbered(i))));
    encNames += ' ';
    encNames += numbered(i, ".kal");
  }
  const ProcessResult dec = testsupport::runShell(
      "k --decipher --suffix .kal --passphrase-fd 3" + encNames + " 3<pw", dir.path);
  ASSERT_EQ(dec.exitStatus, 0) << dec.stdErr;
  EXPECT_EQ(dec.stdErr, "");
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(readFile(dir.at(numbered(i))),
              testsupport::randomString(sizes[i], static_cast<int>(40 + i)));
    EXPECT_EQ(permissionBits(dir.at(numbered(i))), 0600u);
  }
}

}  // namespace

namespace {

// The input's times, as gzip keeps them: both ways, with or without --rm and
// under --force, to the nanosecond where the file system keeps them.
TEST(ManyFilesTimes, ARoundTripKeepsTheInputsTimes) {
  for (const char* extra : {"", " --rm", " --force"}) {
    SCOPED_TRACE(extra);
    testsupport::ScratchDir dir;
    writeFile(dir.at("pw"), "pw\n");
    writeFile(dir.at("a"), "dated content");
    // utimensat takes the access time first, then the modification time. The two share their
    // seconds and differ in nanoseconds, so a swapped pair would fail the check of the
    // modification time.
    const struct timespec times[2] = {{1577923200, 123456789}, {1577923200, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.at("a").c_str(), times, 0), 0);
    // This old output carries the current time, so the test would fail if its times outlived the
    // replacement.
    if (std::string(extra) == " --force") writeFile(dir.at("a.kal"), "old");
    const ProcessResult enc = testsupport::runShell(
        std::string("k --encipher --suffix=.kal --passphrase-file pw") + extra + " a", dir.path);
    ASSERT_EQ(enc.exitStatus, 0) << enc.stdErr;
    // Frees the name for deciphering. With --rm it is already gone, so a failure here is expected
    // and ignored.
    unlink(dir.at("a").c_str());
    const ProcessResult dec = testsupport::runShell(
        std::string("k --decipher --suffix=.kal --passphrase-file pw") + extra + " a.kal",
        dir.path);
    ASSERT_EQ(dec.exitStatus, 0) << dec.stdErr;
    for (const char* n : {"a"}) {
      struct stat st;
      // Taken before the contents are read below, as reading a file may move its access time.
      ASSERT_EQ(stat(dir.at(n).c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, 1577923200);
      EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
      EXPECT_EQ(st.st_atim.tv_sec, 1577923200);
    }
    EXPECT_EQ(readFile(dir.at("a")), "dated content");
  }
}

}  // namespace
