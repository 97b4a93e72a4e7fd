# SPDX-License-Identifier: MIT
"""Writes the seed corpora under fuzz/corpus/<target>/.

Usage: python3 fuzz/make_seeds.py <path to a built kaltor>
The binary enciphers the one seed that must come from the tool itself; the
other seeds spell out the fuzz targets' input layouts (see each target's head).
"""
import os, struct, subprocess, sys, tempfile
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
kaltor = sys.argv[1]
def put(target, name, data):
    d = os.path.join(root, target); os.makedirs(d, exist_ok=True)
    open(os.path.join(d, name), "wb").write(data)
def hdr(t):
    t = t.encode(); return (t + b"\0" * 16)[:16]
tmp = tempfile.mkdtemp()
open(tmp + "/plain", "wb").write(b"hello world, a seed for the fuzzer\n")
subprocess.run([kaltor, "-e", "pw", tmp + "/plain", tmp + "/enc"], check=True)
enc = open(tmp + "/enc", "rb").read()
put("decipher_file", "tool_file", bytes([2, 0]) + b"pw" + enc)
put("decipher_file", "wrong_key", bytes([2, 0]) + b"px" + enc)
put("decipher_file", "short_file", bytes([2, 0]) + b"pw" + enc[:10])
put("decipher_file", "header_sizes", bytes([3, 1]) + b"key" + hdr("17 1 2 3") + bytes(range(48)))
put("decipher_file", "header_sign_space", bytes([3, 0x13]) + b"key" + hdr(" \t-5 7") + bytes(32))
put("decipher_file", "header_plus_cut", bytes([3, 0x25]) + b"key" + hdr("+40") + bytes(range(37)))
put("decipher_file", "header_huge", bytes([3, 1]) + b"key" + hdr("99999999999 1") + bytes(20))
put("decipher_file", "long_run", bytes([4, 0x81]) + b"pass" + hdr("600000 9 9 9") +
    struct.pack("<I", 600000 + 5)[:3] + bytes(range(256)))

def mk(flags, direction, sel, key, mode, old, iv, bits, nblocks, data, raw=None):
    b = bytes([flags, direction, sel])
    if sel == 3: b += struct.pack("<i", raw)
    b += bytes([len(key)]) + key + bytes([mode, old, len(iv)]) + iv
    b += struct.pack("<i", bits) + bytes([nblocks]) + data
    return b
k256 = b"0123456789abcdef" * 4
iv = b"000102030405060708090A0B0C0D0E0F"
put("make_key", "cbc_256", mk(0, 0, 2, k256, 2, 0, iv, 256, 2, bytes(range(32))))
put("make_key", "ecb_decrypt_192", mk(0x20, 1, 1, k256[:48], 1, 0, b"", 200, 3, bytes(48)))
put("make_key", "cfb1_128", mk(4, 0, 0, k256[:32], 3, 2, b"", 384, 3, bytes(range(48))))
put("make_key", "bad_length_text", mk(0x42, 0, 3, b"12g4", 4, 9, b"0g", -200, 1, bytes(16), raw=100) + b"F" * 64)

def ca(sel, nblocks, seed):
    import random
    r = random.Random(seed)
    return bytes([sel]) + bytes(r.randrange(256) for _ in range(48)) + bytes([nblocks]) + \
        bytes(r.randrange(256) for _ in range(16 * nblocks))
put("cores_agree", "k128_1", ca(0, 1, 1))
put("cores_agree", "k192_9", ca(1, 9, 2))
put("cores_agree", "k256_40", ca(2, 40, 3))
