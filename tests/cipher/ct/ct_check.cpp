// SPDX-License-Identifier: MIT
// The constant-time check, run under Valgrind's memcheck (.ci/harden): the key
// text and the data are marked undefined before the library sees them, so that
// memcheck reports every branch and every memory address that depends on them
// (the method of ctgrind). Outputs are marked defined again before the round
// trip is checked, which is the harness's own branch. The library is built with
// KALTOR_CT_CHECK, which declassifies the key parse's validity flag and where
// the key text ends (a length: nothing past its terminator may be read).
//
// ct_check             every implementation whose record says it is
//                      constant-time and that memcheck can run;
// ct_check NAME...     those named (ct_check table must be flagged: proof that
//                      the check sees a secret index when there is one).
//
// "vaes" is never run: Valgrind hides VAES from CPUID and stops with SIGILL at a
// 256-bit vaesenc. Exit status 0 when every round trip came back; memcheck's
// --error-exitcode decides the rest.
#include <valgrind/memcheck.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/aes_impl.h"
#include "cipher/cipher_interface.h"

namespace {

using namespace kaltor::cipher;

// Blocks per call: more than the widest batch (16) and not a multiple of it, so
// full and part batches both run. CFB-1 makes 128 single-block calls per block,
// so it gets fewer.
constexpr std::size_t kBlocks = 37;
constexpr std::size_t kCfbBlocks = 2;

void secret(const void* data, std::size_t size) { VALGRIND_MAKE_MEM_UNDEFINED(data, size); }
void published(const void* data, std::size_t size) { VALGRIND_MAKE_MEM_DEFINED(data, size); }

struct ModeCase {
  std::uint8_t mode;
  const char* name;
  std::size_t blocks;
  std::uint8_t decipherKeyDirection;  // CFB-1 deciphers with the forward transform
};

constexpr ModeCase kModes[] = {
    {MODE_ECB, "ECB", kBlocks, DIRECTION_DECRYPT},
    {MODE_CBC, "CBC", kBlocks, DIRECTION_DECRYPT},
    {MODE_CFB1, "CFB-1", kCfbBlocks, DIRECTION_ENCRYPT},
};

bool makeSecretKey(KeyRecord* key, std::uint8_t direction, int keyBits, const char* text) {
  char keyText[64];
  std::memcpy(keyText, text, sizeof keyText);
  secret(keyText, sizeof keyText);
  const int result = makeKey(key, direction, keyBits, keyText);
  return result == RESULT_OK;
}

// Enciphers and deciphers secret data in every mode with a secret key of each
// length; true when every round trip gives the data back.
bool checkImpl(const std::string& name) {
  if (pinCore(name.c_str()) != RESULT_OK) {
    std::printf("ct_check: %s cannot run here\n", name.c_str());
    return false;
  }
  bool ok = true;
  const char* keyText = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
  for (const int keyBits : {128, 192, 256}) {
    for (const ModeCase& m : kModes) {
      KeyRecord forward{};
      KeyRecord backward{};
      if (!makeSecretKey(&forward, DIRECTION_ENCRYPT, keyBits, keyText) ||
          !makeSecretKey(&backward, m.decipherKeyDirection, keyBits, keyText)) {
        std::printf("ct_check: %s: makeKey failed\n", name.c_str());
        return false;
      }
      CipherRecord record{};
      cipherInit(&record, m.mode, "000102030405060708090a0b0c0d0e0f");

      std::vector<std::uint8_t> plain(16 * m.blocks);
      for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
      std::vector<std::uint8_t> data = plain;
      const auto bits = static_cast<std::int32_t>(128 * m.blocks);

      secret(data.data(), data.size());
      encryptBlocks(&record, &forward, data.data(), bits, data.data());
      // The ciphertext is what leaves the process: deciphering starts from it.
      published(data.data(), data.size());
      secret(data.data(), data.size());
      decryptBlocks(&record, &backward, data.data(), bits, data.data());
      published(data.data(), data.size());

      if (data != plain) {
        std::printf("ct_check: %s, %d-bit key, %s: round trip failed\n", name.c_str(), keyBits,
                    m.name);
        ok = false;
      }
    }
  }
  std::printf("ct_check: %s done\n", name.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) names.emplace_back(argv[i]);
  if (names.empty()) {
    std::size_t count = 0;
    const AesImpl* const* impls = allImpls(&count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = impls[i]->name;
      if (name != "vaes" && impls[i]->constantTime && impls[i]->runnable()) names.push_back(name);
    }
  }
  bool ok = true;
  for (const std::string& name : names) ok = checkImpl(name) && ok;
  return ok ? 0 : 1;
}
