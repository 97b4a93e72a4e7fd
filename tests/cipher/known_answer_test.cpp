// SPDX-License-Identifier: MIT
// Every record of the NIST vector files, run through the cipher interface in
// both directions on every AES implementation this CPU can run.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cipher/cipher_interface.h"
#include "tests/cipher/vector_file.h"
#include "tests/support/bytes.h"
#include "tests/support/cores.h"

namespace {

using namespace kaltor::cipher;
using namespace cipher_test;
using testsupport::PinnedCore;
using testsupport::runnableCores;
using testsupport::toBits;
using testsupport::toHex;

// Pairs each runnable core with each vector file, so one parameterised test covers one file on one
// core. vectorFiles builds the list before any test body runs, which is why a folder that cannot
// be listed becomes an entry carrying its error text. The test rejects such an entry first, then
// pins the core, reads the records and hands each to checkRecord twice, once per direction.
struct VectorFile {
  std::string core;
  std::filesystem::path path;
  std::string problem;  // set when a folder gave no files; the test then fails with it
  std::string name;
};

std::string testName(const std::string& core, const std::string& stem) {
  std::string name = core + "_" + stem;
  for (char& c : name) {
    // GoogleTest accepts only letters, digits and underscores here, so "standard-examples" becomes
    // "standard_examples". The cast matters because isalnum is undefined for negative char values.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  }
  return name;
}

std::vector<VectorFile> vectorFiles() {
  const std::filesystem::path root = KALTOR_VECTORS_DIR;
  std::vector<VectorFile> files;
  for (const std::string& core : runnableCores()) {
    const std::filesystem::path examples = root / "standard-examples.txt";
    files.push_back({core, examples, "", testName(core, examples.stem().string())});
    for (const char* folder : {"ECB", "CBC", "CFB1"}) {
      try {
        for (const auto& path : listRspFiles(root / folder)) {
          files.push_back({core, path, "", testName(core, path.stem().string())});
        }
      } catch (const std::exception& e) {
        // Catching inside the folder loop keeps the other folders' files in the list when one
        // folder fails.
        files.push_back({core, {}, e.what(), testName(core, std::string(folder) + "_folder")});
      }
    }
  }
  return files;
}

void PrintTo(const VectorFile& file, std::ostream* os) { *os << file.name; }

class KnownAnswer : public testing::TestWithParam<VectorFile> {};

// Runs one record one way; texts shorter than a block (CFB1) sit in the leading
// bits of a zero block and only those bits are compared.
void checkRecord(const VectorFile& file, const VectorRecord& record, bool enciphering) {
  const std::string where = file.path.filename().string() + " [" + record.section + "] " +
                            record.label + " (line " + std::to_string(record.line) + "), " +
                            (enciphering ? "enciphering" : "deciphering") + " on " + file.core;
  // CFB1 runs the block cipher forwards in both directions, so deciphering it also needs
  // encryption round keys.
  const std::uint8_t keyDirection =
      enciphering || record.mode == MODE_CFB1 ? DIRECTION_ENCRYPT : DIRECTION_DECRYPT;
  KeyRecord key{};
  CipherRecord cipherRecord{};
  ASSERT_EQ(makeKey(&key, keyDirection, record.keyBits, record.key.c_str()), RESULT_OK) << where;
  ASSERT_EQ(cipherInit(&cipherRecord, record.mode, record.iv.empty() ? nullptr : record.iv.c_str()),
            RESULT_OK)
      << where;

  const std::vector<std::uint8_t>& source = enciphering ? record.plaintext : record.ciphertext;
  const std::vector<std::uint8_t>& expected = enciphering ? record.ciphertext : record.plaintext;
  // Rounds up to whole blocks: 1 bit gives (1 + 127) / 128 = 1 block, and 129 bits give 2.
  const std::size_t blocks = (record.dataBits + 127) / 128;
  std::vector<std::uint8_t> input(blocks * 16, 0);
  std::vector<std::uint8_t> output(blocks * 16, 0);
  std::copy(source.begin(), source.end(), input.begin());
  const auto bits = static_cast<std::int32_t>(blocks * 128);

  const std::int32_t result =
      enciphering ? encryptBlocks(&cipherRecord, &key, input.data(), bits, output.data())
                  : decryptBlocks(&cipherRecord, &key, input.data(), bits, output.data());
  EXPECT_EQ(result, bits) << where;
  // The bits after dataBits come from enciphering the zero padding and have no counterpart in the
  // vector. They cannot disturb the compared bits, since a CFB1 bit depends only on bits before
  // it.
  if (record.mode == MODE_CFB1) {
    EXPECT_EQ(toBits(output, record.dataBits), toBits(expected, record.dataBits)) << where;
  } else {
    EXPECT_EQ(toHex(output), toHex(expected)) << where;
  }
}

TEST_P(KnownAnswer, EveryRecordBothWays) {
  const VectorFile& file = GetParam();
  // Must come before the read, because an entry with a problem has an empty path.
  ASSERT_TRUE(file.problem.empty()) << file.problem;
  PinnedCore pin(file.core);
  ASSERT_TRUE(pin.pinned()) << file.core;
  const std::vector<VectorRecord> records = readVectorFile(file.path);
  // A fatal assertion in checkRecord returns only from that function, so the later records still
  // run.
  for (const VectorRecord& record : records) {
    checkRecord(file, record, true);
    checkRecord(file, record, false);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, KnownAnswer, testing::ValuesIn(vectorFiles()),
                         [](const testing::TestParamInfo<VectorFile>& param) {
                           return param.param.name;
                         });

}  // namespace
