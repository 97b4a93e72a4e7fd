// SPDX-License-Identifier: MIT
// Output handling end to end, one table: who runs kaltor on what, and for every
// case the exit status, the message and its stream, the output's bytes, owner,
// group, mode and ACL afterwards, and that its directory holds no other new name.
// The hostile second user is `nobody`.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"
#include "tests/tool/output/acl_bytes.h"

namespace {

using testsupport::entries;
using testsupport::exists;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::runKaltor;
using testsupport::ScratchDir;
using testsupport::writeFile;
using Names = std::vector<std::string>;

const char kOld[] = "old content, longer than some results, which must survive whole\n";

enum class Who { root, nobody, nobodyInDaemon };

// What the output name holds afterwards.
enum class Holds { old, plain, enciphered, encFile, oldThenPlain, empty, nothing };

// The attributes of the output afterwards: those it had (kept), or those of a
// file the runner made.
enum class Attributes { kept, new0644 };

const gid_t kDaemonGroup = 1;  // a group nobody is not in unless given it

// The files of one case: the scratch folder holds the inputs (made by root,
// world-readable) and the folder "o" that holds the output.
struct Scene {
  ScratchDir dir;
  std::string plain;                // the plaintext, in "plain"; "enc" holds its encipherment
  std::string outArg;               // the output as given on the command line
  std::string outPath;              // the file the output name leads to
  std::string outDir;               // the folder whose names are checked
  std::vector<std::string> mounts;  // undone at the end
  ~Scene() {
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  }
  std::string at(const std::string& name) const { return dir.at(name); }
};

struct OutputCase {
  const char* name;
  Who who;
  // Makes the output's folder and files; returns why the case cannot run here,
  // or "" to go on.
  std::string (*setUp)(Scene&);
  const char* args;  // split at spaces; "OUT" stands for scene.outArg
  int status;
  const char* stdOut;  // "OUT" stands for the output argument
  const char* stdErr;
  Holds holds;
  Attributes attributes;
  bool sameInode;                 // an existing output is written in place, not replaced
  const char* appendStdout = "";  // standard output appended to this file in the scratch folder
  bool stderrToStdout = false;    // standard error that same file too (2>&1)
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

uid_t nobodyUid() { return getpwnam("nobody")->pw_uid; }
gid_t nobodyGid() { return getpwnam("nobody")->pw_gid; }

// The output folder "o" with `mode`, owned by `uid`.
void makeOutDir(Scene& s, mode_t mode, uid_t uid = 0) {
  s.outDir = s.at("o");
  ASSERT_EQ(mkdir(s.outDir.c_str(), 0700), 0);
  ASSERT_EQ(chown(s.outDir.c_str(), uid, 0), 0);
  ASSERT_EQ(chmod(s.outDir.c_str(), mode), 0);
  s.outArg = "o/out";
  s.outPath = s.at("o/out");
}

// An existing output o/out holding kOld, with owner, group and mode.
void makeOldOutput(Scene& s, uid_t uid, gid_t gid, mode_t mode) {
  writeFile(s.outPath, kOld, mode);
  ASSERT_EQ(chown(s.outPath.c_str(), uid, gid), 0);
  ASSERT_EQ(chmod(s.outPath.c_str(), mode), 0);
}

// The usual place: a folder anyone may write, and an old output of nobody's.
std::string openFolderWithOldOutput(Scene& s, mode_t mode) {
  makeOutDir(s, 0777);
  makeOldOutput(s, nobodyUid(), nobodyGid(), mode);
  return "";
}

// A file writable by anyone in a folder only root may write: nobody cannot make
// a temporary file beside it, so the output is written in place.
std::string inPlace(Scene& s) {
  makeOutDir(s, 0755);
  makeOldOutput(s, 0, 0, 0666);
  return "";
}

std::string setAcl(const std::string& path, const char* name, const std::string& bytes) {
  if (setxattr(path.c_str(), name, bytes.data(), bytes.size(), 0) != 0) {
    return std::string("no POSIX ACLs here: ") + std::strerror(errno);
  }
  return "";
}

std::string aclOf(const std::string& path) {
  char buf[4096];
  const ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", buf, sizeof buf);
  return n < 0 ? std::string("none")
               : testsupport::toHex(reinterpret_cast<std::uint8_t*>(buf),
                                    static_cast<std::size_t>(n));
}

// A folder of directories whose full path, with the output name, is `length` long.
std::string nearPathMax(Scene& s, std::size_t length) {
  makeOutDir(s, 0755);
  std::string path = s.outDir;
  const std::string part(200, 'd');
  while (path.size() + 1 + part.size() + 1 + 20 < length) {
    path += "/" + part;
    if (mkdir(path.c_str(), 0755) != 0) return "cannot make " + path;
  }
  s.outDir = path;
  s.outArg = path + "/" + std::string(length - path.size() - 1, 'n');
  s.outPath = s.outArg;
  return "";
}

class OutputCases : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputCases, StatusMessageBytesAttributesAndNames) {
  const OutputCase& c = GetParam();
  if (!testsupport::canRunAsNobody())
    KALTOR_SKIP(testsupport::nobodyLack()) << "needs root and the user nobody";
  Scene s;
  s.plain = testsupport::randomString(1000, 77);
  writeFile(s.at("plain"), s.plain, 0644);
  writeFile(s.at("short"), "fifteen bytes!!", 0644);
  writeFile(s.at("empty"), "", 0644);
  ASSERT_EQ(mkdir(s.at("sub").c_str(), 0755), 0);
  for (const char* made : {"enc", "empty.kal"}) {
    const std::string from = std::string(made) == "enc" ? "plain" : "empty";
    ASSERT_EQ(runKaltor({"-e", "pw", s.at(from), s.at(made)}).exitStatus, 0);
    ASSERT_EQ(chmod(s.at(made).c_str(), 0644), 0);
  }
  const std::string enc = readFile(s.at("enc"));
  const std::string reason = c.setUp(s);
  if (!reason.empty()) KALTOR_SKIP(testsupport::Lack::kFileSystem) << reason;
  if (HasFatalFailure()) return;

