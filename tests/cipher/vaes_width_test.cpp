// SPDX-License-Identifier: MIT
// Each width of the vaes entry by itself (the 256-bit and the 512-bit one, where
// the CPU runs it): the NIST ECB and CBC vector files and the standard examples,
// ECB records repeated so that they fill the widest runs, and random data
// against the reference AES over block counts that reach every tail, separate
// and in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cipher/aes_vaes_widths.h"
#include "cipher/cipher_interface.h"
#include "cipher/rounds.h"
#include "tests/cipher/vector_file.h"
#include "tests/support/bytes.h"
#include "tests/support/cores.h"
#include "tests/support/reference_aes.h"
#include "tests/support/skips.h"

namespace {

using namespace kaltor::cipher;
using namespace cipher_test;
using testsupport::randomBytes;
using testsupport::toHex;

// Maps a test parameter to the implementation table that runWidth calls through directly, so the
// width under test is chosen here and not by the pinned core. Any name but "vaes512" yields the
// 256-bit table, so a further width in the suite's values needs a branch here or it would test 256
// bits again.
const AesImpl* widthNamed(const std::string& name) {
  return name == "vaes512" ? &aesVaes512 : &aesVaes256;
}

// ECB and CBC work of the width `w` on a record made on "vaes", whose schedule
// both widths read.
std::vector<std::uint8_t> runWidth(const AesImpl& w, std::uint8_t mode, bool enciphering,
                                   const KeyRecord& key, const std::uint8_t iv[16],
                                   std::vector<std::uint8_t> data, bool inPlace) {
  const int rounds = roundsFor(key.keyLength);
  const std::size_t blocks = data.size() / 16;
  // The 0x5a fill makes a block that is never written show up as a mismatch. `data` is the
  // function's own copy, so an in-place run overwrites nothing of the caller's.
  std::vector<std::uint8_t> separate(data.size(), 0x5a);
  std::uint8_t* out = inPlace ? data.data() : separate.data();
  // Every mode but ECB takes the CBC branch, so callers have to keep CFB1 out.
  if (mode == MODE_ECB) {
    (enciphering ? w.encryptEcb : w.decryptEcb)(key.roundKeys, rounds, data.data(), out, blocks);
  } else {
    (enciphering ? w.encryptCbc : w.decryptCbc)(key.roundKeys, rounds, iv, data.data(), out,
                                                blocks);
  }
  return inPlace ? data : separate;
}

class VaesWidth : public testing::TestWithParam<std::string> {
 protected:
  // The width check comes before the pin, so a CPU without this width skips the test instead of
  // failing on the pin. A skip or a failed assertion here keeps the test body from running.
  void SetUp() override {
    if (!widthNamed(GetParam())->runnable())
      KALTOR_SKIP(testsupport::Lack::kHardware) << "this CPU does not run " << GetParam();
    pin_ = std::make_unique<testsupport::PinnedCore>("vaes");
    ASSERT_TRUE(pin_->pinned());
  }
  // A pointer because the pin is made only after the width check; as a member it lasts through the
  // test body, where makeKey builds the schedules.
  std::unique_ptr<testsupport::PinnedCore> pin_;
};

TEST_P(VaesWidth, TheVectorFilesBothWays) {
  const AesImpl& w = *widthNamed(GetParam());
  const std::filesystem::path root = KALTOR_VECTORS_DIR;
  std::vector<std::filesystem::path> files = {root / "standard-examples.txt"};
  for (const char* folder : {"ECB", "CBC"}) {
    for (const auto& path : listRspFiles(root / folder)) files.push_back(path);
  }
  for (const auto& path : files) {
    for (const VectorRecord& record : readVectorFile(path)) {
      // runWidth would run a CFB1 record as CBC.
      if (record.mode == MODE_CFB1) continue;
      const std::string where = path.filename().string() + " " + record.label + " (line " +
                                std::to_string(record.line) + ")";
      // ECB blocks stand alone: repeated, the record fills several widest runs and a tail.
      const std::size_t copies =
          record.mode == MODE_ECB ? 1 + 100 / (record.plaintext.size() / 16) : 1;
      std::vector<std::uint8_t> plain;
      std::vector<std::uint8_t> cipher;
      // A one-block ECB record gets 1 + 100 / 1 = 101 copies, a ten-block one 1 + 100 / 10 = 11,
      // or 110 blocks. CBC stays at one copy, since chaining would change the ciphertext of a
      // repeat.
      for (std::size_t i = 0; i < copies; ++i) {
        plain.insert(plain.end(), record.plaintext.begin(), record.plaintext.end());
        cipher.insert(cipher.end(), record.ciphertext.begin(), record.ciphertext.end());
      }
      // Stays zero for ECB records, whose branch in runWidth never reads it. The copy below relies
      // on an IV text of at most 32 digits.
      std::uint8_t iv[16] = {};
      if (!record.iv.empty()) {
        const auto bytes = testsupport::fromHex(record.iv);
        std::copy(bytes.begin(), bytes.end(), iv);
      }
      KeyRecord enc{};
      KeyRecord dec{};
      ASSERT_EQ(makeKey(&enc, DIRECTION_ENCRYPT, record.keyBits, record.key.c_str()), RESULT_OK);
      ASSERT_EQ(makeKey(&dec, DIRECTION_DECRYPT, record.keyBits, record.key.c_str()), RESULT_OK);
      EXPECT_EQ(toHex(runWidth(w, record.mode, true, enc, iv, plain, false)), toHex(cipher))
          << where;
      // Deciphers the file's ciphertext, not the output above, so an enciphering error cannot
      // cause or hide one here. The record's section is not consulted: each record runs both ways.
      EXPECT_EQ(toHex(runWidth(w, record.mode, false, dec, iv, cipher, true)), toHex(plain))
          << where;
    }
  }
}

TEST_P(VaesWidth, RandomRunsMatchTheReference) {
  const AesImpl& w = *widthNamed(GetParam());
  // The fixed seed repeats the same data on each run; changing the counts or the order of draws
  // changes all later data.
  std::mt19937_64 rng(20270105);
  std::vector<std::size_t> counts;
  // Small counts reach each short tail, such as 70 = 64 + 6; the larger ones sit just below, on
  // and just above 96, 128 and 256.
  for (std::size_t n = 1; n <= 70; ++n) counts.push_back(n);
  for (std::size_t n : {95, 96, 97, 127, 128, 129, 255, 256, 257}) counts.push_back(n);
  for (int keyBits : {128, 192, 256}) {
    for (std::size_t blocks : counts) {
      const auto keyBytes = randomBytes(rng, 32);
      const auto iv = randomBytes(rng, 16);
      const auto data = randomBytes(rng, 16 * blocks);
      // Only the first keyBits / 8 bytes become key text: for 192 bits, 24 bytes or 48 digits.
      const std::string keyText = toHex(keyBytes.data(), static_cast<std::size_t>(keyBits / 8));
      KeyRecord enc{};
      KeyRecord dec{};
      ASSERT_EQ(makeKey(&enc, DIRECTION_ENCRYPT, keyBits, keyText.c_str()), RESULT_OK);
      ASSERT_EQ(makeKey(&dec, DIRECTION_DECRYPT, keyBits, keyText.c_str()), RESULT_OK);
      struct Work {
        std::uint8_t mode;
        bool enciphering;
      };
      for (const Work work : {Work{MODE_ECB, true}, Work{MODE_ECB, false}, Work{MODE_CBC, false},
                              Work{MODE_CBC, true}}) {
        // Computed once per kind of work and compared with both the separate and the in-place run.
        std::vector<std::uint8_t> expected(data.size());
        ASSERT_TRUE(testsupport::referenceAes(
            work.mode == MODE_ECB ? testsupport::AesMode::ECB : testsupport::AesMode::CBC, keyBits,
            work.enciphering, keyBytes.data(), iv.data(), data.data(), data.size(),
            expected.data()));
        for (bool inPlace : {false, true}) {
          EXPECT_EQ(toHex(runWidth(w, work.mode, work.enciphering, work.enciphering ? enc : dec,
                                   iv.data(), data, inPlace)),
                    toHex(expected))
              << keyBits << "-bit key, " << blocks << " blocks, mode " << int{work.mode}
              << (work.enciphering ? " enciphering" : " deciphering")
              << (inPlace ? " in place" : "");
        }
      }
    }
  }
}

// These strings have to match what widthNamed tells apart.
INSTANTIATE_TEST_SUITE_P(Widths, VaesWidth, testing::Values("vaes256", "vaes512"),
                         testsupport::coreTestName);

}  // namespace
