// KALTOR_CORE in the tool: an implementation name that cannot be used ends the
// run before any file is touched; every usable one writes the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/aes_impl.h"
#include "tests/support/bytes.h"
#include "tests/support/cores.h"
#include "tests/tool/e2e_fixture.h"

namespace {

using testsupport::exists;
using testsupport::randomString;
using testsupport::readFile;
using testsupport::writeFile;

class CoreChoice : public tooltest::EndToEnd {
 protected:
  // Runs kaltor with `args` and KALTOR_CORE set to `core`.
  testsupport::ProcessResult kaltorOn(const std::string& core,
                                      const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "KALTOR_CORE=" + core};
    for (std::string& word : testsupport::programArgv(testsupport::kaltorBinary(), args))
      argv.push_back(word);
    return testsupport::runProcess(argv);
  }
};

TEST_F(CoreChoice, UnusableNameEndsTheRunBeforeAnyFileIsOpened) {
  writeFile(dir.at("plain"), randomString(100, 3));
  const std::string enciphered = encipherToFile("pw", randomString(100, 3), "enc");
  std::vector<std::string> names = {"nosuch", "TABLE", "table "};
  std::size_t count = 0;
  const kaltor::cipher::AesImpl* const* impls = kaltor::cipher::allImpls(&count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!impls[i]->runnable()) names.emplace_back(impls[i]->name);
  }
  for (const std::string& name : names) {
    // A missing input would be reported after the output is opened: the core
    // message instead shows that no file was looked at.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-e", "pw", dir.at("plain"), dir.at("out")},
          {"-d", "pw", dir.at("enc"), dir.at("out")},
          {"-e", "pw", dir.at("missing"), dir.at("out")},
          {"-d", "pw", dir.at("enc")}}) {
      SCOPED_TRACE("KALTOR_CORE=" + name + " " + args[0] + " " + args[2]);
      const auto r = kaltorOn(name, args);
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_EQ(r.stdOut, "** ERROR, unknown or unavailable core '" + name + "'\n");
      EXPECT_EQ(r.stdErr, "");
      EXPECT_FALSE(exists(dir.at("out")));
    }
  }
  EXPECT_EQ(readFile(dir.at("enc")), enciphered);
}

TEST_F(CoreChoice, CommandLineIsCheckedFirstAndAnEmptyNameIsNoChoice) {
  const auto usage = kaltorOn("nosuch", {"-x", "pw", "in"});
  EXPECT_EQ(usage.exitStatus, 1);
  EXPECT_EQ(usage.stdOut, tooltest::kUsage);

  const std::string plain = randomString(1000, 4);
  writeFile(dir.at("plain"), plain);
  const auto r = kaltorOn("", {"-e", "pw", dir.at("plain"), dir.at("enc")});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.stdOut, "");
  EXPECT_EQ(kaltorOn("", {"-d", "pw", dir.at("enc")}).stdOut, plain);
}

// Over 300 KiB, so that the runs reach whole chunks, every multi-block width
// and a short tail. The header's filler comes from the clock, so only the data
// blocks are compared between runs.
TEST_F(CoreChoice, EveryRunnableImplementationWritesTheSameBytes) {
  const std::string plain = randomString(300 * 1024 + 7, 5);
  writeFile(dir.at("plain"), plain);
  const std::vector<std::string> cores = testsupport::runnableCores();
  std::string firstData;
  for (const std::string& core : cores) {
    SCOPED_TRACE("KALTOR_CORE=" + core);
    const std::string out = dir.at("enc." + core);
    const auto r = kaltorOn(core, {"-e", "pw", dir.at("plain"), out});
    ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
    const std::string data = readFile(out).substr(16);
    if (firstData.empty()) firstData = data;
    EXPECT_TRUE(data == firstData) << "data blocks differ from " << cores.front() << "'s";
  }
  for (const std::string& writer : cores) {
    for (const std::string& reader : cores) {
      SCOPED_TRACE("written on " + writer + ", read on " + reader);
      const auto r = kaltorOn(reader, {"-d", "pw", dir.at("enc." + writer)});
      EXPECT_EQ(r.exitStatus, 0);
      EXPECT_TRUE(r.stdOut == plain);
    }
  }
}

}  // namespace
