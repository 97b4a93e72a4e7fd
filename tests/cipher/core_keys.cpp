// SPDX-License-Identifier: MIT
#include "tests/cipher/core_keys.h"

#include "cipher/aes_impl.h"
#include "cipher/rounds.h"
#include "tests/support/bytes.h"
#include "tests/support/cores.h"

namespace coretest {

// Turns raw key bytes into an encrypting and a deciphering record through the library's hex-text
// makeKey, then runs one block operation with them. The pin is needed only while the records are
// made: each record names its implementation, and a later run reaches that code whatever is active
// by then. Single-block operations call the implementation's functions directly, while ECB and CBC
// go through the cipher interface.
bool makeCoreKeys(const std::string& core, const std::uint8_t* keyBytes, int keyBits,
                  CoreKeys& keys) {
  testsupport::PinnedCore pin(core);
  if (!pin.pinned()) return false;
  const std::string text = testsupport::toHex(keyBytes, static_cast<std::size_t>(keyBits / 8));
  return kaltor::cipher::makeKey(&keys.encrypt, kaltor::cipher::DIRECTION_ENCRYPT, keyBits,
                                 text.c_str()) == kaltor::cipher::RESULT_OK &&
         kaltor::cipher::makeKey(&keys.decrypt, kaltor::cipher::DIRECTION_DECRYPT, keyBits,
                                 text.c_str()) == kaltor::cipher::RESULT_OK;
}

const char* opName(Op op) {
  switch (op) {
    case Op::EncryptBlock:
      return "single block encipher";
    case Op::DecryptBlock:
      return "single block decipher";
    case Op::EncryptEcb:
      return "ECB encipher";
    case Op::DecryptEcb:
      return "ECB decipher";
    case Op::EncryptCbc:
      return "CBC encipher";
    case Op::DecryptCbc:
      return "CBC decipher";
  }
  return "?";
}

bool runOp(Op op, const CoreKeys& keys, const std::uint8_t iv[16], const std::uint8_t* in,
           std::uint8_t* out, std::size_t blocks) {
  // Both records come from the same key size, so the encrypting one gives the round count for
  // either direction.
  const int rounds = kaltor::cipher::roundsFor(keys.encrypt.keyLength);
  if (op == Op::EncryptBlock || op == Op::DecryptBlock) {
    const kaltor::cipher::KeyRecord& key = op == Op::EncryptBlock ? keys.encrypt : keys.decrypt;
    const auto block = op == Op::EncryptBlock ? key.impl->encryptBlock : key.impl->decryptBlock;
    for (std::size_t i = 0; i < blocks; ++i)
      block(key.roundKeys, rounds, in + 16 * i, out + 16 * i);
    return true;
  }
  const bool ecb = op == Op::EncryptEcb || op == Op::DecryptEcb;
  const std::string ivText = testsupport::toHex(iv, 16);
  // A new record for each call means no chaining state carries over: a caller that continues a CBC
  // chain has to pass the next IV itself.
  kaltor::cipher::CipherRecord record{};
  if (kaltor::cipher::cipherInit(&record, ecb ? kaltor::cipher::MODE_ECB : kaltor::cipher::MODE_CBC,
                                 ivText.c_str()) != kaltor::cipher::RESULT_OK)
    return false;
  // The interface counts bits in 32 signed bits, so 100 blocks become 12800 and at most 16777215
  // blocks fit.
  const auto bits = static_cast<std::int32_t>(blocks * 128);
  const std::int32_t done =
      op == Op::EncryptEcb || op == Op::EncryptCbc
          ? kaltor::cipher::encryptBlocks(&record, &keys.encrypt, in, bits, out)
          : kaltor::cipher::decryptBlocks(&record, &keys.decrypt, in, bits, out);
  return done == bits;
}

}  // namespace coretest
