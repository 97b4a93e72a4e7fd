// SPDX-License-Identifier: MIT
// Deciphers arbitrary bytes under an arbitrary passphrase through the tool's own
// run (transformFile over an in-memory FileOps) and checks what it printed, its exit
// status and every byte it wrote against a small model written here from the
// file format's rules: the header check, the size parse and the `remaining` rule.
//
// Input: byte 0 the passphrase length, byte 1 flags, the passphrase, then the
// enciphered file. Flags:
//   bit 0     the 16 bytes after the passphrase are a header in the clear, which
//             is enciphered here, so that the fuzzer reaches every header text;
//   bits 1-3  the most bytes one read returns (short reads), 0 for no limit;
//   bits 4-6  the most bytes one write takes (short writes), 0 for no limit;
//   bit 7     three more bytes give a data length up to three chunks, the data
//             repeated to it, so that runs cross chunk boundaries.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/cipher_interface.h"
#include "fuzz/fuzz_input.h"
#include "tool/output/output_file.h"
#include "tool/run/runs.h"
#include "tool/start/key_text.h"

namespace {

using kaltorfuzz::FuzzInput;

// The in-memory file the run reads and the bytes it writes.
struct MemoryIo {
  const std::uint8_t* file = nullptr;
  std::size_t fileSize = 0;
  std::size_t position = 0;
  std::size_t readLimit = 0;   // 0: no limit
  std::size_t writeLimit = 0;  // 0: no limit
  std::vector<std::uint8_t> written;
};
MemoryIo io;

constexpr int kFd = 42;  // the only descriptor the run is given

ssize_t memoryRead(int fd, void* buf, std::size_t count) {
  if (fd != kFd) std::abort();
  std::size_t n = std::min(count, io.fileSize - io.position);
  if (io.readLimit != 0) n = std::min(n, io.readLimit);
  if (n > 0) std::memcpy(buf, io.file + io.position, n);
  io.position += n;
  return static_cast<ssize_t>(n);
}

ssize_t memoryWrite(int fd, const void* buf, std::size_t count) {
  if (fd != kFd) std::abort();
  std::size_t n = count;
  if (io.writeLimit != 0) n = std::min(n, io.writeLimit);
  const auto* p = static_cast<const std::uint8_t*>(buf);
  io.written.insert(io.written.end(), p, p + n);
  return static_cast<ssize_t>(n);
}

int noSync(int) { return 0; }
int noClose(int) { return 0; }
// Only the run's reads and writes are reached; the output's other steps stay
// the C library's and are never called here.
const kaltor::FileOps memoryOps = [] {
  kaltor::FileOps ops = kaltor::posixFileOps;
  ops.read = memoryRead;
  ops.write = memoryWrite;
  ops.fsync = noSync;
  ops.close = noClose;
  return ops;
}();

// Standard output is a memory file, so that the messages can be compared.
int stdoutCopy = -1;

std::string takePrinted() {
  std::string text;
  const off_t size = lseek(1, 0, SEEK_END);
  if (size > 0) {
    text.resize(static_cast<std::size_t>(size));
    if (pread(1, text.data(), text.size(), 0) != size) std::abort();
  }
  if (ftruncate(1, 0) != 0 || lseek(1, 0, SEEK_SET) != 0) std::abort();
  return text;
}

void check(bool ok, const char* what) {
  if (!ok) {
    if (stdoutCopy >= 0) dup2(stdoutCopy, 1);
    fprintf(stderr, "decipher_file: %s\n", what);
    std::abort();
  }
}

// --- the model ------------------------------------------------------------------

// Key text: digit i is the low four bits of character i mod L, in upper case.
void modelKeyText(const std::string& passphrase, char keyText[64]) {
  const std::size_t length = std::strlen(passphrase.c_str());
  for (std::size_t i = 0; i < 64; ++i) {
    const int v = length == 0 ? 0 : static_cast<unsigned char>(passphrase[i % length]) & 0x0F;
    keyText[i] = "0123456789ABCDEF"[v];
  }
}

bool isSpace(std::uint8_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Text as the header writer makes it: white space or printable bytes up to the
// first zero byte, nothing but zero bytes after it.
bool modelIsText(const std::uint8_t h[16]) {
  bool ended = false;
  for (int i = 0; i < 16; ++i) {
    if (ended) {
      if (h[i] != 0) return false;
    } else if (h[i] == 0) {
      ended = true;
    } else if (!isSpace(h[i]) && (h[i] < 0x20 || h[i] > 0x7E)) {
      return false;
    }
  }
  return true;
}

// The decimal size at the start of the header, as a 64-bit value before the
// clamp, kept from growing past the 32-bit range by stopping at it.
std::int64_t modelSize(const std::uint8_t h[16]) {
  int i = 0;
  while (i < 16 && isSpace(h[i])) ++i;
  int sign = 1;
  if (i < 16 && (h[i] == '+' || h[i] == '-')) {
    if (h[i] == '-') sign = -1;
    ++i;
  }
  std::int64_t value = 0;
  for (; i < 16 && h[i] >= '0' && h[i] <= '9'; ++i) {
    value = value * 10 + (h[i] - '0');
    if (value > 4294967296LL) value = 4294967296LL;
  }
  value *= sign;
  return std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX);
}

struct Expected {
  int status;
  std::string printed;
  std::vector<std::uint8_t> written;
  std::size_t mostRead;  // the run may read no further than this
};

Expected model(const std::vector<std::uint8_t>& file, const char keyText[64]) {
  Expected e{1, "", {}, file.size()};
  if (file.size() < 16) {
    e.printed = "** ERROR reading input\n";
    return e;
  }
  kaltor::cipher::KeyRecord key;
  kaltor::cipher::CipherRecord ecb;
  check(kaltor::cipher::makeKey(&key, kaltor::cipher::DIRECTION_DECRYPT, 256, keyText) == 1,
        "model makeKey");
  check(kaltor::cipher::cipherInit(&ecb, kaltor::cipher::MODE_ECB, nullptr) == 1,
        "model cipherInit");
  std::uint8_t header[16];
  kaltor::cipher::decryptBlocks(&ecb, &key, file.data(), 128, header);
  if (!modelIsText(header)) {
    e.printed = "** ERROR, wrong key or not an enciphered file\n";
    return e;
  }
  // Blocks of 16 after the header; each writes 16 bytes, so the total is the
  // size cut to the blocks. Fewer data bytes than the size's blocks is a file
  // cut short: its whole blocks are written, a cut one never.
  const std::int64_t remaining = modelSize(header);
  const std::size_t dataLength = file.size() - 16;
  const std::int64_t needed = 16 * ((std::max<std::int64_t>(remaining, 0) + 15) / 16);
  const bool cutShort = static_cast<std::int64_t>(dataLength) < needed;
  const std::size_t pieces = cutShort ? dataLength / 16 : (dataLength + 15) / 16;
  const std::int64_t out = std::min<std::int64_t>(std::max<std::int64_t>(remaining, 0),
                                                  16 * static_cast<std::int64_t>(pieces));
  std::vector<std::uint8_t> padded(16 * pieces, 0);
  std::copy_n(file.begin() + 16, std::min(dataLength, padded.size()), padded.begin());
  std::vector<std::uint8_t> plain(padded.size());
  const std::size_t n = static_cast<std::size_t>(out + 15) / 16;
  kaltor::cipher::decryptBlocks(&ecb, &key, padded.data(), static_cast<std::int32_t>(128 * n),
                                plain.data());
  e.status = cutShort ? 1 : 0;
  if (cutShort) e.printed = "** ERROR, file 'input' is cut short **\n";
  e.written.assign(plain.begin(), plain.begin() + out);
  e.mostRead = static_cast<std::size_t>(
      std::min<std::int64_t>(16 + needed, static_cast<std::int64_t>(file.size())));
  return e;
}

std::vector<std::uint8_t> encipherHeader(const std::uint8_t text[16], const char keyText[64]) {
  kaltor::cipher::KeyRecord key;
  kaltor::cipher::CipherRecord ecb;
  check(kaltor::cipher::makeKey(&key, kaltor::cipher::DIRECTION_ENCRYPT, 256, keyText) == 1,
        "header makeKey");
  check(kaltor::cipher::cipherInit(&ecb, kaltor::cipher::MODE_ECB, nullptr) == 1,
        "header cipherInit");
  std::vector<std::uint8_t> block(16);
  kaltor::cipher::encryptBlocks(&ecb, &key, text, 128, block.data());
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  stdoutCopy = dup(1);
  const int memory = memfd_create("kaltor-stdout", 0);
  if (memory < 0 || dup2(memory, 1) != 1) std::abort();
  close(memory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in{data, size};
  const std::size_t passLength = kaltorfuzz::takeByte(&in);
  const std::uint8_t flags = kaltorfuzz::takeByte(&in);
  std::string passphrase(passLength, '\0');
  kaltorfuzz::takeBytes(&in, reinterpret_cast<std::uint8_t*>(passphrase.data()), passLength);
  char keyText[64];
  modelKeyText(passphrase, keyText);

  std::vector<std::uint8_t> file;
  if ((flags & 1) != 0) {
    std::uint8_t text[16];
    kaltorfuzz::takeBytes(&in, text, 16);
    file = encipherHeader(text, keyText);
  }
  std::size_t longLength = 0;
  if ((flags & 0x80) != 0) {
    const std::size_t lo = kaltorfuzz::takeByte(&in);
    const std::size_t mid = kaltorfuzz::takeByte(&in);
    const std::size_t hi = kaltorfuzz::takeByte(&in);
    longLength = (lo | mid << 8 | hi << 16) % (3 * kaltor::kChunkBytes + 64);
  }
  file.insert(file.end(), in.data, in.data + in.size);
  if ((flags & 0x80) != 0) {
    const std::size_t start = (flags & 1) != 0 ? 16 : 0;
    const std::size_t have = file.size() - start;
    file.resize(start + longLength, 0);
    // The data repeated: each copy doubles the part already filled.
    for (std::size_t filled = std::min(have, longLength); have > 0 && filled < longLength;) {
      const std::size_t n = std::min(filled, longLength - filled);
      std::memcpy(file.data() + start + filled, file.data() + start, n);
      filled += n;
    }
  }

  const int readSel = (flags >> 1) & 7;
  const int writeSel = (flags >> 4) & 7;
  io = MemoryIo{};
  io.file = file.data();
  io.fileSize = file.size();
  io.readLimit = readSel == 0 ? 0 : std::size_t{1} << (3 * (readSel - 1));
  io.writeLimit = writeSel == 0 ? 0 : std::size_t{1} << (3 * (writeSel - 1));

  // The run's own key text comes from the tool's mapping, so a difference in
  // the mapping shows as a wrong key or as wrong bytes.
  char runKeyText[kaltor::kKeyTextLength];
  kaltor::makeKeyText(passphrase.c_str(), runKeyText);
  check(std::memcmp(runKeyText, keyText, 64) == 0, "key text differs from the mapping");

  kaltor::OutputFile out{};
  out.fd = kFd;
  out.regular = true;
  takePrinted();
  const int status = kaltor::transformFile(kaltor::cipher::DIRECTION_DECRYPT, memoryOps, kFd,
                                           "input", &out, runKeyText)
                         ? 0
                         : 1;
  const std::string printed = takePrinted();

  const Expected e = model(file, keyText);
  check(status == e.status, "exit status");
  check(printed == e.printed, "message");
  check(io.written.size() == e.written.size(), "number of bytes written");
  check(io.written == e.written, "bytes written");
  check(io.position <= e.mostRead, "read past the blocks the size needs");
  return 0;
}
