// SPDX-License-Identifier: MIT
#include "cipher/aes_core.h"

#include <bit>
#include <cstring>

#include "cipher/aes_tables.h"
#include "cipher/wipe.h"

namespace kaltor::cipher {

namespace {

// Columns are handled as 32-bit words loaded with memcpy, so a word holds the
// column's bytes in host order. Only the shift that picks a row depends on it.
static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Bit position of a row's byte within a loaded word. Row 1 sits at bit 8 on a little-endian host
// and at bit 16 on a big-endian one, and is the byte at address p + 1 on both.
constexpr unsigned rowShift(unsigned row) { return kLittleEndian ? 8 * row : 24 - 8 * row; }

// memcpy allows any alignment of the caller's buffer and avoids reading bytes through a pointer of
// another type.
inline std::uint32_t loadWord(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

inline void storeWord(std::uint8_t* p, std::uint32_t w) { std::memcpy(p, &w, 4); }

inline std::size_t rowOf(std::uint32_t w, unsigned row) { return (w >> rowShift(row)) & 0xffu; }

// Table entries are stored as bytes and loaded in the same host order as the state, so the two can
// be XORed without swapping.
inline std::uint32_t entry(const WordTable& table, std::size_t x) {
  return loadWord(table[x].data());
}

inline std::uint32_t placeRow(std::uint8_t b, unsigned row) {
  return static_cast<std::uint32_t>(b) << rowShift(row);
}

}  // namespace

// tk holds the latest kc columns of the expanded key. Each step derives the next kc from them and
// emit() packs these into round keys of four columns. AES-192 needs 52 columns: the first emit()
// gives 6, seven steps give 42 more, and the eighth writes only the 4 still wanted.
int scheduleKey(const std::uint8_t k[32], int keyBits, RoundKeys roundKeys) {
  const int rounds = roundsFor(keyBits);
  const int kc = keyBits / 32;
  std::uint8_t tk[8][4];
  std::memcpy(tk, k, static_cast<std::size_t>(kc) * 4);

  int r = 0;
  int t = 0;
  auto emit = [&] {
    // r and t carry over between calls because a batch of 6 or 8 columns does not end where one
    // round key does. Testing r for each column stops a batch midway, before it writes past the
    // last round key.
    for (int j = 0; j < kc && r <= rounds; ++j) {
      std::memcpy(roundKeys[r][t], tk[j], 4);
      if (++t == 4) {
        t = 0;
        ++r;
      }
    }
  };
  auto xorWord = [&](int dst, int src) {
    for (int i = 0; i < 4; ++i) tk[dst][i] ^= tk[src][i];
  };

  emit();
  // Each emit() moves r on.
  for (int step = 0;; ++step) {
    if (r > rounds) break;
    // The last column, rotated by one byte and substituted, goes into the first: rows 0 to 3 take
    // rows 1, 2, 3 and 0. It must be read before the loops below overwrite it.
    for (int j = 0; j < 4; ++j) tk[0][j] ^= sbox[tk[kc - 1][(j + 1) % 4]];
    tk[0][0] ^= rcon[static_cast<std::size_t>(step)][0];
    if (kc != 8) {
      // Ascending order matters, as each column takes in the already updated one before it.
      for (int j = 1; j < kc; ++j) xorWord(j, j - 1);
    } else {
      for (int j = 1; j < 4; ++j) xorWord(j, j - 1);
      // A 256-bit key has one more substitution halfway, without rotation or round constant. It
      // uses the new tk[3], so the first half has to be finished.
      for (int i = 0; i < 4; ++i) tk[4][i] ^= sbox[tk[3][i]];
      for (int j = 5; j < 8; ++j) xorWord(j, j - 1);
    }
    emit();
  }
  // The columns left here are key material, and at the end of AES-128 they are the whole last
  // round key.
  wipe(tk, sizeof tk);
  return 0;
}

// Prepares the output of scheduleKey for decryptBlock, in place and without changing the order of
// the keys. For AES-128, keys 1 to 9 are converted while 0 and 10 stay as they are. Run it once
// per schedule, since a second pass would convert the middle keys again.
int invertSchedule(int keyBits, RoundKeys roundKeys) {
  for (int r = 1; r < roundsFor(keyBits); ++r) invMixColumnWords(roundKeys[r], 4);
  return 0;
}

void invMixColumnWords(std::uint8_t words[][4], std::uint8_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // InvMixColumns is linear, so the contributions of the four bytes can be looked up separately
    // and XORed. All four are read before the word is stored, which allows working in place.
    const std::uint32_t w = entry(invMixTable0, words[i][0]) ^ entry(invMixTable1, words[i][1]) ^
                            entry(invMixTable2, words[i][2]) ^ entry(invMixTable3, words[i][3]);
    storeWord(words[i], w);
  }
}

// The state stays in four column words between rounds; `out` is written once,
// after `in` has been read in full, which is what makes in == out safe.
int encryptBlock(const std::uint8_t in[16], std::uint8_t out[16], const RoundKeys roundKeys,
                 int rounds) {
  std::uint32_t s0 = loadWord(in) ^ loadWord(roundKeys[0][0]);
  std::uint32_t s1 = loadWord(in + 4) ^ loadWord(roundKeys[0][1]);
  std::uint32_t s2 = loadWord(in + 8) ^ loadWord(roundKeys[0][2]);
  std::uint32_t s3 = loadWord(in + 12) ^ loadWord(roundKeys[0][3]);

  for (int r = 1; r < rounds; ++r) {
    // One lookup does SubBytes and one byte's share of MixColumns. Taking row i from column c + i,
    // modulo 4, does ShiftRows: column 0 reads s0, s1, s2 and s3.
    const std::uint32_t t0 = entry(encTable0, rowOf(s0, 0)) ^ entry(encTable1, rowOf(s1, 1)) ^
                             entry(encTable2, rowOf(s2, 2)) ^ entry(encTable3, rowOf(s3, 3)) ^
                             loadWord(roundKeys[r][0]);
    const std::uint32_t t1 = entry(encTable0, rowOf(s1, 0)) ^ entry(encTable1, rowOf(s2, 1)) ^
                             entry(encTable2, rowOf(s3, 2)) ^ entry(encTable3, rowOf(s0, 3)) ^
                             loadWord(roundKeys[r][1]);
    const std::uint32_t t2 = entry(encTable0, rowOf(s2, 0)) ^ entry(encTable1, rowOf(s3, 1)) ^
                             entry(encTable2, rowOf(s0, 2)) ^ entry(encTable3, rowOf(s1, 3)) ^
                             loadWord(roundKeys[r][2]);
    const std::uint32_t t3 = entry(encTable0, rowOf(s3, 0)) ^ entry(encTable1, rowOf(s0, 1)) ^
                             entry(encTable2, rowOf(s1, 2)) ^ entry(encTable3, rowOf(s2, 3)) ^
                             loadWord(roundKeys[r][3]);
    // Copied only now, because each new column is built from all four old ones.
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }

  // ShiftRows and SubBytes; S[x] is the row-1 byte of encTable0[x].
  auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    // The last round has no MixColumns, so bare S-box bytes are put in their rows; they share no
    // bits, and OR joins them.
    return placeRow(encTable0[rowOf(a, 0)][1], 0) | placeRow(encTable0[rowOf(b, 1)][1], 1) |
           placeRow(encTable0[rowOf(c, 2)][1], 2) | placeRow(encTable0[rowOf(d, 3)][1], 3);
  };
  storeWord(out, last(s0, s1, s2, s3) ^ loadWord(roundKeys[rounds][0]));
  storeWord(out + 4, last(s1, s2, s3, s0) ^ loadWord(roundKeys[rounds][1]));
  storeWord(out + 8, last(s2, s3, s0, s1) ^ loadWord(roundKeys[rounds][2]));
  storeWord(out + 12, last(s3, s0, s1, s2) ^ loadWord(roundKeys[rounds][3]));
  return 0;
}

