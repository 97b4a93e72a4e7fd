// SPDX-License-Identifier: MIT
// Throughput of the cipher library over 64 KiB: single-block transforms and
// the block calls in ECB and CBC on every AES implementation this CPU can run
// (by name: KALTOR_CORE needs no rebuild, and the figures say which ran), and
// OpenSSL's EVP AES on the same buffer, with the ratios to OpenSSL printed at
// the end of each run. OPENSSL_ia32cap=~0x200000200000000 in the environment
// turns OpenSSL's AES-NI off, which compares the table core with OpenSSL's
// software AES.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/aes_impl.h"
#include "cipher/cipher_interface.h"
#include "cipher/rounds.h"

namespace {

using namespace kaltor::cipher;

constexpr std::size_t kBytes = 64 * 1024;
constexpr const char* kKeyText = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
constexpr const char* kIvText = "000102030405060708090a0b0c0d0e0f";

alignas(64) std::uint8_t input[kBytes];
alignas(64) std::uint8_t output[kBytes];

void fillInput() {
  std::uint32_t x = 0x12345678;
  for (auto& b : input) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kBytes));
}

// Makes `key` on the implementation `core`; false (the benchmark then skips)
// when it cannot run here.
bool keyOn(benchmark::State& state, const std::string& core, std::uint8_t direction, int keyBits,
           KeyRecord* key) {
  if (pinCore(core.c_str()) != RESULT_OK ||
      makeKey(key, direction, keyBits, kKeyText) != RESULT_OK) {
    state.SkipWithError("implementation not available");
    return false;
  }
  return true;
}

// One call of the implementation per block, as CFB-1 makes them.
void singleBlocks(benchmark::State& state, const std::string& core, bool enciphering, int keyBits) {
  KeyRecord key{};
  if (!keyOn(state, core, enciphering ? DIRECTION_ENCRYPT : DIRECTION_DECRYPT, keyBits, &key))
    return;
  const auto block = enciphering ? key.impl->encryptBlock : key.impl->decryptBlock;
  const int rounds = kaltor::cipher::roundsFor(keyBits);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBytes; i += 16)
      block(key.roundKeys, rounds, input + i, output + i);
    benchmark::ClobberMemory();
  }
  finish(state);
}

void blockCalls(benchmark::State& state, const std::string& core, bool enciphering,
                std::uint8_t mode, int keyBits) {
  KeyRecord key{};
  if (!keyOn(state, core, enciphering ? DIRECTION_ENCRYPT : DIRECTION_DECRYPT, keyBits, &key))
    return;
  CipherRecord record{};
  cipherInit(&record, mode, kIvText);
  constexpr auto bits = static_cast<std::int32_t>(kBytes * 8);
  for (auto _ : state) {
    const std::int32_t done = enciphering ? encryptBlocks(&record, &key, input, bits, output)
                                          : decryptBlocks(&record, &key, input, bits, output);
    benchmark::DoNotOptimize(done);
    benchmark::ClobberMemory();
  }
  finish(state);
}

void opensslCalls(benchmark::State& state, bool enciphering, std::uint8_t mode, int keyBits) {
  const EVP_CIPHER* type = mode == MODE_ECB
                               ? (keyBits == 128 ? EVP_aes_128_ecb() : EVP_aes_256_ecb())
                               : (keyBits == 128 ? EVP_aes_128_cbc() : EVP_aes_256_cbc());
  std::uint8_t key[32];
  std::uint8_t iv[16] = {};
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i * 13);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr || EVP_CipherInit_ex(ctx, type, nullptr, key, iv, enciphering ? 1 : 0) != 1) {
    state.SkipWithError("OpenSSL set-up failed");
    EVP_CIPHER_CTX_free(ctx);
    return;
  }
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : state) {
    int length = 0;
    EVP_CipherUpdate(ctx, output, &length, input, static_cast<int>(kBytes));
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  finish(state);
}

std::string modeName(std::uint8_t mode) { return mode == MODE_ECB ? "ECB" : "CBC"; }

// Names are joined with append: gcc 12 warns falsely (-Wrestrict) on
// operator+ with a string literal on the left.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string name;
  for (std::string_view part : parts) name.append(part);
  return name;
}

std::vector<std::string> runnableCores() {
  std::size_t count = 0;
  const AesImpl* const* impls = allImpls(&count);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    if (impls[i]->runnable()) names.emplace_back(impls[i]->name);
  }
  return names;
}

void registerAll() {
  const std::vector<std::string> cores = runnableCores();
  for (int bits : {128, 256}) {
    const std::string aes = join({"/AES-", std::to_string(bits), "/"});
    for (const std::string& core : cores) {
      benchmark::RegisterBenchmark(join({"encryptBlock", aes, core}).c_str(), singleBlocks, core,
                                   true, bits);
      benchmark::RegisterBenchmark(join({"decryptBlock", aes, core}).c_str(), singleBlocks, core,
                                   false, bits);
    }
  }
  for (std::uint8_t mode : {MODE_ECB, MODE_CBC}) {
    for (int bits : {128, 256}) {
      const std::string tail = join({"/", modeName(mode), "/AES-", std::to_string(bits), "/"});
      for (const std::string& core : cores) {
        benchmark::RegisterBenchmark(join({"encryptBlocks", tail, core}).c_str(), blockCalls, core,
                                     true, mode, bits);
        benchmark::RegisterBenchmark(join({"decryptBlocks", tail, core}).c_str(), blockCalls, core,
                                     false, mode, bits);
      }
      benchmark::RegisterBenchmark(join({"encryptBlocks", tail, "openssl"}).c_str(), opensslCalls,
                                   true, mode, bits);
      benchmark::RegisterBenchmark(join({"decryptBlocks", tail, "openssl"}).c_str(), opensslCalls,
                                   false, mode, bits);
    }
  }
}

// The console output, plus each of our block-call figures as a fraction of
// OpenSSL's for the same operation, mode and key size.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own default reporter does.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printRatios() const {
    constexpr double kMiB = 1024.0 * 1024.0;
    // Cycles per byte at the clock rate the library reads from the system (the
    // nominal one where the CPU boosts).
    const double hz = benchmark::CPUInfo::Get().cycles_per_second;
    const char* cap = std::getenv("OPENSSL_ia32cap");
    std::printf(
        "\nRatio to OpenSSL EVP (OPENSSL_ia32cap=%s) and to the table core, cycles per "
        "byte at %.0f MHz:\n",
        cap != nullptr ? cap : "unset", hz / 1e6);
    for (const auto& [name, rate] : rates_) {
      // "op/mode/AES-n/impl", with "_median" and the like after impl when repeated.
      const std::size_t slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      const std::size_t underscore = name.find('_', slash);
      const std::string impl = name.substr(slash + 1, underscore - slash - 1);
      const std::string suffix = underscore == std::string::npos ? "" : name.substr(underscore);
      if (impl == "openssl" || (suffix != "" && suffix != "_mean" && suffix != "_median")) continue;
      auto base = rates_.find(name.substr(0, slash) + "/openssl" + suffix);
      if (base == rates_.end() || base->second <= 0) continue;
      std::printf("  %-44s %8.1f MiB/s %6.1f c/B  %5.2f x OpenSSL (%.1f MiB/s, %.1f c/B)",
                  name.c_str(), rate / kMiB, hz / rate, rate / base->second, base->second / kMiB,
                  hz / base->second);
      auto table = rates_.find(name.substr(0, slash) + "/table" + suffix);
      if (impl != "table" && table != rates_.end() && table->second > 0)
        std::printf("  %5.2f x table", rate / table->second);
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  fillInput();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
