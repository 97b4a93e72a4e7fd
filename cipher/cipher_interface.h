// SPDX-License-Identifier: MIT
// The block cipher library's interface. Constant-time but for the table core.
//
// The same calls for C and other languages' FFI: <kaltor/cipher.h>, described
// with these in kaltor_cipher(3).
//
// Key records and cipher records made from hexadecimal text, and runs of whole 16-byte blocks in
// ECB, CBC and CFB-1 mode. Every outcome is a signed result code; nothing is printed, thrown or
// allocated.
//
// Hexadecimal digits are '0'-'9', 'a'-'f' and 'A'-'F'; every other byte (the
// terminating zero and bytes with the top bit set included) is not a digit. Two
// characters make one byte, the first giving the high four bits.
#pragma once

#if __cplusplus < 201703L
#error "cipher_interface.h needs C++17 or later (inline variables)"
#endif

#include <cstdint>

#include "cipher/schedule_area.h"

// The library's objects are built with hidden visibility; these are the names its
// shared library exports.
#ifndef KALTOR_CIPHER_API
#if defined(__GNUC__)
#define KALTOR_CIPHER_API __attribute__((visibility("default")))
#else
#define KALTOR_CIPHER_API
#endif
#endif

namespace kaltor::cipher {

struct AesImpl;

inline constexpr std::uint8_t DIRECTION_ENCRYPT = 0;
inline constexpr std::uint8_t DIRECTION_DECRYPT = 1;

inline constexpr std::uint8_t MODE_ECB = 1;
inline constexpr std::uint8_t MODE_CBC = 2;
inline constexpr std::uint8_t MODE_CFB1 = 3;

inline constexpr int RESULT_OK = 1;
inline constexpr int ERR_KEY_DIRECTION = -1;  // direction neither 0 nor 1
inline constexpr int ERR_KEY_TEXT = -2;       // key length not 128/192/256, or a non-digit
inline constexpr int ERR_KEY_RECORD = -3;     // no key record
inline constexpr int ERR_CIPHER_MODE = -4;    // mode not 1, 2 or 3
inline constexpr int ERR_CIPHER_STATE = -5;   // missing record, wrong key direction, bad mode
inline constexpr int ERR_IV_TEXT = -7;        // a non-digit in the IV text (-6 is unused)
inline constexpr int ERR_CORE = -8;           // no runnable AES implementation of that name

// Holds the key text in the clear and the round keys: wipe it after use
// (kaltor_wipe_key of <kaltor/cipher.h>, or explicit_bzero on the whole record).
struct KeyRecord {
  std::uint8_t direction;  // DIRECTION_ENCRYPT or DIRECTION_DECRYPT
  std::int32_t keyLength;  // in bits: 128, 192 or 256
  char keyText[64];        // first keyLength/4 characters of the key text, no terminator
  // The AES implementation that made the round keys; the block calls run it, so a
  // record is never read in another implementation's layout. Set by a successful
  // makeKey, cleared by a failed one; the block calls refuse a record (zeroed)
  // where it is null.
  const AesImpl* impl;
  // The round keys, converted for deciphering when direction is 1, in the layout
  // of `impl`.
  alignas(kScheduleAlign) std::uint8_t roundKeys[kScheduleBytes];
};

struct CipherRecord {
  std::uint8_t mode;  // MODE_ECB, MODE_CBC or MODE_CFB1
  std::uint8_t iv[16];
};

// Fills `key` for `direction` and a key of `keyLength` bits from `keyText`, of
// which at most keyLength/4 characters are read (a terminator before that ends
// the copy and fails the parse). A null `keyText` reuses the record's stored key
// text. Checks, in order: null record -3; direction -1; key length -2; key text
// -2. A failure leaves what was stored before it (direction, key length, key
// text) and a record that the block calls refuse (-5). Returns RESULT_OK on
// success. The round keys are made by the active AES implementation (see
// pinCore), which the record then names; the round count follows from the
// record's key length, so keys of every length work side by side. Nothing
// outside the record is written: calls on distinct records are safe from
// several threads at once. The key text is read without branches or look-ups on
// its content, but the table-driven implementation's schedule is not
// constant-time.
KALTOR_CIPHER_API int makeKey(KeyRecord* key, std::uint8_t direction, std::int32_t keyLength,
                              const char* keyText);

// Sets the mode and the IV of `cipher`, which must exist. A null `ivText` gives a
// zero IV; otherwise its first 32 characters are read as 16 bytes. Returns
// RESULT_OK; -4 for a bad mode (record untouched); -7 at the first non-digit of
// the IV text (mode and the IV bytes made before it stay stored).
KALTOR_CIPHER_API int cipherInit(CipherRecord* cipher, std::uint8_t mode, const char* ivText);

// Enciphers inputBits/128 (rounded toward zero) whole blocks from `input` into
// `output` in the record's mode and returns that count times 128: a value of 0
// or below processes nothing (-200 returns -128). Returns -5 when a record is
// null, the key was made for deciphering (or names no implementation), or the
// mode is not valid. Every call chains from the record's IV afresh; neither
// record changes: to go on with a CBC or CFB-1 chain in the next call, write the
// last 16 ciphertext bytes of this one into the record's IV. `input` and
// `output` may be the same area but must not overlap in part. At most INT32_MAX
// bits a call: 268435440 bytes.
KALTOR_CIPHER_API std::int32_t encryptBlocks(const CipherRecord* cipher, const KeyRecord* key,
                                             const std::uint8_t* input, std::int32_t inputBits,
                                             std::uint8_t* output);

// Deciphers like encryptBlocks. ECB and CBC need a key made for deciphering;
// CFB-1 runs the forward transform and needs a key made for enciphering; any
// other pairing, a null record or a bad mode returns -5.
KALTOR_CIPHER_API std::int32_t decryptBlocks(const CipherRecord* cipher, const KeyRecord* key,
                                             const std::uint8_t* input, std::int32_t inputBits,
                                             std::uint8_t* output);

// Makes the AES implementation called `name` the one makeKey uses from now on
// (key records made before keep theirs). The names: "vaes" and "aesni" (x86-64
// with VAES, or with the AES instructions); the constant-time software entries
// "ct256" (x86-64 with AVX2), "ct128" (x86-64, aarch64) and "ct64" (everywhere);
// "table" (everywhere, not constant-time). Returns
// RESULT_OK, or ERR_CORE when `name` is null, unknown or cannot run on this build
// and CPU (the active one then stays). Which implementation runs changes the
// instructions, never the bytes. Safe to call from any thread.
//
// Without a pin the library takes, at its first use, the implementation that the
// environment variable KALTOR_CORE names if it can run here, else the first one
// that can of "vaes", "aesni", "armv8", "ct256", "ct128", "ct64", "table".
KALTOR_CIPHER_API int pinCore(const char* name);

// The name of the implementation makeKey uses now.
KALTOR_CIPHER_API const char* coreName();

}  // namespace kaltor::cipher