// Equivalent inverse cipher (FIPS-197 5.3.5): same structure as encryptBlock,
// with the rows shifted the other way.
int decryptBlock(const std::uint8_t in[16], std::uint8_t out[16], const RoundKeys roundKeys,
                 int rounds) {
  // Expects a schedule that has been through invertSchedule, and uses it from roundKeys[rounds]
  // down to roundKeys[0].
  std::uint32_t s0 = loadWord(in) ^ loadWord(roundKeys[rounds][0]);
  std::uint32_t s1 = loadWord(in + 4) ^ loadWord(roundKeys[rounds][1]);
  std::uint32_t s2 = loadWord(in + 8) ^ loadWord(roundKeys[rounds][2]);
  std::uint32_t s3 = loadWord(in + 12) ^ loadWord(roundKeys[rounds][3]);

  for (int r = rounds - 1; r >= 1; --r) {
    // Row i comes from column c - i, modulo 4, undoing ShiftRows: column 0 reads s0, s3, s2 and
    // s1. The tables apply InvMixColumns before the round key is added, which is why the middle
    // keys must be converted.
    const std::uint32_t t0 = entry(decTable0, rowOf(s0, 0)) ^ entry(decTable1, rowOf(s3, 1)) ^
                             entry(decTable2, rowOf(s2, 2)) ^ entry(decTable3, rowOf(s1, 3)) ^
                             loadWord(roundKeys[r][0]);
    const std::uint32_t t1 = entry(decTable0, rowOf(s1, 0)) ^ entry(decTable1, rowOf(s0, 1)) ^
                             entry(decTable2, rowOf(s3, 2)) ^ entry(decTable3, rowOf(s2, 3)) ^
                             loadWord(roundKeys[r][1]);
    const std::uint32_t t2 = entry(decTable0, rowOf(s2, 0)) ^ entry(decTable1, rowOf(s1, 1)) ^
                             entry(decTable2, rowOf(s0, 2)) ^ entry(decTable3, rowOf(s3, 3)) ^
                             loadWord(roundKeys[r][2]);
    const std::uint32_t t3 = entry(decTable0, rowOf(s3, 0)) ^ entry(decTable1, rowOf(s2, 1)) ^
                             entry(decTable2, rowOf(s1, 2)) ^ entry(decTable3, rowOf(s0, 3)) ^
                             loadWord(roundKeys[r][3]);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }

  auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    // No InvMixColumns in the last round, so the inverse S-box is used directly and roundKeys[0]
    // is the unconverted key.
    return placeRow(invSbox[rowOf(a, 0)], 0) | placeRow(invSbox[rowOf(b, 1)], 1) |
           placeRow(invSbox[rowOf(c, 2)], 2) | placeRow(invSbox[rowOf(d, 3)], 3);
  };
  storeWord(out, last(s0, s3, s2, s1) ^ loadWord(roundKeys[0][0]));
  storeWord(out + 4, last(s1, s0, s3, s2) ^ loadWord(roundKeys[0][1]));
  storeWord(out + 8, last(s2, s1, s0, s3) ^ loadWord(roundKeys[0][2]));
  storeWord(out + 12, last(s3, s2, s1, s0) ^ loadWord(roundKeys[0][3]));
  return 0;
}

}  // namespace kaltor::cipher
