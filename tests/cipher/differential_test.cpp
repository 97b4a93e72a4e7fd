// SPDX-License-Identifier: MIT
// The cipher interface against the reference AES (OpenSSL's, or the table core in
// a build without it, where the table core's run still has its records and
// guards checked) on random keys, IVs and data:
// every key size, mode and direction, in place and with separate buffers, each
// buffer fenced by guard bytes to catch a read or write past either end.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cipher/aes_impl.h"
#include "cipher/cipher_interface.h"
#include "tests/support/bytes.h"
#include "tests/support/cores.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/reference_aes.h"

namespace {

using namespace kaltor::cipher;
using testsupport::AesMode;
using testsupport::coreTestName;
using testsupport::GuardedBuffer;
using testsupport::PinnedCore;
using testsupport::randomBytes;
using testsupport::runnableCores;
using testsupport::toHex;

// The reference's name for the cipher interface's mode.
AesMode referenceMode(std::uint8_t mode) {
  // Whatever is neither ECB nor CBC falls through to CFB1, so a further mode would need its own
  // branch here.
  return mode == MODE_ECB ? AesMode::ECB : mode == MODE_CBC ? AesMode::CBC : AesMode::CFB1;
}

// The reference's result for the same work.
std::vector<std::uint8_t> referenceRun(std::uint8_t mode, std::int32_t keyBits, bool enciphering,
                                       const std::vector<std::uint8_t>& key,
                                       const std::vector<std::uint8_t>& iv,
                                       const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(data.size());
  // A fatal ASSERT cannot be used in a function that returns a value, so a failure is recorded
  // here and the caller still gets a buffer of the right size to compare.
  EXPECT_TRUE(testsupport::referenceAes(referenceMode(mode), keyBits, enciphering, key.data(),
                                        iv.data(), data.data(), data.size(), out.data()))
      << testsupport::referenceName() << " failed";
  return out;
}

bool sameKeyRecord(const KeyRecord& a, const KeyRecord& b) {
  // Both arrays are compared over their full size, so a change in bytes that a shorter key leaves
  // unused counts as well.
  return a.direction == b.direction && a.keyLength == b.keyLength && a.impl == b.impl &&
         std::memcmp(a.keyText, b.keyText, sizeof a.keyText) == 0 &&
         std::memcmp(a.roundKeys, b.roundKeys, sizeof a.roundKeys) == 0;
}

class Differential : public testing::TestWithParam<std::string> {};

TEST_P(Differential, AgreesWithTheReference) {
  // The pin has to stay in scope for the whole test, since every makeKey below takes the
  // implementation active at that moment.
  PinnedCore pin(GetParam());
  ASSERT_TRUE(pin.pinned());
  // Adding the hash of the name gives the implementations different streams of keys and data.
  std::mt19937_64 rng(20240611u + std::hash<std::string>{}(GetParam()));
  for (std::int32_t keyBits : {128, 192, 256}) {
    for (std::uint8_t mode : {MODE_ECB, MODE_CBC, MODE_CFB1}) {
      for (bool enciphering : {true, false}) {
        for (bool inPlace : {false, true}) {
          for (int trial = 0; trial < 4; ++trial) {
            // Trial 0 runs a single block and trial 1 runs 64; the other two draw from 2 to 63, so
            // a remainder of 61 gives 63 blocks.
            const std::size_t blocks = trial == 0 ? 1 : trial == 1 ? 64 : 2 + rng() % 62;
            const auto keyBytes = randomBytes(rng, static_cast<std::size_t>(keyBits / 8));
            const auto iv = randomBytes(rng, 16);
            const auto data = randomBytes(rng, blocks * 16);
            const std::string keyText = toHex(keyBytes);
            const std::string ivText = toHex(iv);
            SCOPED_TRACE(GetParam() + ", mode " + std::to_string(mode) + ", " +
                         std::to_string(keyBits) + "-bit key " + keyText + ", iv " + ivText + ", " +
                         (enciphering ? "enciphering " : "deciphering ") + std::to_string(blocks) +
                         " blocks" + (inPlace ? " in place" : ""));

            // CFB-1 runs the forward transform both ways, so its key is made for encrypting even
            // when decryptBlocks is called below; only ECB and CBC deciphering need the other
            // schedule.
            const std::uint8_t direction =
                enciphering || mode == MODE_CFB1 ? DIRECTION_ENCRYPT : DIRECTION_DECRYPT;
            KeyRecord key{};
            CipherRecord record{};
            ASSERT_EQ(makeKey(&key, direction, keyBits, keyText.c_str()), RESULT_OK);
            // Without this match the results below would be credited to the wrong implementation.
            ASSERT_EQ(key.impl, activeImpl());
            ASSERT_EQ(cipherInit(&record, mode, ivText.c_str()), RESULT_OK);
            const KeyRecord keyBefore = key;
            const CipherRecord recordBefore = record;

            GuardedBuffer input(data);
            // The fill makes blocks that were never written show up as a mismatch with the
            // reference.
            GuardedBuffer separate(std::vector<std::uint8_t>(data.size(), 0x5a));
            // In place, output is another name for input, so the call gets the same pointer twice.
            GuardedBuffer& output = inPlace ? input : separate;
            const auto bits = static_cast<std::int32_t>(blocks * 128);
            const std::int32_t result =
                enciphering ? encryptBlocks(&record, &key, input.data(), bits, output.data())
                            : decryptBlocks(&record, &key, input.data(), bits, output.data());

            EXPECT_EQ(result, bits);
            // The reference works from data, which stays as drawn, because an in-place run has
            // already overwritten the input buffer.
            EXPECT_EQ(toHex(output.contents()),
                      toHex(referenceRun(mode, keyBits, enciphering, keyBytes, iv, data)));
            EXPECT_TRUE(input.guardsIntact() && output.guardsIntact());
            if (!inPlace) {
              EXPECT_EQ(toHex(input.contents()), toHex(data)) << "input changed";
            }
            // The record has to come back byte for byte, IV included: a call does not advance the
            // chain, and a second call on the same record starts from the same IV.
            EXPECT_EQ(std::memcmp(&record, &recordBefore, sizeof record), 0) << "record changed";
            EXPECT_TRUE(sameKeyRecord(key, keyBefore)) << "key record changed";
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cores, Differential, testing::ValuesIn(runnableCores()), coreTestName);

}  // namespace