  struct stat before {};
  const bool existed = stat(s.outPath.c_str(), &before) == 0;
  const std::string aclBefore = existed ? aclOf(s.outPath) : "none";
  const Names namesBefore = s.outDir.empty() ? Names{} : entries(s.outDir);

  std::vector<std::string> args;
  std::istringstream words(c.args);
  for (std::string a; words >> a;) args.push_back(a == "OUT" ? s.outArg : a);
  ProcessOptions options;
  options.cwd = s.dir.path;
  options.umask = 022;
  options.asNobody = c.who != Who::root;
  if (c.who == Who::nobodyInDaemon) options.groups = {kDaemonGroup};
  if (*c.appendStdout != '\0') options.appendStdout = s.at(c.appendStdout);
  options.stderrToStdout = c.stderrToStdout;
  const ProcessResult r = runKaltor(args, options);

  std::string expectedOut = c.stdOut;
  if (expectedOut.find("OUT") != std::string::npos) {
    expectedOut.replace(expectedOut.find("OUT"), 3, s.outArg);
  }
  if (expectedOut == "PLAIN") expectedOut = s.plain;
  EXPECT_EQ(r.exitStatus, c.status) << r.stdOut << r.stdErr;
  EXPECT_EQ(r.stdOut, expectedOut);
  EXPECT_EQ(r.stdErr, c.stdErr);

