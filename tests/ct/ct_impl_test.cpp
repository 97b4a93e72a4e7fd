// Each constant-time implementation through its record against OpenSSL: its own
// key schedule in both directions, single blocks, ECB and CBC both ways over
// block counts around every batch size (4, 8, 16), separate buffers and in
// place, with guard bytes around the output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cipher/aes_ct.h"
#include "tests/support/bytes.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/openssl_aes.h"

namespace {

using cipher::AesImpl;
using testsupport::AesMode;
using testsupport::GuardedBuffer;
using testsupport::kGuardByte;
using testsupport::opensslAes;
using testsupport::randomBytes;
using testsupport::toHex;

// The alignment sits on the array, so a plain local such as enc or dec starts on a kScheduleAlign
// boundary.
struct Schedule {
  alignas(cipher::kScheduleAlign) std::uint8_t bytes[cipher::kScheduleBytes];
};

class CtImpl : public testing::TestWithParam<const AesImpl*> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so no code of an implementation this
  // CPU cannot run is entered.
  void SetUp() override {
    if (!GetParam()->runnable()) GTEST_SKIP() << GetParam()->name << " cannot run on this CPU";
  }
};

enum class Op { EncryptEcb, DecryptEcb, EncryptCbc, DecryptCbc, EncryptBlocks, DecryptBlocks };

struct OpCase {
  Op op;
  const char* name;
  AesMode mode;
  bool encrypt;
};

// The two single-block entries are compared with ECB because separate calls without chaining must
// give the same bytes as one ECB call.
constexpr OpCase kOps[] = {
    {Op::EncryptEcb, "ECB encipher", AesMode::ECB, true},
    {Op::DecryptEcb, "ECB decipher", AesMode::ECB, false},
    {Op::EncryptCbc, "CBC encipher", AesMode::CBC, true},
    {Op::DecryptCbc, "CBC decipher", AesMode::CBC, false},
    {Op::EncryptBlocks, "single blocks enciphered", AesMode::ECB, true},
    {Op::DecryptBlocks, "single blocks deciphered", AesMode::ECB, false},
};

// Only the CBC cases read iv. The block cases call the one-block functions in a loop, 16 bytes
// apart, so zero blocks means no call.
void run(const AesImpl& impl, Op op, const std::uint8_t* schedule, int rounds,
         const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  switch (op) {
    case Op::EncryptEcb:
      return impl.encryptEcb(schedule, rounds, in, out, blocks);
    case Op::DecryptEcb:
      return impl.decryptEcb(schedule, rounds, in, out, blocks);
    case Op::EncryptCbc:
      return impl.encryptCbc(schedule, rounds, iv, in, out, blocks);
    case Op::DecryptCbc:
      return impl.decryptCbc(schedule, rounds, iv, in, out, blocks);
    case Op::EncryptBlocks:
      for (std::size_t i = 0; i < blocks; ++i)
        impl.encryptBlock(schedule, rounds, in + 16 * i, out + 16 * i);
      return;
    case Op::DecryptBlocks:
      for (std::size_t i = 0; i < blocks; ++i)
        impl.decryptBlock(schedule, rounds, in + 16 * i, out + 16 * i);
      return;
  }
}

// Counts 0 to 34 give every remainder for batches of 4, 8 and 16, up to two batches of 16 plus 2.
// The later ones straddle 48 and 64, and 100 is six batches of 16 plus 4.
std::vector<std::size_t> blockCounts() {
  std::vector<std::size_t> counts;
  for (std::size_t n = 0; n <= 34; ++n) counts.push_back(n);
  for (std::size_t n : {47, 48, 49, 63, 64, 65, 100}) counts.push_back(n);
  return counts;
}

TEST_P(CtImpl, MatchesOpenSslInEveryModeAndDirection) {
  const AesImpl& impl = *GetParam();
  // The fixed seed repeats the same keys and data on every run, so a failure can be reproduced.
  std::mt19937_64 rng(0x6374);
  for (const int keyBits : {128, 192, 256}) {
    // Gives 10, 12 and 14 rounds: for 192 bits, 192 / 32 + 6 = 12.
    const int rounds = keyBits / 32 + 6;
    for (const std::size_t blocks : blockCounts()) {
      // Always 32 bytes, enough for the longest key; keyBits tells both sides how much of it
      // counts.
      const auto keyBytes = randomBytes(rng, 32);
      const auto iv = randomBytes(rng, 16);
      const auto input = randomBytes(rng, 16 * blocks);
      Schedule enc;
      Schedule dec;
      impl.scheduleKey(keyBytes.data(), keyBits, 0, enc.bytes);
      // The third argument is the direction: 0 for the enciphering schedule, 1 for the deciphering
      // one.
      impl.scheduleKey(keyBytes.data(), keyBits, 1, dec.bytes);
      for (const OpCase& c : kOps) {
        std::vector<std::uint8_t> expected(16 * blocks);
        ASSERT_TRUE(opensslAes(c.mode, keyBits, c.encrypt, keyBytes.data(), iv.data(), input.data(),
                               16 * blocks, expected.data()));
        // The separate pass comes first and leaves input unchanged, so the in-place pass can copy
        // the same bytes from it.
        for (const bool inPlace : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << c.name << ", " << keyBits << "-bit key " << toHex(keyBytes.data(), 32)
                       << ", " << blocks << " blocks, " << (inPlace ? "in place" : "separate"));
          GuardedBuffer buffer(std::vector<std::uint8_t>(16 * blocks, kGuardByte));
          std::uint8_t* out = buffer.data();
          const std::uint8_t* in = input.data();
          if (inPlace) {
            // With zero blocks the vector's data() may be null, which memcpy does not allow even
            // for a length of 0.
            if (blocks > 0) std::memcpy(out, in, 16 * blocks);
            in = out;
          }
          run(impl, c.op, c.encrypt ? enc.bytes : dec.bytes, rounds, iv.data(), in, out, blocks);
          EXPECT_EQ(toHex(out, 16 * blocks), toHex(expected.data(), 16 * blocks));
          // A mismatch above lets the loop go on, but damaged guards end the test at once.
          ASSERT_EQ(buffer.damage(), "");
        }
      }
    }
  }
}

// The schedule stays inside the key record's area for every key size.
TEST_P(CtImpl, ScheduleFitsTheKeyRecordArea) {
  const AesImpl& impl = *GetParam();
  const std::uint8_t key[32] = {1, 2, 3};
  for (const int keyBits : {128, 192, 256}) {
    for (const std::uint8_t direction : {0, 1}) {
      // The buffer is exactly kScheduleBytes long, so a schedule even one byte too long runs into
      // the guard.
      GuardedBuffer area(std::vector<std::uint8_t>(cipher::kScheduleBytes, kGuardByte));
      impl.scheduleKey(key, keyBits, direction, area.data());
      // The conversion to int prints the direction as a number; a uint8_t would be streamed as a
      // character.
      EXPECT_EQ(area.damage(), "") << keyBits << " bits, direction " << int{direction};
    }
  }
}

// The name becomes part of the test's name, so it must be unique and hold only characters
// GoogleTest accepts there.
std::string implName(const testing::TestParamInfo<const AesImpl*>& info) {
  return info.param->name;
}

INSTANTIATE_TEST_SUITE_P(Ct, CtImpl,
                         testing::Values(&cipher::aesCt64, &cipher::aesCt128, &cipher::aesCt256),
                         implName);

}  // namespace
