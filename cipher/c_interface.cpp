// SPDX-License-Identifier: MIT
// The C interface (cipher.h) over the C++ one: the same calls on the same records.
//
// kaltor_key and kaltor_cipher are the C++ records' size, alignment and layout,
// so a pointer to one is handed on as a pointer to the other; the checks below
// keep the two headers in step.
#include <cstddef>

#include "cipher/cipher.h"
#include "cipher/cipher_interface.h"
#include "cipher/wipe.h"

namespace kaltor::cipher {

// The macros are checked along with the types, so storage that a C caller sizes and aligns from
// KALTOR_KEY_BYTES and KALTOR_KEY_ALIGN fits a KeyRecord exactly.
static_assert(sizeof(kaltor_key) == sizeof(KeyRecord) && KALTOR_KEY_BYTES == sizeof(KeyRecord));
static_assert(alignof(kaltor_key) == alignof(KeyRecord) && KALTOR_KEY_ALIGN == alignof(KeyRecord));
static_assert(sizeof(kaltor_cipher) == sizeof(CipherRecord));
// Equal sizes alone would still let two fields trade places, so the offsets are compared too.
static_assert(offsetof(kaltor_cipher, mode) == offsetof(CipherRecord, mode));
static_assert(offsetof(kaltor_cipher, iv) == offsetof(CipherRecord, iv));
// Directions, modes and result codes cross the boundary as plain numbers with no translation, so a
// value changed in one header alone must stop the build here.
static_assert(KALTOR_DIRECTION_ENCRYPT == DIRECTION_ENCRYPT);
static_assert(KALTOR_DIRECTION_DECRYPT == DIRECTION_DECRYPT);
static_assert(KALTOR_MODE_ECB == MODE_ECB && KALTOR_MODE_CBC == MODE_CBC &&
              KALTOR_MODE_CFB1 == MODE_CFB1);
static_assert(KALTOR_OK == RESULT_OK && KALTOR_ERR_KEY_DIRECTION == ERR_KEY_DIRECTION &&
              KALTOR_ERR_KEY_TEXT == ERR_KEY_TEXT && KALTOR_ERR_KEY_RECORD == ERR_KEY_RECORD &&
              KALTOR_ERR_CIPHER_MODE == ERR_CIPHER_MODE &&
              KALTOR_ERR_CIPHER_STATE == ERR_CIPHER_STATE && KALTOR_ERR_IV_TEXT == ERR_IV_TEXT &&
              KALTOR_ERR_CORE == ERR_CORE);

namespace {

// The pointer's type picks the overload, and constness carries over. Nothing is copied: the C++
// code works directly in the caller's storage, and a null pointer stays null.
KeyRecord* record(kaltor_key* key) { return reinterpret_cast<KeyRecord*>(key); }
const KeyRecord* record(const kaltor_key* key) { return reinterpret_cast<const KeyRecord*>(key); }
CipherRecord* record(kaltor_cipher* c) { return reinterpret_cast<CipherRecord*>(c); }
const CipherRecord* record(const kaltor_cipher* c) {
  return reinterpret_cast<const CipherRecord*>(c);
}

}  // namespace

}  // namespace kaltor::cipher

using kaltor::cipher::record;

extern "C" {

int kaltor_make_key(kaltor_key* key, uint8_t direction, int32_t key_bits, const char* key_text) {
  return kaltor::cipher::makeKey(record(key), direction, key_bits, key_text);
}

int kaltor_cipher_init(kaltor_cipher* cipher, uint8_t mode, const char* iv_text) {
  return kaltor::cipher::cipherInit(record(cipher), mode, iv_text);
}

// Both records go through the const overloads of record, and the int32_t result is handed back
// unchanged.
int32_t kaltor_encrypt_blocks(const kaltor_cipher* cipher, const kaltor_key* key, const uint8_t* in,
                              int32_t in_bits, uint8_t* out) {
  return kaltor::cipher::encryptBlocks(record(cipher), record(key), in, in_bits, out);
}

int32_t kaltor_decrypt_blocks(const kaltor_cipher* cipher, const kaltor_key* key, const uint8_t* in,
                              int32_t in_bits, uint8_t* out) {
  return kaltor::cipher::decryptBlocks(record(cipher), record(key), in, in_bits, out);
}

int kaltor_pin_core(const char* name) { return kaltor::cipher::pinCore(name); }

const char* kaltor_core_name(void) { return kaltor::cipher::coreName(); }

// Gives callers that cannot read the header's macros, such as bindings from another language, the
// size to allocate at run time; the assertions above hold it equal to KALTOR_KEY_BYTES.
size_t kaltor_key_bytes(void) { return sizeof(kaltor_key); }

size_t kaltor_key_align(void) { return alignof(kaltor_key); }

// Null is accepted and does nothing. The size is that of the whole record, not of the pointer, and
// the storage itself is not freed: it stays the caller's.
void kaltor_wipe_key(kaltor_key* key) {
  if (key != nullptr) kaltor::cipher::wipe(key, sizeof *key);
}

}  // extern "C"
