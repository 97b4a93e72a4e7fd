/*
 * Builds the table of AES code paths the core tests run over, and the round keys they run with.
 * Dispatched entries pin their core and then call the dispatch layer, while the direct AES-NI
 * entries point straight at that core's functions. None of these functions takes a round count, so
 * makeTestKey stores it in the shared cipher::roundCount, and a key must be used before one of
 * another length is made.
 */
#include "tests/cores/core_paths.h"

#include <cstring>

#include "cipher/aes_cores.h"
#include "cipher/aes_ni.h"

namespace coretest {

namespace {

using cipher::RoundKeys;

// Pins `Core` before each call, so a test that pinned another core in between
// cannot make this path run the wrong one.
template <cipher::AesCore Core>
void pinnedBlock(const RoundKeys k, const std::uint8_t* in, std::uint8_t* out) {
  cipher::pinCore(Core);
  cipher::coreEncryptBlock(k, in, out);
}
template <cipher::AesCore Core>
void pinnedEncryptEcb(const RoundKeys k, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  cipher::pinCore(Core);
  cipher::coreEncryptEcb(k, in, out, n);
}
template <cipher::AesCore Core>
void pinnedDecryptEcb(const RoundKeys k, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  cipher::pinCore(Core);
  cipher::coreDecryptEcb(k, in, out, n);
}
template <cipher::AesCore Core>
void pinnedEncryptCbc(const RoundKeys k, const std::uint8_t* iv, const std::uint8_t* in,
                      std::uint8_t* out, std::size_t n) {
  cipher::pinCore(Core);
  cipher::coreEncryptCbc(k, iv, in, out, n);
}
template <cipher::AesCore Core>
void pinnedDecryptCbc(const RoundKeys k, const std::uint8_t* iv, const std::uint8_t* in,
                      std::uint8_t* out, std::size_t n) {
  cipher::pinCore(Core);
  cipher::coreDecryptCbc(k, iv, in, out, n);
}

template <cipher::AesCore Core>
CorePath pinnedPath(const char* name) {
  // Availability is recorded rather than filtered on, so an unusable core stays listed and its
  // tests show as skipped.
  return {name,
          cipher::coreAvailable(Core),
          pinnedBlock<Core>,
          pinnedEncryptEcb<Core>,
          pinnedDecryptEcb<Core>,
          pinnedEncryptCbc<Core>,
          pinnedDecryptCbc<Core>};
}

}  // namespace

std::vector<CorePath> corePaths() {
  std::vector<CorePath> paths = {pinnedPath<cipher::CORE_TABLE>("table"),
                                 pinnedPath<cipher::CORE_AESNI>("aesni")};
#if KALTOR_AESNI
  paths.push_back({"aesni128", cipher::niSupported(), cipher::niEncryptBlock, cipher::niEncryptEcb,
                   cipher::niDecryptEcb, cipher::niEncryptCbc, cipher::niDecryptCbc});
  // CBC enciphering and the single block have no wide form.
  paths.push_back({"aesni256", cipher::niWideSupported(), cipher::niEncryptBlock,
                   cipher::niWideEncryptEcb, cipher::niWideDecryptEcb, cipher::niEncryptCbc,
                   cipher::niWideDecryptCbc});
#endif
  return paths;
}

void PrintTo(const CorePath& path, std::ostream* os) { *os << path.name; }

// GoogleTest builds test names from these, so path names must be unique and hold only letters,
// digits and underscores.
std::string pathName(const testing::TestParamInfo<CorePath>& info) { return info.param.name; }

void makeTestKey(const std::uint8_t* keyBytes, int keyBits, TestKey& key) {
  // Zero-filled, and keyBytes need hold only keyBits / 8 bytes: for 128 bits 16 are copied and the
  // other 16 of k stay zero.
  std::uint8_t k[32] = {};
  std::memcpy(k, keyBytes, static_cast<std::size_t>(keyBits / 8));
  cipher::roundCount = keyBits / 32 + 6;
  cipher::scheduleKey(k, keyBits, key.encrypt);
  // invertSchedule converts in place, so it works on a copy and the enciphering keys stay intact.
  std::memcpy(key.decrypt, key.encrypt, sizeof key.decrypt);
  cipher::invertSchedule(keyBits, key.decrypt);
}

}  // namespace coretest
