/* SPDX-License-Identifier: MIT */
/* The block cipher library's C interface, valid C11 and C++: the calls of
   <kaltor/cipher_interface.h> under C names, over the same code, with the same
   results and codes. kaltor_cipher(3) describes every call.

   Key records and cipher records made from hexadecimal text, and runs of whole
   16-byte blocks in ECB, CBC and CFB-1 mode. Every outcome is a signed result
   code; nothing is printed or allocated. Every call is safe from several
   threads at once on distinct records. */
#ifndef KALTOR_CIPHER_H
#define KALTOR_CIPHER_H

#include <stddef.h>
#include <stdint.h>

/* The library's objects are built with hidden visibility; these are the names
   its shared library exports. */
#ifndef KALTOR_CIPHER_API
#if defined(__GNUC__)
#define KALTOR_CIPHER_API __attribute__((visibility("default")))
#else
#define KALTOR_CIPHER_API
#endif
#endif

#ifdef __cplusplus
#define KALTOR_ALIGNAS(n) alignas(n)
extern "C" {
#else
#define KALTOR_ALIGNAS(n) _Alignas(n)
#endif

#define KALTOR_DIRECTION_ENCRYPT 0
#define KALTOR_DIRECTION_DECRYPT 1

#define KALTOR_MODE_ECB 1
#define KALTOR_MODE_CBC 2
#define KALTOR_MODE_CFB1 3

#define KALTOR_OK 1
#define KALTOR_ERR_KEY_DIRECTION (-1) /* direction neither 0 nor 1 */
#define KALTOR_ERR_KEY_TEXT (-2)      /* key length not 128/192/256, or a non-digit */
#define KALTOR_ERR_KEY_RECORD (-3)    /* no key record */
#define KALTOR_ERR_CIPHER_MODE (-4)   /* mode not 1, 2 or 3 */
#define KALTOR_ERR_CIPHER_STATE (-5)  /* missing or unmade record, wrong key direction, bad mode */
#define KALTOR_ERR_IV_TEXT (-7)       /* a non-digit in the IV text (-6 is unused) */
#define KALTOR_ERR_CORE (-8)          /* no runnable AES implementation of that name */

/* Size and alignment of a key record; kaltor_key_bytes() and
   kaltor_key_align() give them to languages without this header. */
#define KALTOR_KEY_BYTES 1152
#define KALTOR_KEY_ALIGN 64

/* A key record: opaque, allocated by the caller (on the stack, in a structure,
   or with aligned_alloc), filled by kaltor_make_key. It holds the key text in
   the clear and the round keys: wipe it with kaltor_wipe_key after use. */
typedef struct kaltor_key {
  KALTOR_ALIGNAS(KALTOR_KEY_ALIGN) unsigned char opaque[KALTOR_KEY_BYTES];
} kaltor_key;

/* A cipher record: the mode and the IV that every block call chains from.
   Writing `iv` between calls is how a chain goes on across calls. Other
   languages copy this layout: a byte, then 16 bytes, no padding between. */
typedef struct kaltor_cipher {
  uint8_t mode; /* KALTOR_MODE_ECB, KALTOR_MODE_CBC or KALTOR_MODE_CFB1 */
  uint8_t iv[16];
} kaltor_cipher;

/* Fills `key` for `direction` and a key of `key_bits` bits from `key_text`, of
   which at most key_bits/4 hexadecimal characters are read (a terminator before
   that ends the copy and fails the parse); a null `key_text` reuses the text
   the record holds. Checks, in order: null record -3; direction -1; key length
   -2; key text -2. A failure leaves a record the block calls refuse (-5).
   Returns KALTOR_OK on success. The round keys are made by the active AES
   implementation (kaltor_pin_core), which the record keeps. */
KALTOR_CIPHER_API int kaltor_make_key(kaltor_key* key, uint8_t direction, int32_t key_bits,
                                      const char* key_text);

/* Sets the mode and IV of `cipher`, which must exist. A null `iv_text` gives a
   zero IV; otherwise its first 32 characters are read as 16 bytes. Returns
   KALTOR_OK; -4 for a bad mode (record untouched); -7 at the first non-digit
   (the mode and the IV bytes made before it stay stored). */
KALTOR_CIPHER_API int kaltor_cipher_init(kaltor_cipher* cipher, uint8_t mode, const char* iv_text);

/* Enciphers in_bits/128 (rounded toward zero) whole blocks from `in` into
   `out` in the record's mode and returns that count times 128: a value of 0 or
   below processes nothing (-200 returns -128). Returns -5 when a record is
   null, the key was made for deciphering or not made, or the mode is bad.
   Every call chains from the record's IV afresh; neither record changes. `in`
   and `out` may be the same area but must not overlap in part. At most
   INT32_MAX bits a call: 268435440 bytes. */
KALTOR_CIPHER_API int32_t kaltor_encrypt_blocks(const kaltor_cipher* cipher, const kaltor_key* key,
                                                const uint8_t* in, int32_t in_bits, uint8_t* out);

/* Deciphers like kaltor_encrypt_blocks. ECB and CBC need a key made for
   deciphering; CFB-1 needs one made for enciphering; any other pairing -5. */
KALTOR_CIPHER_API int32_t kaltor_decrypt_blocks(const kaltor_cipher* cipher, const kaltor_key* key,
                                                const uint8_t* in, int32_t in_bits, uint8_t* out);

/* Makes the AES implementation called `name` ("vaes", "aesni", "armv8",
   "ct256", "ct128", "ct64", "table") the one kaltor_make_key uses from now on;
   records made before keep theirs. Returns KALTOR_OK, or KALTOR_ERR_CORE when
   `name` is null, unknown or cannot run here. Changes the instructions, never
   the bytes. */
KALTOR_CIPHER_API int kaltor_pin_core(const char* name);

/* The name of the implementation kaltor_make_key uses now. */
KALTOR_CIPHER_API const char* kaltor_core_name(void);

/* KALTOR_KEY_BYTES and KALTOR_KEY_ALIGN, for callers that have no header. */
KALTOR_CIPHER_API size_t kaltor_key_bytes(void);
KALTOR_CIPHER_API size_t kaltor_key_align(void);

/* Overwrites the whole record with zeros in a way the compiler keeps; the
   block calls then refuse it (-5). A null `key` does nothing. */
KALTOR_CIPHER_API void kaltor_wipe_key(kaltor_key* key);

#ifdef __cplusplus
}
#endif

#undef KALTOR_ALIGNAS

#endif
