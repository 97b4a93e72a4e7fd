// SPDX-License-Identifier: MIT
// The cipher library beside OpenSSL's EVP AES in one process, on one thread, in
// alternating pairs: each round times our call and OpenSSL's for the same work
// (the first of the two swapped every round), and the figures printed are the
// medians, with the median of the rounds' ratios. The work: ECB both ways, CBC
// and CFB-1 both ways at 4 KiB and 1 MiB per call (CFB-1 at 1 MiB only) on
// "vaes" and on each of its widths, and the key set-up against EVP's key-only
// re-initialisation on every implementation this CPU runs.
//
//   build/bench/library_compare [rounds]   (default 15)
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cipher/aes_impl.h"
#include "cipher/aes_vaes_widths.h"
#include "cipher/cipher_interface.h"

namespace {

using namespace kaltor::cipher;

// The same 32 bytes are held twice, as hex text for makeKey and raw in kKey for EVP. A change to
// one has to be made in the other, or the two libraries run under different keys.
const char kKeyText[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const unsigned char kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
// Has to agree with the hex text handed to cipherInit in main.
const unsigned char kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::size_t kMaxBytes = 1 << 20;

// Both sides read this buffer and write the one below, so they meet the same alignment and memory.
alignas(64) std::uint8_t input[kMaxBytes];
alignas(64) std::uint8_t output[kMaxBytes];

// The monotonic clock is not set back or forward with the time of day, so differences between two
// readings stay meaningful.
double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Seconds per call of `work` over `calls` calls.
double timeCalls(const std::function<void()>& work, int calls) {
  const double start = now();
  for (int i = 0; i < calls; ++i) work();
  return (now() - start) / calls;
}

// Calls enough for about 4 ms of the slower side.
int callsFor(const std::function<void()>& a, const std::function<void()>& b) {
  int calls = 1;
  // Time per call times calls gives the whole run of the slower side, and the count doubles until
  // that reaches 4 ms. At 10 us per call, 256 calls take 2.56 ms and 512 take 5.12 ms, so 512 is
  // returned. The cap at 2^24 ends the loop for work too short to measure and keeps the count
  // within int.
  while (calls < (1 << 24) && std::max(timeCalls(a, calls), timeCalls(b, calls)) * calls < 4e-3)
    calls *= 2;
  return calls;
}

// Takes its own copy because sorting reorders it. Needs at least one value, which main ensures by
// refusing fewer than one round; an even count gives the mean of the middle two.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Pair {
  std::string name;
  std::size_t bytes;  // per call; 0 for the key set-up, printed in ns per call
  std::function<void()> ours;
  std::function<void()> theirs;
};

void runPair(const Pair& p, int rounds) {
  const int calls = callsFor(p.ours, p.theirs);
  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    double a = 0;
    double b = 0;
    // Swapping the order spreads a drift in clock rate or cache state over both sides instead of
    // always favouring the second.
    if (r % 2 == 0) {
      a = timeCalls(p.ours, calls);
      b = timeCalls(p.theirs, calls);
    } else {
      b = timeCalls(p.theirs, calls);
      a = timeCalls(p.ours, calls);
    }
    ours.push_back(a);
    theirs.push_back(b);
    // Above 1 when ours is faster: 2 us against OpenSSL's 3 us gives 1.5. Dividing within the
    // round pairs times taken next to each other, so slow changes in machine speed largely cancel.
    ratios.push_back(b / a);
  }
  const double a = median(ours);
  const double b = median(theirs);
  // The last figure here divides the two medians, whereas the one before is the median of the
  // ratios, so they need not be exact reciprocals.
  if (p.bytes == 0) {
    std::printf("%-40s %9.1f ns    %9.1f ns      %5.2f x as fast (%.2f x the time)\n",
                p.name.c_str(), 1e9 * a, 1e9 * b, median(ratios), a / b);
  } else {
    // Decimal megabytes: 4096 bytes are 0.004096 MB, which at 1 us per call prints as 4096 MB/s.
    const double mb = 1e-6 * static_cast<double>(p.bytes);
    std::printf("%-40s %9.0f MB/s  %9.0f MB/s      %5.2f x as fast\n", p.name.c_str(), mb / a,
                mb / b, median(ratios));
  }
  // Shows each result as soon as it is measured, even when stdout is a pipe or a file.
  std::fflush(stdout);
}

