// SPDX-License-Identifier: MIT
// The environment settings in the binary, one row each, in the order the tool
// checks them: a bad value ends the run before any file is opened; an empty
// value is no choice; every good value writes the same data blocks, and every
// good value reads what another one wrote.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cipher/aes_impl.h"
#include "tests/support/bytes.h"
#include "tests/support/cores.h"
#include "tests/support/e2e_fixture.h"

namespace {

using testsupport::exists;
using testsupport::randomString;
using testsupport::readFile;
using testsupport::writeFile;
using Settings = std::vector<std::string>;  // "NAME=value" each

struct SettingRow {
  std::string variable;
  std::vector<std::string> bad;
  std::string message;         // printed for a bad value; "%s" stands for the value
  std::vector<Settings> good;  // beside these, the empty value and no value
  std::size_t bytes;           // enciphered under each good value
};
void PrintTo(const SettingRow& row, std::ostream* os) { *os << row.variable; }

std::vector<std::string> unusableCores() {
  std::vector<std::string> names = {"nosuch", "TABLE", "table "};
  std::size_t count = 0;
  const kaltor::cipher::AesImpl* const* impls = kaltor::cipher::allImpls(&count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!impls[i]->runnable()) names.emplace_back(impls[i]->name);
  }
  return names;
}

std::vector<Settings> everyRunnableCore() {
  std::vector<Settings> good;
  for (const std::string& core : testsupport::runnableCores())
    good.push_back({"KALTOR_CORE=" + core});
  return good;
}

const std::vector<SettingRow>& settingRows() {
  static const std::vector<SettingRow> rows = {
      // Over 300 KiB, so that a run reaches whole chunks, every multi-block
      // width and a short tail.
      {"KALTOR_CORE", unusableCores(), "** ERROR, unknown or unavailable core '%s'\n",
       everyRunnableCore(), 300 * 1024 + 7},
      // Large enough for the pipeline (4 MiB and more), with a short last block.
      {"KALTOR_THREADS",
       {"0", "1025", "-1", "+2", " 2", "2 ", "2x", "four", "0x10", "99999999999999999999"},
       "** ERROR, KALTOR_THREADS must be a number from 1 to 1024\n",
       {{"KALTOR_THREADS=1"},
        {"KALTOR_THREADS=2"},
        {"KALTOR_THREADS=7"},
        {"KALTOR_CORE=table", "KALTOR_THREADS=4"}},
       6 * 1024 * 1024 + 5},
  };
  return rows;
}

std::string messageFor(const SettingRow& row, const std::string& value) {
  std::string text = row.message;
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

class EnvironmentSetting : public tooltest::EndToEnd,
                           public ::testing::WithParamInterface<SettingRow> {
 protected:
  // Runs kaltor with `args`, the settings `env` and no other setting of the table.
  testsupport::ProcessResult kaltorWith(const Settings& env, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    for (const SettingRow& row : settingRows()) {
      argv.push_back("-u");
      argv.push_back(row.variable);
    }
    argv.insert(argv.end(), env.begin(), env.end());
    for (std::string& word : testsupport::programArgv(testsupport::kaltorBinary(), args))
      argv.push_back(word);
    return testsupport::runProcess(argv);
  }
};

TEST_P(EnvironmentSetting, BadValueEndsTheRunBeforeAnyFileIsOpened) {
  const SettingRow& row = GetParam();
  writeFile(dir.at("plain"), randomString(100, 3));
  const std::string enciphered = encipherToFile("pw", randomString(100, 3), "enc");
  for (const std::string& value : row.bad) {
    // A missing input would be reported after the output is opened: this
    // message instead shows that no file was looked at.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-e", "pw", dir.at("plain"), dir.at("out")},
          {"-d", "pw", dir.at("enc"), dir.at("out")},
          {"-e", "pw", dir.at("missing"), dir.at("out")},
          {"-d", "pw", dir.at("enc")}}) {
      SCOPED_TRACE(row.variable + "='" + value + "' " + args[0] + " " + args[2]);
      const auto r = kaltorWith({row.variable + "=" + value}, args);
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_EQ(r.stdOut, messageFor(row, value));
      EXPECT_EQ(r.stdErr, "");
      EXPECT_FALSE(exists(dir.at("out")));
    }
  }
  EXPECT_EQ(readFile(dir.at("enc")), enciphered);
}

// The command line first, then the rows in the table's order: with a bad value
// in this row and in every row after it, this row's message is printed.
TEST_P(EnvironmentSetting, CommandLineAndEarlierRowsAreCheckedFirst) {
  const SettingRow& row = GetParam();
  Settings env;
  bool from = false;
  for (const SettingRow& each : settingRows()) {
    from = from || each.variable == row.variable;
    if (from) env.push_back(each.variable + "=" + each.bad.front());
  }
  const auto usage = kaltorWith(env, {"-x", "pw", "in"});
  EXPECT_EQ(usage.exitStatus, 1);
  EXPECT_EQ(usage.stdOut, tooltest::kUsage);

  writeFile(dir.at("plain"), randomString(100, 3));
  const auto r = kaltorWith(env, {"-e", "pw", dir.at("plain"), dir.at("out")});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdOut, messageFor(row, row.bad.front()));
  EXPECT_FALSE(exists(dir.at("out")));
}

// The header's filler follows the clock, so only the data blocks are compared.
// Each file is read back under the next setting, so that every reader takes a
// file another one wrote.
TEST_P(EnvironmentSetting, EveryGoodValueWritesTheSameBytes) {
  const SettingRow& row = GetParam();
  const std::string plain = randomString(row.bytes, 31);
  writeFile(dir.at("plain"), plain);
  std::vector<Settings> good = {{}, {row.variable + "="}};
  good.insert(good.end(), row.good.begin(), row.good.end());
  std::string data;
  for (std::size_t i = 0; i < good.size(); ++i) {
    SCOPED_TRACE("written under setting " + std::to_string(i));
    const std::string enc = dir.at("enc" + std::to_string(i));
    const auto e = kaltorWith(good[i], {"-e", "pw", dir.at("plain"), enc});
    ASSERT_EQ(e.exitStatus, 0) << e.stdOut;
    EXPECT_EQ(e.stdOut, "");
    const std::string written = readFile(enc);
    if (i == 0) data = written.substr(16);
    EXPECT_TRUE(written.substr(16) == data) << "data blocks differ from those under no setting";
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    const std::size_t reader = (i + 1) % good.size();
    SCOPED_TRACE("written under setting " + std::to_string(i) + ", read under " +
                 std::to_string(reader));
    const auto d = kaltorWith(good[reader], {"-d", "pw", dir.at("enc" + std::to_string(i))});
    EXPECT_EQ(d.exitStatus, 0);
    EXPECT_TRUE(d.stdOut == plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, EnvironmentSetting, ::testing::ValuesIn(settingRows()),
                         [](const auto& tc) { return tc.param.variable; });

}  // namespace