  if (c.holds == Holds::nothing) {
    EXPECT_FALSE(exists(s.outPath));
  } else {
    const std::string bytes = readFile(s.outPath);
    switch (c.holds) {
      case Holds::old:
        EXPECT_EQ(bytes, kOld);
        break;
      case Holds::plain:
        EXPECT_EQ(bytes, s.plain);
        break;
      case Holds::encFile:
        EXPECT_EQ(bytes, enc);
        break;
      case Holds::oldThenPlain:
        EXPECT_EQ(bytes, kOld + s.plain);
        break;
      case Holds::enciphered:
        ASSERT_EQ(bytes.size(), enc.size());
        EXPECT_EQ(bytes.substr(16),
                  enc.substr(16));  // the data blocks depend on the plaintext only
        break;
      default:
        EXPECT_EQ(bytes, "");
    }
    struct stat after {};
    ASSERT_EQ(stat(s.outPath.c_str(), &after), 0);
    if (c.attributes == Attributes::kept) {
      ASSERT_TRUE(existed);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
      EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
      EXPECT_EQ(aclOf(s.outPath), aclBefore);
      EXPECT_EQ(after.st_ino == before.st_ino, c.sameInode);
    } else {
      EXPECT_EQ(after.st_uid, c.who == Who::root ? 0 : nobodyUid());
      EXPECT_EQ(after.st_mode & 07777, 0644U);
      EXPECT_EQ(aclOf(s.outPath), "none");
    }
  }
  if (!s.outDir.empty()) {
    Names expected = namesBefore;
    const std::string base = s.outPath.substr(s.outPath.rfind('/') + 1);
    if (!existed && c.holds != Holds::nothing && s.outPath.rfind(s.outDir + "/", 0) == 0) {
      expected.push_back(base);
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(entries(s.outDir), expected);
  }
  EXPECT_EQ(readFile(s.at("plain")), s.plain) << "the input must stay as it was";
}

// The set-ups of the table, each making the output's folder and files.
std::string openFolder(Scene& s) {
  makeOutDir(s, 0777);
  return "";
}
std::string closedFolder(Scene& s) {
  makeOutDir(s, 0755);
  return "";
}
std::string oldOutput0640(Scene& s) { return openFolderWithOldOutput(s, 0640); }
std::string oldOutputSetGid(Scene& s) { return openFolderWithOldOutput(s, 02750); }
std::string oldOutputInDaemonGroup(Scene& s) {
  makeOutDir(s, 0777);
  makeOldOutput(s, nobodyUid(), kDaemonGroup, 0640);
  return "";
}
std::string rootsOpenFile(Scene& s) {
  makeOutDir(s, 0777);
  makeOldOutput(s, 0, 0, 0666);
  return "";
}
std::string rootsClosedFile(Scene& s) {
  makeOutDir(s, 0777);
  makeOldOutput(s, 0, 0, 0644);
  return "";
}
std::string oldOutputWithAcl(Scene& s) {
  openFolderWithOldOutput(s, 0600);
  return setAcl(s.outPath, "system.posix_acl_access", acltest::userAcl(4242, 4));
}
std::string folderWithDefaultAcl(Scene& s) {
  openFolderWithOldOutput(s, 0600);
  return setAcl(s.outDir, "system.posix_acl_default", acltest::userAcl(4242, 7));
}
std::string inPlaceInput(Scene& s) {
  inPlace(s);
  writeFile(s.outPath, readFile(s.at("enc")), 0666);
  return "";
}
std::string bindMounted(Scene& s) {
  openFolderWithOldOutput(s, 0644);
  writeFile(s.at("bound"), kOld, 0644);
  if (mount(s.at("bound").c_str(), s.outPath.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return std::string("cannot bind-mount here: ") + std::strerror(errno);
  }
  s.mounts.push_back(s.outPath);
  return "";
}
// Standard output appended to o/log, which holds kOld.
std::string appendedLog(Scene& s) {
  makeOutDir(s, 0755);
  s.outPath = s.at("o/log");
  writeFile(s.outPath, kOld, 0644);
  return "";
}
// o/f, which holds kOld, is the input and standard output.
std::string inputAsStdout(Scene& s) {
  makeOutDir(s, 0755);
  s.outPath = s.at("o/f");
  writeFile(s.outPath, kOld, 0644);
  return "";
}
std::string emptyName(Scene& s) {
  makeOutDir(s, 0755);
  s.outArg = "";
  return "";
}
// The output name is a folder, or lies in a folder that is not there.
std::string folderAsOutput(Scene& s) {
  makeOutDir(s, 0755);
  EXPECT_EQ(mkdir(s.at("o/sub").c_str(), 0755), 0);
  s.outArg = "o/sub";
  return "";
}
std::string missingFolder(Scene& s) {
  makeOutDir(s, 0755);
  s.outArg = "o/nodir/out";
  s.outPath = s.at("o/nodir/out");
  return "";
}
std::string oldOutput0600(Scene& s) {
  makeOutDir(s, 0755);
  makeOldOutput(s, 0, 0, 0600);
  return "";
}
std::string longPath(Scene& s) { return nearPathMax(s, PATH_MAX - 2); }
std::string longPathOld(Scene& s) {
  std::string reason = nearPathMax(s, PATH_MAX - 2);
  if (reason.empty()) writeFile(s.outPath, kOld, 0640);
  return reason;
}

const char kWrongKey[] = "** ERROR, wrong key or not an enciphered file\n";
const char kReadError[] = "** ERROR reading input\n";
const char kRefusedOut[] = "** ERROR, cannot open output file 'OUT'\n";
const char kIsOutput[] = "** ERROR, file 'o/f' is also the output **\n";
constexpr Who R = Who::root;
constexpr Who N = Who::nobody;
constexpr Attributes kKept = Attributes::kept;

const std::vector<OutputCase> kCases = {
    // A temporary file beside the output, renamed over it; the old one's owner,
    // group, mode and ACL carried over.
    {"replacedKeepingOwnerGroupMode", R, oldOutput0640, "-d pw enc OUT", 0, "", "", Holds::plain,
     kKept, false},
    // A write without CAP_FSETID clears the set-id bits: the mode is given after it.
    {"setGidModeKeptByItsOwner", N, oldOutputSetGid, "-d pw enc OUT", 0, "", "", Holds::plain,
     kKept, false},
    {"newNameGetsUmaskedMode", N, openFolder, "-d pw enc OUT", 0, "", "", Holds::plain,
     Attributes::new0644, false},
    {"replacedKeepingSupplementaryGroup", Who::nobodyInDaemon, oldOutputInDaemonGroup,
     "-e pw plain OUT", 0, "", "", Holds::enciphered, kKept, false},
    {"groupNotHeldWrittenInPlace", N, oldOutputInDaemonGroup, "-d pw enc OUT", 0, "", "",
     Holds::plain, kKept, true},
    {"otherUsersFileWrittenInPlace", N, rootsOpenFile, "-d pw enc OUT", 0, "", "", Holds::plain,
     kKept, true},
    {"aclCarriedOver", R, oldOutputWithAcl, "-d pw enc OUT", 0, "", "", Holds::plain, kKept, false},
    {"inheritedDefaultAclRemoved", R, folderWithDefaultAcl, "-d pw enc OUT", 0, "", "",
     Holds::plain, kKept, false},

    // Written in place: nothing is emptied before the first write.
    {"inPlaceWrongKeyKeepsOld", N, inPlace, "-d wrong enc OUT", 1, kWrongKey, "", Holds::old, kKept,
     true},
    {"inPlaceShortInputKeepsOld", N, inPlace, "-d pw short OUT", 1, kReadError, "", Holds::old,
     kKept, true},
    {"inPlaceMissingInputKeepsOld", N, inPlace, "-d pw missing OUT", 1, kReadError, "", Holds::old,
     kKept, true},
    {"inPlaceDirectoryInputKeepsOld", N, inPlace, "-e pw sub OUT", 1,
     "** ERROR, file 'sub' is not a regular file **\n", "", Holds::old, kKept, true},
    {"inPlaceResultCutToItsLength", N, inPlace, "-d pw enc OUT", 0, "", "", Holds::plain, kKept,
     true},
    {"inPlaceEmptyResultLeavesEmptyFile", N, inPlace, "-d pw empty.kal OUT", 0, "", "",
     Holds::empty, kKept, true},
    {"inPlaceSameFileAsInputRefused", N, inPlaceInput, "-d pw o/out OUT", 1, kRefusedOut, "",
     Holds::encFile, kKept, true},

    // A file mounted over another cannot be renamed over: written in place.
    {"bindMountedWrittenInPlace", R, bindMounted, "-d pw enc OUT", 0, "", "", Holds::plain, kKept,
     true},

    // Names of inherited descriptors: written through them, as standard output is.
    {"devStdoutIsStandardOutput", R, closedFolder, "-d pw enc /dev/stdout", 0, "PLAIN", "",
     Holds::nothing, kKept, false},
    {"procSelfFdIsStandardOutput", N, closedFolder, "-d pw enc /proc/self/fd/1", 0, "PLAIN", "",
     Holds::nothing, kKept, false},
    {"devStdoutAppendedKeepsEarlierLines", R, appendedLog, "-d pw enc /dev/fd/1", 0, "", "",
     Holds::oldThenPlain, kKept, true, "o/log"},
    {"readOnlyDescriptorRefused", R, closedFolder, "-d pw enc /dev/fd/0", 1,
     "** ERROR, cannot open output file '/dev/fd/0'\n", "", Holds::nothing, kKept, false},

    // Standard output that is the input: refused before a byte is written.
    {"standardOutputIsTheInput", R, inputAsStdout, "-e pw o/f", 1, "", kIsOutput, Holds::old, kKept,
     true, "o/f"},
    {"descriptorNameIsTheInput", R, inputAsStdout, "-e pw o/f /dev/stdout", 1, "", kIsOutput,
     Holds::old, kKept, true, "o/f"},
    // Standard error too (`>> f 2>&1`): the message has nowhere to go but the input.
    {"standardErrorIsTheInputToo", R, inputAsStdout, "-e pw o/f", 1, "", "", Holds::old, kKept,
     true, "o/f", true},

    // Failed runs: an old output stays whole, a new name is not made.
    {"encipherMissingInputOld", R, oldOutput0600, "-e pw missing OUT", 1,
     "** ERROR, file 'missing' not found **\n", "", Holds::old, kKept, true},
    {"encipherMissingInputNew", R, closedFolder, "-e pw missing OUT", 1,
     "** ERROR, file 'missing' not found **\n", "", Holds::nothing, kKept, false},
    {"decipherMissingInputOld", R, oldOutput0600, "-d pw missing OUT", 1, kReadError, "",
     Holds::old, kKept, true},
    {"decipherShortInputNew", R, closedFolder, "-d pw short OUT", 1, kReadError, "", Holds::nothing,
     kKept, false},
    {"decipherWrongKeyOld", R, oldOutput0600, "-d wrong enc OUT", 1, kWrongKey, "", Holds::old,
     kKept, true},
    {"decipherWrongKeyNew", R, closedFolder, "-d wrong enc OUT", 1, kWrongKey, "", Holds::nothing,
     kKept, false},

    // Names no output can have, or that this user may not write.
    {"folderRefused", R, folderAsOutput, "-e pw plain OUT", 1, kRefusedOut, "", Holds::nothing,
     kKept, false},
    {"missingFolderRefused", R, missingFolder, "-e pw plain OUT", 1, kRefusedOut, "",
     Holds::nothing, kKept, false},
    {"missingFolderBeforeMissingInput", R, missingFolder, "-e pw missing OUT", 1, kRefusedOut, "",
     Holds::nothing, kKept, false},
    {"emptyNameRefused", R, emptyName, "-e pw plain OUT", 1,
     "** ERROR, cannot open output file ''\n", "", Holds::nothing, kKept, false},
    {"unwritableFileRefused", N, rootsClosedFile, "-e pw plain OUT", 1, kRefusedOut, "", Holds::old,
     kKept, true},
    {"newNameInUnwritableFolderRefused", N, closedFolder, "-e pw plain OUT", 1, kRefusedOut, "",
     Holds::nothing, kKept, false},

    // Near PATH_MAX a temporary name no longer fits a whole path; names are
    // taken relative to the folder, so length is no limit.
    {"longPathFailedRunLeavesNoName", R, longPath, "-d pw short OUT", 1, kReadError, "",
     Holds::nothing, kKept, false},
    {"longPathReplaced", R, longPathOld, "-d pw enc OUT", 0, "", "", Holds::plain, kKept, false},
};

INSTANTIATE_TEST_SUITE_P(Table, OutputCases, ::testing::ValuesIn(kCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