// Owns one context, set up once and reused by the timed calls. Copying is deleted because two
// destructors would free the same context.
struct Evp {
  EVP_CIPHER_CTX* ctx;
  explicit Evp(const EVP_CIPHER* type, bool enciphering) : ctx(EVP_CIPHER_CTX_new()) {
    if (ctx == nullptr || EVP_CipherInit_ex(ctx, type, nullptr, kKey, kIv, enciphering) != 1) {
      std::fprintf(stderr, "library_compare: EVP set-up failed\n");
      std::exit(1);
    }
    // With padding on, deciphering would hold back the last block for a final call; without it
    // each update handles all its bytes.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
  }
  ~Evp() { EVP_CIPHER_CTX_free(ctx); }
  Evp(const Evp&) = delete;
  Evp& operator=(const Evp&) = delete;
  void update(std::size_t bytes) const {
    int length = 0;
    // In CBC and CFB-1 the context chains on from the previous update instead of returning to kIv.
    // The output differs between calls, the amount of work does not.
    EVP_CipherUpdate(ctx, output, &length, input, static_cast<int>(bytes));
  }
};

const EVP_CIPHER* evpType(std::uint8_t mode) {
  return mode == MODE_ECB   ? EVP_aes_256_ecb()
         : mode == MODE_CBC ? EVP_aes_256_cbc()
                            : EVP_aes_256_cfb1();
}

const char* modeName(std::uint8_t mode) {
  return mode == MODE_ECB ? "ECB" : mode == MODE_CBC ? "CBC" : "CFB-1";
}

