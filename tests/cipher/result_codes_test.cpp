// SPDX-License-Identifier: MIT
// The result codes of the cipher interface, one row per rule, and how many
// blocks a block call writes for a given bit count.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cipher/cipher_interface.h"

namespace {

using namespace kaltor::cipher;

// Builds a table of calls with their expected results and runs each row as its own test. Rows for
// makeKey and cipherInit check just the returned code. Rows for block calls first make a valid key
// and cipher record, then spoil what the row asks for, make the call and compare the whole output
// buffer with a reference. The small builder functions fill in the fields that matter to one kind
// of call and leave the others at their defaults.
constexpr const char* kKeyText = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
constexpr const char* kIvText = "000102030405060708090a0b0c0d0e0f";
// Both the output and the reference buffer start filled with this byte, so a block that should
// have stayed untouched shows up as a difference.
constexpr std::uint8_t kUnwritten = 0xee;

enum class Call { kMakeKey, kCipherInit, kEncrypt, kDecrypt };

// The defaults describe a valid one-block call, so a row states only what it changes. The builders
// use designated initialisers, which must follow the declaration order, so moving a field here
// means reordering them too.
struct ResultCase {
  std::string name;
  Call call;
  std::int32_t expected;
  // makeKey arguments; for block calls, how the key record is made
  bool nullKey = false;
  std::uint8_t direction = DIRECTION_ENCRYPT;
  std::int32_t keyLength = 256;
  const char* keyText = kKeyText;
  // cipherInit arguments; for block calls, the record's mode
  std::uint8_t mode = MODE_ECB;
  const char* ivText = kIvText;
  // block calls only
  bool nullCipher = false;
  std::int32_t inputBits = 128;
  // Counts the leading 16-byte blocks of output that must change; zero demands that the whole
  // buffer keeps its fill.
  std::size_t blocksWritten = 0;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint8_t kEnc = DIRECTION_ENCRYPT;
constexpr std::uint8_t kDec = DIRECTION_DECRYPT;

ResultCase makeKeyCase(std::string name, std::int32_t expected, std::uint8_t direction,
                       std::int32_t keyLength, const char* keyText, bool nullKey = false) {
  return {.name = std::move(name),
          .call = Call::kMakeKey,
          .expected = expected,
          .nullKey = nullKey,
          .direction = direction,
          .keyLength = keyLength,
          .keyText = keyText};
}

ResultCase initCase(std::string name, std::int32_t expected, std::uint8_t mode,
                    const char* ivText) {
  return {.name = std::move(name),
          .call = Call::kCipherInit,
          .expected = expected,
          .mode = mode,
          .ivText = ivText};
}

// A block call with a key made for `keyDirection` and a record holding `mode`.
ResultCase blockCase(std::string name, Call call, std::int32_t expected, std::uint8_t keyDirection,
                     std::uint8_t mode, std::int32_t inputBits = 128, std::size_t blocks = 0) {
  return {.name = std::move(name),
          .call = call,
          .expected = expected,
          .direction = keyDirection,
          .mode = mode,
          .inputBits = inputBits,
          .blocksWritten = blocks};
}

// Sets both flags, replacing whatever the row held. In a block call the key and cipher records are
// still made properly, and only the pointer passed to the call becomes null.
ResultCase withNull(ResultCase c, bool nullCipher, bool nullKey) {
  c.nullCipher = nullCipher;
  c.nullKey = nullKey;
  return c;
}

// The expected codes are literal numbers instead of the interface's constants, so renumbering a
// constant makes rows fail.
std::vector<ResultCase> resultCases() {
  constexpr Call kE = Call::kEncrypt;
  constexpr Call kD = Call::kDecrypt;
  // One character short; a non-digit in the last place; a byte with the top bit set first.
  const char* shortKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff";
  const char* badLast = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dffg";
  // The literal is split because a hex escape takes in every hex digit that follows, and "03deb"
  // would be read as part of it. The byte 0xe1 is 'a' (0x61) with the top bit set, so a parser
  // that dropped that bit would wrongly accept it.
  const char* topBit =
      "\xe1"
      "03deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
  // Rows with two or more faults pin the order of the checks. A null record with direction 2 and
  // length 100 gives -3, so the null check comes first; direction 255 with length 100 gives -1, so
  // direction comes before length. Likewise mode 4 with the IV text "g" gives -4, not -7.
  std::vector<ResultCase> cases = {
      makeKeyCase("MakeKeyAccepts256BitKey", 1, kEnc, 256, kKeyText),
      makeKeyCase("MakeKeyAccepts128BitDecryptKeyFromLongerText", 1, kDec, 128, kKeyText),
      makeKeyCase("MakeKeyDirection2", -1, 2, 256, kKeyText),
      makeKeyCase("MakeKeyDirectionCheckedBeforeLength", -1, 255, 100, kKeyText),
      makeKeyCase("MakeKeyLength100", -2, kEnc, 100, kKeyText),
      makeKeyCase("MakeKeyLengthMinus256", -2, kEnc, -256, kKeyText),
      makeKeyCase("MakeKeyNullRecord", -3, kEnc, 256, kKeyText, true),
      makeKeyCase("MakeKeyNullRecordCheckedFirst", -3, 2, 100, kKeyText, true),
      makeKeyCase("MakeKeyTextOneCharacterShort", -2, kEnc, 256, shortKey),
      makeKeyCase("MakeKeyTextNonDigitLast", -2, kEnc, 256, badLast),
      makeKeyCase("MakeKeyTextTopBitByte", -2, kEnc, 256, topBit),
      initCase("CipherInitAcceptsCbc", 1, MODE_CBC, kIvText),
      initCase("CipherInitNullIv", 1, MODE_CFB1, nullptr),
      initCase("CipherInitMode0", -4, 0, kIvText),
      initCase("CipherInitMode4", -4, 4, kIvText),
      initCase("CipherInitModeCheckedBeforeIv", -4, 4, "g"),
      initCase("CipherInitIvWithG", -7, MODE_ECB, "000102030405060708090a0b0c0d0e0g"),
      initCase("CipherInitIvOneCharacterShort", -7, MODE_ECB, "000102030405060708090a0b0c0d0e0"),
      blockCase("EncryptEcbWithDecryptKey", kE, -5, kDec, MODE_ECB),
      blockCase("EncryptCbcWithDecryptKey", kE, -5, kDec, MODE_CBC),
      blockCase("EncryptCfb1WithDecryptKey", kE, -5, kDec, MODE_CFB1),
      blockCase("DecryptEcbWithEncryptKey", kD, -5, kEnc, MODE_ECB),
      blockCase("DecryptCbcWithEncryptKey", kD, -5, kEnc, MODE_CBC),
      blockCase("DecryptCfb1WithDecryptKey", kD, -5, kDec, MODE_CFB1),
      withNull(blockCase("EncryptNullCipherRecord", kE, -5, kEnc, MODE_ECB), true, false),
      withNull(blockCase("EncryptNullKeyRecord", kE, -5, kEnc, MODE_ECB), false, true),
      withNull(blockCase("DecryptNullCipherRecord", kD, -5, kDec, MODE_ECB), true, false),
      withNull(blockCase("DecryptNullKeyRecord", kD, -5, kDec, MODE_ECB), false, true),
      blockCase("EncryptRecordWithMode0", kE, -5, kEnc, 0),
      blockCase("EncryptRecordWithMode4", kE, -5, kEnc, 4),
      blockCase("DecryptRecordWithMode4", kD, -5, kDec, 4),
  };
  // Bit counts: whole blocks only, rounded toward zero, in every mode and direction.
  struct BitCount {
    std::int32_t bits;
    std::int32_t result;
    std::size_t blocks;
    const char* name;
  };
  // The result is bits / 128 * 128 with C++ division, which truncates toward zero: 200 gives 128,
  // 100 gives 0, and -200 gives -128, not -256. A negative count still returns its rounded value
  // but writes no block.
  const BitCount counts[] = {{200, 128, 1, "Bits200"},
                             {256, 256, 2, "Bits256"},
                             {100, 0, 0, "Bits100"},
                             {0, 0, 0, "Bits0"},
                             {-200, -128, 0, "BitsMinus200"}};
  const std::pair<std::uint8_t, std::string> modes[] = {
      {MODE_ECB, "Ecb"}, {MODE_CBC, "Cbc"}, {MODE_CFB1, "Cfb1"}};
  // Three modes, five counts and two directions add 30 rows, with names such as
  // "EncryptCbcBits200".
  for (const auto& [mode, modeName] : modes) {
    // CFB1 deciphers with an encryption key; a decryption key would give -5, as the row
    // DecryptCfb1WithDecryptKey expects, and hide the bit-count rule.
    const std::uint8_t decryptKey = mode == MODE_CFB1 ? kEnc : kDec;
    for (const BitCount& count : counts) {
      cases.push_back(blockCase("Encrypt" + modeName + count.name, kE, count.result, kEnc, mode,
                                count.bits, count.blocks));
      cases.push_back(blockCase("Decrypt" + modeName + count.name, kD, count.result, decryptKey,
                                mode, count.bits, count.blocks));
    }
  }
  return cases;
}

class ResultCodes : public testing::TestWithParam<ResultCase> {};

// Takes the records and bit count separately from the row, so the test can use it both for the
// call under test and for the valid reference call.
std::int32_t runBlockCall(const ResultCase& c, const CipherRecord* record, const KeyRecord* key,
                          const std::uint8_t* input, std::int32_t bits, std::uint8_t* output) {
  return c.call == Call::kEncrypt ? encryptBlocks(record, key, input, bits, output)
                                  : decryptBlocks(record, key, input, bits, output);
}

TEST_P(ResultCodes, Returns) {
  const ResultCase& c = GetParam();
  KeyRecord key{};
  CipherRecord record{};
  if (c.call == Call::kMakeKey) {
    EXPECT_EQ(makeKey(c.nullKey ? nullptr : &key, c.direction, c.keyLength, c.keyText), c.expected);
    return;
  }
  if (c.call == Call::kCipherInit) {
    EXPECT_EQ(cipherInit(&record, c.mode, c.ivText), c.expected);
    return;
  }

  ASSERT_EQ(makeKey(&key, c.direction, c.keyLength, c.keyText), RESULT_OK);
  // Uses a mode that cipherInit accepts, so that the IV is stored even for rows whose own mode it
  // would refuse with -4.
  ASSERT_EQ(cipherInit(&record, MODE_ECB, c.ivText), RESULT_OK);
  record.mode = c.mode;  // also modes cipherInit refuses, as a caller's stray record holds them
  std::uint8_t input[32];
  // Gives 32 different values from 1 to 218 (31 * 7 + 1), so the two blocks differ and a repeated
  // or swapped block would be noticed.
  for (int i = 0; i < 32; ++i) input[i] = static_cast<std::uint8_t>(i * 7 + 1);
  std::uint8_t output[32];
  std::memset(output, kUnwritten, sizeof output);

  EXPECT_EQ(runBlockCall(c, c.nullCipher ? nullptr : &record, c.nullKey ? nullptr : &key, input,
                         c.inputBits, output),
            c.expected);

  std::uint8_t expected[32];
  std::memset(expected, kUnwritten, sizeof expected);
  // The reference comes from the same function, called with exactly the whole blocks. For 200 bits
  // it is a 128-bit call, leaving 16 result bytes followed by 16 fill bytes. This checks how far
  // the call writes; whether the cipher bytes are right is left to the known-answer tests.
  if (c.blocksWritten > 0) {
    const auto bits = static_cast<std::int32_t>(128 * c.blocksWritten);
    ASSERT_EQ(runBlockCall(c, &record, &key, input, bits, expected), bits);
  }
  EXPECT_EQ(std::memcmp(output, expected, sizeof output), 0)
      << "expected " << c.blocksWritten << " blocks written and the rest untouched";
}

// The row names become test names unchanged, so a new row needs a unique name made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, ResultCodes, testing::ValuesIn(resultCases()),
                         [](const testing::TestParamInfo<ResultCase>& param) {
                           return param.param.name;
                         });

}  // namespace
