// The result codes of the cipher interface, one row per rule, and how many
// blocks a block call writes for a given bit count.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cipher/cipher_interface.h"

namespace {

using namespace cipher;

constexpr const char* kKeyText = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
constexpr const char* kIvText = "000102030405060708090a0b0c0d0e0f";
constexpr std::uint8_t kUnwritten = 0xee;

enum class Call { kMakeKey, kCipherInit, kEncrypt, kDecrypt };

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
  std::size_t blocksWritten = 0;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

std::vector<ResultCase> resultCases() {
  std::vector<ResultCase> cases = {
      {.name = "MakeKeyAccepts256BitKey", .call = Call::kMakeKey, .expected = 1},
      {.name = "MakeKeyAccepts128BitDecryptKey", .call = Call::kMakeKey, .expected = 1,
       .direction = DIRECTION_DECRYPT, .keyLength = 128},
      {.name = "MakeKeyDirection2", .call = Call::kMakeKey, .expected = -1, .direction = 2},
      {.name = "MakeKeyDirectionCheckedBeforeLength", .call = Call::kMakeKey, .expected = -1,
       .direction = 255, .keyLength = 100},
      {.name = "MakeKeyLength100", .call = Call::kMakeKey, .expected = -2, .keyLength = 100},
      {.name = "MakeKeyLengthMinus256", .call = Call::kMakeKey, .expected = -2, .keyLength = -256},
      {.name = "MakeKeyNullRecord", .call = Call::kMakeKey, .expected = -3, .nullKey = true},
      {.name = "MakeKeyNullRecordCheckedFirst", .call = Call::kMakeKey, .expected = -3,
       .nullKey = true, .direction = 2, .keyLength = 100},
      {.name = "MakeKeyTextOneCharacterShort", .call = Call::kMakeKey, .expected = -2,
       .keyText = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff"},
      {.name = "MakeKeyTextNonDigitLast", .call = Call::kMakeKey, .expected = -2,
       .keyText = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dffg"},
      {.name = "MakeKeyTextTopBitByte", .call = Call::kMakeKey, .expected = -2,
       .keyText = "\xe1" "03deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"},
      {.name = "MakeKeyTextLongerThanKeyIsCut", .call = Call::kMakeKey, .expected = 1,
       .keyLength = 128, .keyText = kKeyText},
      {.name = "CipherInitAcceptsCbc", .call = Call::kCipherInit, .expected = 1,
       .mode = MODE_CBC},
      {.name = "CipherInitNullIv", .call = Call::kCipherInit, .expected = 1, .mode = MODE_CFB1,
       .ivText = nullptr},
      {.name = "CipherInitMode0", .call = Call::kCipherInit, .expected = -4, .mode = 0},
      {.name = "CipherInitMode4", .call = Call::kCipherInit, .expected = -4, .mode = 4},
      {.name = "CipherInitModeCheckedBeforeIv", .call = Call::kCipherInit, .expected = -4,
       .mode = 4, .ivText = "g"},
      {.name = "CipherInitIvWithG", .call = Call::kCipherInit, .expected = -7,
       .ivText = "000102030405060708090a0b0c0d0e0g"},
      {.name = "CipherInitIvOneCharacterShort", .call = Call::kCipherInit, .expected = -7,
       .ivText = "000102030405060708090a0b0c0d0e0"},
      {.name = "EncryptEcbWithDecryptKey", .call = Call::kEncrypt, .expected = -5,
       .direction = DIRECTION_DECRYPT, .mode = MODE_ECB},
      {.name = "EncryptCbcWithDecryptKey", .call = Call::kEncrypt, .expected = -5,
       .direction = DIRECTION_DECRYPT, .mode = MODE_CBC},
      {.name = "EncryptCfb1WithDecryptKey", .call = Call::kEncrypt, .expected = -5,
       .direction = DIRECTION_DECRYPT, .mode = MODE_CFB1},
      {.name = "DecryptEcbWithEncryptKey", .call = Call::kDecrypt, .expected = -5,
       .direction = DIRECTION_ENCRYPT, .mode = MODE_ECB},
      {.name = "DecryptCbcWithEncryptKey", .call = Call::kDecrypt, .expected = -5,
       .direction = DIRECTION_ENCRYPT, .mode = MODE_CBC},
      {.name = "DecryptCfb1WithDecryptKey", .call = Call::kDecrypt, .expected = -5,
       .direction = DIRECTION_DECRYPT, .mode = MODE_CFB1},
      {.name = "EncryptNullCipherRecord", .call = Call::kEncrypt, .expected = -5,
       .nullCipher = true},
      {.name = "EncryptNullKeyRecord", .call = Call::kEncrypt, .expected = -5, .nullKey = true},
      {.name = "DecryptNullCipherRecord", .call = Call::kDecrypt, .expected = -5,
       .direction = DIRECTION_DECRYPT, .nullCipher = true},
      {.name = "DecryptNullKeyRecord", .call = Call::kDecrypt, .expected = -5, .nullKey = true},
      {.name = "EncryptRecordWithMode0", .call = Call::kEncrypt, .expected = -5, .mode = 0},
      {.name = "EncryptRecordWithMode4", .call = Call::kEncrypt, .expected = -5, .mode = 4},
      {.name = "DecryptRecordWithMode4", .call = Call::kDecrypt, .expected = -5,
       .direction = DIRECTION_DECRYPT, .mode = 4},
  };
  // Bit counts: whole blocks only, rounded toward zero, in every mode and direction.
  struct BitCount {
    std::int32_t bits;
    std::int32_t result;
    std::size_t blocks;
    const char* name;
  };
  const BitCount counts[] = {{200, 128, 1, "Bits200"},
                             {256, 256, 2, "Bits256"},
                             {100, 0, 0, "Bits100"},
                             {0, 0, 0, "Bits0"},
                             {-200, -128, 0, "BitsMinus200"}};
  const std::pair<std::uint8_t, const char*> modes[] = {
      {MODE_ECB, "Ecb"}, {MODE_CBC, "Cbc"}, {MODE_CFB1, "Cfb1"}};
  for (const auto& [mode, modeName] : modes) {
    for (const BitCount& count : counts) {
      cases.push_back({.name = std::string("Encrypt") + modeName + count.name,
                       .call = Call::kEncrypt,
                       .expected = count.result,
                       .mode = mode,
                       .inputBits = count.bits,
                       .blocksWritten = count.blocks});
      cases.push_back({.name = std::string("Decrypt") + modeName + count.name,
                       .call = Call::kDecrypt,
                       .expected = count.result,
                       .direction = mode == MODE_CFB1 ? DIRECTION_ENCRYPT : DIRECTION_DECRYPT,
                       .mode = mode,
                       .inputBits = count.bits,
                       .blocksWritten = count.blocks});
    }
  }
  return cases;
}

class ResultCodes : public testing::TestWithParam<ResultCase> {};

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
    EXPECT_EQ(makeKey(c.nullKey ? nullptr : &key, c.direction, c.keyLength, c.keyText),
              c.expected);
    return;
  }
  if (c.call == Call::kCipherInit) {
    EXPECT_EQ(cipherInit(&record, c.mode, c.ivText), c.expected);
    return;
  }

  ASSERT_EQ(makeKey(&key, c.direction, c.keyLength, c.keyText), RESULT_OK);
  ASSERT_EQ(cipherInit(&record, MODE_ECB, c.ivText), RESULT_OK);
  record.mode = c.mode;  // also modes cipherInit refuses, as a caller's stray record holds them
  std::uint8_t input[32];
  for (int i = 0; i < 32; ++i) input[i] = static_cast<std::uint8_t>(i * 7 + 1);
  std::uint8_t output[32];
  std::memset(output, kUnwritten, sizeof output);

  EXPECT_EQ(runBlockCall(c, c.nullCipher ? nullptr : &record, c.nullKey ? nullptr : &key, input,
                         c.inputBits, output),
            c.expected);

  std::uint8_t expected[32];
  std::memset(expected, kUnwritten, sizeof expected);
  if (c.blocksWritten > 0) {
    const auto bits = static_cast<std::int32_t>(128 * c.blocksWritten);
    ASSERT_EQ(runBlockCall(c, &record, &key, input, bits, expected), bits);
  }
  EXPECT_EQ(std::memcmp(output, expected, sizeof output), 0)
      << "expected " << c.blocksWritten << " blocks written and the rest untouched";
}

INSTANTIATE_TEST_SUITE_P(Rules, ResultCodes, testing::ValuesIn(resultCases()),
                         [](const testing::TestParamInfo<ResultCase>& param) {
                           return param.param.name;
                         });

}  // namespace
