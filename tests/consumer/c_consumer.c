/* SPDX-License-Identifier: MIT */
/* A C11 program of someone else's over the cipher library's C interface: the
   examples of FIPS-197 appendix C (AES-128, -192, -256) enciphered and
   deciphered, a failed key set-up refused by the block calls, a wiped record
   refused too. Prints what it checked and exits with status 0 when all of it
   held. */
#include <kaltor/cipher.h>
#include <stdalign.h>
#include <stdio.h>
#include <string.h>

static const uint8_t plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

/* `key` holds key_bits / 4 hex digits: 32, 48 or 64. `cipher` is what the shared `plain` block
   becomes under that key. */
struct example {
  int32_t key_bits;
  const char* key;
  uint8_t cipher[16];
};

static const struct example examples[] = {
    {128,
     "000102030405060708090a0b0c0d0e0f",
     {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5,
      0x5a}},
    {192,
     "000102030405060708090a0b0c0d0e0f1011121314151617",
     {0xdd, 0xa9, 0x7c, 0xa4, 0x86, 0x4c, 0xdf, 0xe0, 0x6e, 0xaf, 0x70, 0xa0, 0xec, 0x0d, 0x71,
      0x91}},
    {256,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60,
      0x89}},
};

static int failures;

/* Counts a failure and carries on, so one run reports every check that fails. */
static void expect(int ok, const char* what) {
  if (!ok) {
    printf("c_consumer: FAILED: %s\n", what);
    ++failures;
  }
}

int main(void) {
  /* Checked at compile time: the record as this C compiler lays it out has to match the header's
     constants. The two calls after it ask the built library the same at run time, since the caller
     provides the storage the library fills. */
  _Static_assert(sizeof(kaltor_key) == KALTOR_KEY_BYTES, "key record size");
  _Static_assert(alignof(kaltor_key) == KALTOR_KEY_ALIGN, "key record alignment");
  expect(kaltor_key_bytes() == sizeof(kaltor_key), "kaltor_key_bytes");
  expect(kaltor_key_align() == alignof(kaltor_key), "kaltor_key_align");

  kaltor_key encrypt_keys[3];
  kaltor_key decrypt_keys[3];
  kaltor_cipher ecb;
  /* One cipher record serves every block call below, as ECB carries no chain from one block to the
     next. */
  expect(kaltor_cipher_init(&ecb, KALTOR_MODE_ECB, NULL) == KALTOR_OK, "cipher set-up");
  /* All three lengths made before any is used: each record stands alone. */
  for (int i = 0; i < 3; ++i) {
    const struct example* e = &examples[i];
    expect(kaltor_make_key(&encrypt_keys[i], KALTOR_DIRECTION_ENCRYPT, e->key_bits, e->key) ==
               KALTOR_OK,
           "key set-up for enciphering");
    expect(kaltor_make_key(&decrypt_keys[i], KALTOR_DIRECTION_DECRYPT, e->key_bits, e->key) ==
               KALTOR_OK,
           "key set-up for deciphering");
  }
  for (int i = 0; i < 3; ++i) {
    const struct example* e = &examples[i];
    uint8_t out[16];
    uint8_t back[16];
    /* A block call returns the number of bits it processed, so one block gives 128. The &&
       compares the output only after that count is right. */
    expect(kaltor_encrypt_blocks(&ecb, &encrypt_keys[i], plain, 128, out) == 128 &&
               memcmp(out, e->cipher, 16) == 0,
           "FIPS-197 appendix C enciphering");
    /* Takes `out` from the call above, so a wrong ciphertext makes this check fail too. */
    expect(kaltor_decrypt_blocks(&ecb, &decrypt_keys[i], out, 128, back) == 128 &&
               memcmp(back, plain, 16) == 0,
           "FIPS-197 appendix C deciphering");
    printf("c_consumer: FIPS-197 AES-%d ciphertext ", (int)e->key_bits);
    for (int j = 0; j < 16; ++j) printf("%02x", out[j]);
    printf("\n");
  }

  uint8_t block[16] = {0};
  /* Reuses a record that held a good deciphering key, so the refusal below also shows that the
     earlier key does not stay usable. The text has the full 32 characters, and only its last two
     are not hex digits. */
  expect(kaltor_make_key(&decrypt_keys[0], KALTOR_DIRECTION_ENCRYPT, 128,
                         "000102030405060708090a0b0c0d0eXX") == KALTOR_ERR_KEY_TEXT,
         "a bad key text");
  expect(
      kaltor_decrypt_blocks(&ecb, &decrypt_keys[0], block, 128, block) == KALTOR_ERR_CIPHER_STATE,
      "the record of a failed set-up refused");
  for (int i = 0; i < 3; ++i) {
    kaltor_wipe_key(&encrypt_keys[i]);
    kaltor_wipe_key(&decrypt_keys[i]);
  }
  /* This record last held a good 256-bit enciphering key and has had no failed set-up, so the wipe
     alone accounts for the refusal. */
  expect(
      kaltor_encrypt_blocks(&ecb, &encrypt_keys[2], block, 128, block) == KALTOR_ERR_CIPHER_STATE,
      "a wiped record refused");
  expect(kaltor_pin_core("no such core") == KALTOR_ERR_CORE, "an unknown core refused");

  printf("c_consumer: %s (%s)\n", failures == 0 ? "all held" : "failures", kaltor_core_name());
  /* Reduced to 0 or 1 because an exit status may keep only the low eight bits, where a count of
     256 would read as success. */
  return failures == 0 ? 0 : 1;
}
