// SPDX-License-Identifier: MIT
// A test that cannot run here says why, by the class of what is missing: CI
// installs every program the tests need, so that there a missing program is a
// failure (KALTOR_TESTS_NEED_PROGRAMS=1), while what a machine cannot be given
// (hardware, a loop device, privileges, a user, a native CPU) stays a skip.
// With KALTOR_TESTS_SKIP_LOG set, every skip is also appended to that file as
// one line, "class<TAB>suite.test<TAB>reason", for CI to print; a skip made
// without KALTOR_SKIP shows there as "unclassed".
#pragma once

#include <gtest/gtest.h>

namespace testsupport {

enum class Lack {
  kProgram,     // a program or package the README's set-up installs
  kHardware,    // the CPU lacks an instruction set
  kFileSystem,  // the file system here lacks a feature (O_TMPFILE, ACLs, direct I/O)
  kDevice,      // no loop device, pseudo-terminal or /dev/full
  kPrivilege,   // not root, or no CAP_SYS_ADMIN / ptrace in this container
  kUser,        // no user nobody to drop to
  kPlainUser,   // run as root, where the test needs a user the kernel refuses
  kEmulator,    // a run under qemu-user, where /proc and ptrace show the emulator
  kBuild,       // this build has nothing to compare (a core is the reference)
};

// The word a skip of `lack` is printed with: "program", "hardware", ...
const char* lackName(Lack lack);

// What keeps a test from running as `nobody`: the privilege to switch when
// not root, else the user itself.
Lack nobodyLack();

// A skip, or a failure for a missing program when KALTOR_TESTS_NEED_PROGRAMS is
// set.
::testing::TestPartResult::Type skipResult(Lack lack);

}  // namespace testsupport

// In a test body, a fixture's SetUp or a function returning void: ends the
// test as skipped for `lack` (a testsupport::Lack); the reason is streamed
// after it, as for GTEST_SKIP().
#define KALTOR_SKIP(lack)                                    \
  return GTEST_MESSAGE_("", ::testsupport::skipResult(lack)) \
         << "[" << ::testsupport::lackName(lack) << "] "
