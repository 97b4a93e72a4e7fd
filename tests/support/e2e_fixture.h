// SPDX-License-Identifier: MIT
// Runs the built kaltor binary in a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

namespace tooltest {

inline const char kUsage[] =
    "Usage: kaltor -e <key> <infile> [<outfile>]\n"
    "Usage: kaltor -d <key> <infile> [<outfile>]\n";

class EndToEnd : public ::testing::Test {
 protected:
  // Runs kaltor with `args` (after the program name).
  testsupport::ProcessResult kaltor(const std::vector<std::string>& args,
                                    const testsupport::ProcessOptions& options = {}) {
    return testsupport::runKaltor(args, options);
  }

  // Enciphers `plain` under `passphrase` into the file `name`; returns its bytes.
  std::string encipherToFile(const std::string& passphrase, const std::string& plain,
                             const std::string& name) {
    testsupport::writeFile(dir.at("plain.tmp"), plain);
    const auto r = kaltor({"-e", passphrase, dir.at("plain.tmp"), dir.at(name)});
    EXPECT_EQ(r.exitStatus, 0) << r.stdOut;
    EXPECT_EQ(r.stdOut, "");
    return testsupport::readFile(dir.at(name));
  }

  testsupport::ScratchDir dir;
};

}  // namespace tooltest
