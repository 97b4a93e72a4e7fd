#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/aes_ct_impl.h"
#include "cipher/wipe.h"

namespace cipher::ct {

namespace {

// SubWord through the bitsliced S-box: byte i of the word is position i of
// each plane, the other positions are idle.
void subWord(std::uint8_t t[4]) {
  std::uint64_t q[8] = {};
  for (int b = 0; b < 8; ++b)
    for (int i = 0; i < 4; ++i) q[b] |= static_cast<std::uint64_t>((t[i] >> b) & 1) << i;
  subBytes(q);
  for (int i = 0; i < 4; ++i) {
    unsigned byte = 0;
    for (int b = 0; b < 8; ++b) byte |= static_cast<unsigned>((q[b] >> i) & 1) << b;
    t[i] = static_cast<std::uint8_t>(byte);
  }
  wipe(q, sizeof q);
}

}  // namespace

void scheduleKey(const std::uint8_t* k, int keyBits, std::uint8_t direction,
                 std::uint8_t* schedule) {
  const int nk = keyBits / 32;
  const int rounds = nk + 6;
  const int words = 4 * (rounds + 1);
  // FIPS-197 5.2: w[i] = w[i - nk] ^ temp; only i (public) chooses the steps.
  std::uint8_t w[60][4];
  std::memcpy(w, k, static_cast<std::size_t>(4 * nk));
  std::uint8_t rcon = 1;
  for (int i = nk; i < words; ++i) {
    std::uint8_t t[4];
    std::memcpy(t, w[i - 1], 4);
    if (i % nk == 0) {
      const std::uint8_t first = t[0];
      t[0] = t[1];
      t[1] = t[2];
      t[2] = t[3];
      t[3] = first;
      subWord(t);
      t[0] ^= rcon;
      rcon = static_cast<std::uint8_t>((rcon << 1) ^ ((rcon >> 7) * 0x1b));
    } else if (nk > 6 && i % nk == 4) {
      subWord(t);
    }
    for (int j = 0; j < 4; ++j) w[i][j] = static_cast<std::uint8_t>(w[i - nk][j] ^ t[j]);
    wipe(t, sizeof t);
  }

  // Round key r goes in the frame its round works in: enciphering, r pending
  // ShiftRows backwards; deciphering, rounds - r forwards. Row `row` moves by
  // `shift` * row columns; four copies make the four blocks of a lane. Every
  // round key but the first also carries the S-box's 0x63 for the rounds.
  alignas(64) std::uint8_t copies[64];
  std::uint64_t q[8];
  for (int r = 0; r <= rounds; ++r) {
    const int shift = direction == 0 ? (-r) & 3 : (rounds - r) & 3;
    for (int c = 0; c < 4; ++c)
      for (int row = 0; row < 4; ++row) {
        const std::uint8_t byte = w[4 * r + ((c + shift * row) & 3)][row] ^ (r == 0 ? 0 : 0x63);
        for (int j = 0; j < 4; ++j) copies[16 * j + 4 * c + row] = byte;
      }
    loadBatch(copies, q);
    std::memcpy(schedule + kRoundKeyBytes * static_cast<std::size_t>(r), q, sizeof q);
  }
  wipe(w, sizeof w);
  wipe(copies, sizeof copies);
  wipe(q, sizeof q);
}

}  // namespace cipher::ct