std::string sizeName(std::size_t bytes) {
  return bytes >= (1 << 20) ? std::to_string(bytes >> 20) + " MiB"
                            : std::to_string(bytes >> 10) + " KiB";
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so such an argument ends in the usage message.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: library_compare [rounds]\n");
    return 2;
  }
  std::uint32_t x = 0x9e3779b9;
  // A fixed seed gives the same data on every run. The top byte is kept because the low bits of
  // such a generator repeat after very few steps.
  for (auto& b : input) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  // Has to come before the makeKey calls below, since a key record keeps the implementation that
  // filled it. A failed pin leaves the earlier choice active.
  if (pinCore("vaes") != RESULT_OK) std::printf("(no vaes here: the default core runs)\n");
  std::printf(
      "library_compare: %s, one thread, %d rounds alternating with %s EVP; medians,\n"
      "and the median of the rounds' ratios (OpenSSL's time over ours). AES-256.\n",
      coreName(), rounds, OpenSSL_version(OPENSSL_VERSION));
  std::printf("%-40s %-14s %-16s %s\n", "work", "ours", "OpenSSL EVP", "ratio");

  static KeyRecord enc;
  static KeyRecord dec;
  // Indexed by the mode value itself, so the values of the modes used have to stay below 4.
  static CipherRecord record[4];
  if (makeKey(&enc, DIRECTION_ENCRYPT, 256, kKeyText) != RESULT_OK ||
      makeKey(&dec, DIRECTION_DECRYPT, 256, kKeyText) != RESULT_OK)
    return 1;
  for (std::uint8_t mode : {MODE_ECB, MODE_CBC, MODE_CFB1})
    (void)cipherInit(&record[mode], mode, "000102030405060708090a0b0c0d0e0f");

  std::vector<const AesImpl*> widths;
  for (const AesImpl* w : {&aesVaes512, &aesVaes256}) {
    // The widths are called directly on the round keys in enc and dec, so they are listed only
    // when aesVaes filled those records.
    if (w->runnable() && enc.impl == &aesVaes) widths.push_back(w);
  }
  for (std::uint8_t mode : {MODE_ECB, MODE_CBC, MODE_CFB1}) {
    for (bool enciphering : {true, false}) {
      const Evp evp(evpType(mode), enciphering);
      for (std::size_t bytes : {std::size_t{4096}, kMaxBytes}) {
        if (mode == MODE_CFB1 && bytes != kMaxBytes) continue;
        const std::string what = std::string(modeName(mode)) +
                                 (enciphering ? " encipher " : " decipher ") + sizeName(bytes);
        // The block calls count in bits: 1 MiB is 8388608. The signed 32-bit type limits a buffer
        // to less than 256 MiB.
        const auto bits = static_cast<std::int32_t>(8 * bytes);
        // CFB-1 runs the cipher forwards in both directions, so deciphering needs the enciphering
        // key too.
        const KeyRecord* key = enciphering || mode == MODE_CFB1 ? &enc : &dec;
        const CipherRecord* c = &record[mode];
        auto theirs = [&evp, bytes] { evp.update(bytes); };
        runPair({what + " " + coreName(), bytes,
                 [=] {
                   (void)(enciphering ? encryptBlocks(c, key, input, bits, output)
                                      : decryptBlocks(c, key, input, bits, output));
                 },
                 theirs},
                rounds);
        // Each width by itself, where the block work is the width's own.
        if (mode == MODE_CFB1 || (mode == MODE_CBC && enciphering)) continue;
        for (const AesImpl* w : widths) {
          const std::size_t blocks = bytes / 16;
          runPair({what + " " + w->name, bytes,
                   [=] {
                     // These calls bypass encryptBlocks and decryptBlocks and take the round
                     // count, 14 for AES-256, and a block count. The else branch is CBC
                     // deciphering, the other cases having been skipped above.
                     if (mode == MODE_ECB)
                       (enciphering ? w->encryptEcb : w->decryptEcb)(key->roundKeys, 14, input,
                                                                     output, blocks);
                     else
                       w->decryptCbc(key->roundKeys, 14, c->iv, input, output, blocks);
                   },
                   theirs},
                  rounds);
        }
      }
    }
  }

  // makeKey against EVP's re-initialisation with a new key only, the cipher kept.
  std::size_t count = 0;
  const AesImpl* const* impls = allImpls(&count);
  for (bool enciphering : {true, false}) {
    const Evp evp(EVP_aes_256_ecb(), enciphering);
    for (std::size_t i = 0; i < count; ++i) {
      // The pin holds for the whole process and steers the makeKey calls timed below. It would
      // also change what coreName() reports, so the block measurements come first.
      if (!impls[i]->runnable() || pinCore(impls[i]->name) != RESULT_OK) continue;
      // Static, so the lambda refers to it directly; a local captured by copy would be const there
      // and makeKey could not fill it.
      static KeyRecord key;
      const std::uint8_t direction = enciphering ? DIRECTION_ENCRYPT : DIRECTION_DECRYPT;
      runPair({std::string("makeKey AES-256 ") + (enciphering ? "encipher " : "decipher ") +
                   impls[i]->name,
               0, [=] { (void)makeKey(&key, direction, 256, kKeyText); },
               [&evp, enciphering] {
                 // The null cipher argument keeps the one already set. EVP gets raw key bytes
                 // while makeKey starts from hex text, so our time includes reading the digits.
                 if (enciphering)
                   EVP_EncryptInit_ex(evp.ctx, nullptr, nullptr, kKey, nullptr);
                 else
                   EVP_DecryptInit_ex(evp.ctx, nullptr, nullptr, kKey, nullptr);
               }},
              rounds);
    }
  }
  return 0;
}
