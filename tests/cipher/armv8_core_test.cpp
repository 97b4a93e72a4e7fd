// The ARMv8 core on its own, where the CPU has the AES instructions: FIPS-197's
// example vectors, and every key size, mode and direction against the cipher
// interface (the table core there) on random keys and data, for block counts
// around its groups of eight, in place and apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cipher/aes_impl.h"
#include "cipher/cipher_interface.h"
#include "tests/support/bytes.h"

namespace cipher {
// A const object at namespace scope has internal linkage unless it is declared extern, so the
// keyword is what ties this name to the core's own definition.
extern const AesImpl aesArmv8;
}

namespace {

using namespace cipher;
using testsupport::fromHex;
using testsupport::randomBytes;
using testsupport::toHex;

using Bytes = std::vector<std::uint8_t>;

struct Schedule {
  // The alignment of the member carries over to the whole struct, so a Schedule held in a local or
  // returned by value still starts on a kScheduleAlign boundary.
  alignas(kScheduleAlign) std::uint8_t bytes[kScheduleBytes];
};

// The key size is passed in bits, so 24 key bytes become 192. The direction is fixed into the
// schedule: one made with DIRECTION_ENCRYPT goes to the encrypt calls, one made with
// DIRECTION_DECRYPT to the decrypt calls.
Schedule scheduled(const Bytes& key, std::uint8_t direction) {
  Schedule s{};
  aesArmv8.scheduleKey(key.data(), static_cast<int>(key.size() * 8), direction, s.bytes);
  return s;
}

// One round per 32-bit key word plus six: 16 bytes give 10 rounds, 24 give 12 and 32 give 14.
int roundsOf(const Bytes& key) { return static_cast<int>(key.size()) / 4 + 6; }

class Armv8Core : public testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so none of the core's other functions
  // are called on a CPU that lacks the instructions.
  void SetUp() override {
    if (!aesArmv8.runnable()) GTEST_SKIP() << "this CPU has no ARMv8 AES instructions";
  }
};

TEST_F(Armv8Core, EnciphersAndDeciphersTheFips197Examples) {
  const Bytes plain = fromHex("00112233445566778899aabbccddeeff");
  const struct {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const Bytes key = fromHex(c.key);
    Bytes out(16);
    const Schedule enc = scheduled(key, DIRECTION_ENCRYPT);
    aesArmv8.encryptBlock(enc.bytes, roundsOf(key), plain.data(), out.data());
    EXPECT_EQ(toHex(out), c.cipher);
    const Schedule dec = scheduled(key, DIRECTION_DECRYPT);
    // Source and destination are the same buffer here, which covers deciphering a block in place.
    // It overwrites the ciphertext, so the comparison with c.cipher has to come first.
    aesArmv8.decryptBlock(dec.bytes, roundsOf(key), out.data(), out.data());
    EXPECT_EQ(out, plain);
  }
}

// The cipher interface's bytes for the same work.
Bytes throughInterface(const Bytes& key, std::uint8_t mode, bool enciphering, const Bytes& iv,
                       const Bytes& data) {
  KeyRecord k{};
  const std::int32_t bits = static_cast<std::int32_t>(key.size() * 8);
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be used in
  // a function that returns Bytes. The key goes in as hex text, two digits to a byte.
  EXPECT_EQ(
      makeKey(&k, enciphering ? DIRECTION_ENCRYPT : DIRECTION_DECRYPT, bits, toHex(key).c_str()),
      RESULT_OK);
  CipherRecord c{};
  EXPECT_EQ(cipherInit(&c, mode, toHex(iv).c_str()), RESULT_OK);
  Bytes out(data.size());
  // The interface counts in bits and returns the bits it handled, so 40 blocks are 640 bytes and
  // the expected result is 5120.
  const std::int32_t n = static_cast<std::int32_t>(data.size() * 8);
  EXPECT_EQ(enciphering ? encryptBlocks(&c, &k, data.data(), n, out.data())
                        : decryptBlocks(&c, &k, data.data(), n, out.data()),
            n);
  return out;
}

// The ARMv8 core's bytes, into a separate buffer or over the input.
Bytes throughArmv8(const Bytes& key, std::uint8_t mode, bool enciphering, const Bytes& iv,
                   const Bytes& data, bool inPlace) {
  const Schedule s = scheduled(key, enciphering ? DIRECTION_ENCRYPT : DIRECTION_DECRYPT);
  const int rounds = roundsOf(key);
  // A copy, because an in-place run writes over its input while the caller still needs data
  // unchanged for its next run.
  Bytes in = data;
  Bytes separate(data.size());
  std::uint8_t* out = inPlace ? in.data() : separate.data();
  const std::size_t blocks = data.size() / 16;
  // Any mode other than MODE_ECB takes the CBC branch, so callers must pass only these two.
  if (mode == MODE_ECB) {
    (enciphering ? aesArmv8.encryptEcb : aesArmv8.decryptEcb)(s.bytes, rounds, in.data(), out,
                                                              blocks);
  } else {
    (enciphering ? aesArmv8.encryptCbc : aesArmv8.decryptCbc)(s.bytes, rounds, iv.data(), in.data(),
                                                              out, blocks);
  }
  return inPlace ? in : separate;
}

TEST_F(Armv8Core, AgreesWithTheCipherInterfaceOnRandomRuns) {
  // The fixed seed gives the same generator sequence on every run, so a failing case can be
  // repeated.
  std::mt19937_64 rng(0x41524d38u);
  for (std::size_t keyBytes : {16, 24, 32}) {
    for (std::uint8_t mode : {MODE_ECB, MODE_CBC}) {
      for (bool enciphering : {true, false}) {
        // 7, 8 and 9 sit around one group of eight and 15, 16 and 17 around two; 40 is five full
        // groups, while 1 and 2 never fill one.
        for (std::size_t blocks : {1, 2, 7, 8, 9, 15, 16, 17, 40}) {
          const Bytes key = randomBytes(rng, keyBytes);
          const Bytes iv = randomBytes(rng, 16);
          const Bytes data = randomBytes(rng, 16 * blocks);
          // The mode is widened to int because a std::uint8_t would be streamed as a character.
          SCOPED_TRACE(testing::Message()
                       << keyBytes * 8 << " bits, mode " << int{mode}
                       << (enciphering ? " enciphering " : " deciphering ") << blocks << " blocks");
          const Bytes want = throughInterface(key, mode, enciphering, iv, data);
          EXPECT_EQ(toHex(throughArmv8(key, mode, enciphering, iv, data, false)), toHex(want));
          EXPECT_EQ(toHex(throughArmv8(key, mode, enciphering, iv, data, true)), toHex(want));
        }
      }
    }
  }
}

}  // namespace
