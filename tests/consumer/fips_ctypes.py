#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The cipher library from Python through ctypes, as another language's FFI
# reaches it: the C names alone, the key record's size and alignment asked of
# the library, the cipher record's layout copied from <kaltor/cipher.h>. Runs
# the examples of FIPS-197 appendix C both ways under every core this CPU can
# run, and a failed key set-up, and exits with status 0 when all held.
#
#   python3 tests/consumer/fips_ctypes.py [LIBRARY]   (default libkaltor-cipher.so.1)
import ctypes
import sys

OK = 1
ERR_KEY_TEXT = -2
ERR_CIPHER_STATE = -5
ERR_CORE = -8
ENCRYPT, DECRYPT = 0, 1
MODE_ECB = 1

PLAIN = bytes.fromhex("00112233445566778899aabbccddeeff")
EXAMPLES = [
    (128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"),
    (192, "000102030405060708090a0b0c0d0e0f1011121314151617",
     "dda97ca4864cdfe06eaf70a0ec0d7191"),
    (256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"),
]
CORES = ["vaes", "aesni", "armv8", "ct256", "ct128", "ct64", "table"]


class Cipher(ctypes.Structure):
    _fields_ = [("mode", ctypes.c_uint8), ("iv", ctypes.c_uint8 * 16)]


def load(path):
    lib = ctypes.CDLL(path)
    u8p = ctypes.POINTER(ctypes.c_uint8)
    lib.kaltor_make_key.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_int32,
                                    ctypes.c_char_p]
    lib.kaltor_make_key.restype = ctypes.c_int
    lib.kaltor_cipher_init.argtypes = [ctypes.POINTER(Cipher), ctypes.c_uint8, ctypes.c_char_p]
    lib.kaltor_cipher_init.restype = ctypes.c_int
    for name in ("kaltor_encrypt_blocks", "kaltor_decrypt_blocks"):
        f = getattr(lib, name)
        f.argtypes = [ctypes.POINTER(Cipher), ctypes.c_void_p, u8p, ctypes.c_int32, u8p]
        f.restype = ctypes.c_int32
    lib.kaltor_pin_core.argtypes = [ctypes.c_char_p]
    lib.kaltor_pin_core.restype = ctypes.c_int
    lib.kaltor_core_name.argtypes = []
    lib.kaltor_core_name.restype = ctypes.c_char_p
    for name in ("kaltor_key_bytes", "kaltor_key_align"):
        getattr(lib, name).argtypes = []
        getattr(lib, name).restype = ctypes.c_size_t
    lib.kaltor_wipe_key.argtypes = [ctypes.c_void_p]
    lib.kaltor_wipe_key.restype = None
    return lib


class Key:
    """A key record in a buffer of the library's size, at its alignment."""

    def __init__(self, lib):
        size, align = lib.kaltor_key_bytes(), lib.kaltor_key_align()
        self._buffer = ctypes.create_string_buffer(size + align)
        base = ctypes.addressof(self._buffer)
        self.address = base + (-base % align)


def blocks(lib, encrypting, cipher, key, data):
    src = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
    out = (ctypes.c_uint8 * len(data))()
    call = lib.kaltor_encrypt_blocks if encrypting else lib.kaltor_decrypt_blocks
    done = call(ctypes.byref(cipher), key.address, src, 8 * len(data), out)
    return done, bytes(out)


def main():
    lib = load(sys.argv[1] if len(sys.argv) > 1 else "libkaltor-cipher.so.1")
    failures = []
    ecb = Cipher()
    if lib.kaltor_cipher_init(ctypes.byref(ecb), MODE_ECB, None) != OK:
        failures.append("cipher set-up")
    if Cipher.iv.offset != 1 or ctypes.sizeof(Cipher) != 17:
        failures.append("the cipher record's layout")
    ran = []
    for core in CORES:
        if lib.kaltor_pin_core(core.encode()) != OK:
            continue
        ran.append(core)
        for bits, key_text, cipher_hex in EXAMPLES:
            enc, dec = Key(lib), Key(lib)
            if (lib.kaltor_make_key(enc.address, ENCRYPT, bits, key_text.encode()) != OK or
                    lib.kaltor_make_key(dec.address, DECRYPT, bits, key_text.encode()) != OK):
                failures.append(f"{core}: AES-{bits} key set-up")
                continue
            done, out = blocks(lib, True, ecb, enc, PLAIN * 3)
            if done != 384 or out != bytes.fromhex(cipher_hex) * 3:
                failures.append(f"{core}: AES-{bits} enciphering gave {done}, {out.hex()}")
            done, back = blocks(lib, False, ecb, dec, out)
            if done != 384 or back != PLAIN * 3:
                failures.append(f"{core}: AES-{bits} deciphering gave {done}, {back.hex()}")
            if lib.kaltor_make_key(dec.address, ENCRYPT, bits, b"0g" * (bits // 8)) != ERR_KEY_TEXT:
                failures.append(f"{core}: a bad key text accepted")
            if blocks(lib, False, ecb, dec, out)[0] != ERR_CIPHER_STATE:
                failures.append(f"{core}: the record of a failed set-up taken")
            lib.kaltor_wipe_key(enc.address)
            if blocks(lib, True, ecb, enc, PLAIN)[0] != ERR_CIPHER_STATE:
                failures.append(f"{core}: a wiped record taken")
    if lib.kaltor_pin_core(b"no such core") != ERR_CORE:
        failures.append("an unknown core pinned")
    if not ran:
        failures.append("no core could be pinned")
    for failure in failures:
        print(f"fips_ctypes: FAILED: {failure}")
    print(f"fips_ctypes: FIPS-197 appendix C on {', '.join(ran)}: "
          f"{'all held' if not failures else 'failures'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
