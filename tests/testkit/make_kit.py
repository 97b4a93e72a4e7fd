#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes the kaltor format test kit: enciphered files, their plaintexts and the manifest.

Every block is made by the `openssl` command (AES-256 in ECB without padding over the
zero-filled 16-byte pieces), never by kaltor's own code, so the kit checks an
implementation against an independent writer of the format. The output is
deterministic: fixed filler values and plaintexts drawn from SHA-256 in counter mode.

  python3 make_kit.py            rewrite the kit beside this script
  python3 make_kit.py DIR        write the kit into DIR
  python3 make_kit.py --check    regenerate into a temporary folder and compare byte for byte
"""

import filecmp
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

BLOCK = 16
ERR_READ = b"** ERROR reading input\n"
ERR_KEY = b"** ERROR, wrong key or not an enciphered file\n"


def err_cut(name: str) -> bytes:
    """The message of a file cut short, naming the input as the kit's runs give it."""
    return b"** ERROR, file 'files/%s.enc' is cut short **\n" % name.encode()
FILLER_SEED = 1735689600  # 2025-01-01 00:00:00 UTC, a clock value a real run could see


def key_hex(passphrase: bytes) -> str:
    """Key text: digit i is the low four bits of passphrase byte i mod L; 64 digits, 32 bytes."""
    return "".join("0123456789ABCDEF"[passphrase[i % len(passphrase)] & 15] for i in range(64))


def aes_ecb(passphrase: bytes, data: bytes, decrypt: bool = False) -> bytes:
    assert len(data) % BLOCK == 0
    if not data:
        return b""
    cmd = ["openssl", "enc", "-aes-256-ecb", "-nopad", "-K", key_hex(passphrase)]
    cmd.append("-d" if decrypt else "-e")
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True).stdout


def zero_pad(data: bytes) -> bytes:
    return data + bytes(-len(data) % BLOCK)


def det_bytes(label: str, n: int) -> bytes:
    out = b""
    counter = 0
    while len(out) < n:
        out += hashlib.sha256(f"kaltor kit {label} {counter}".encode()).digest()
        counter += 1
    return out[:n]


def fillers(seed: int) -> list:
    """Three filler values as the format's writer draws them: four 15-bit draws of the
    32-bit linear congruential generator each, top 8 bits of each draw, first draw high."""
    state = seed & 0xFFFFFFFF
    values = []
    for _ in range(3):
        v = 0
        for _ in range(4):
            state = (state * 214013 + 2531011) & 0xFFFFFFFF
            v = (v << 8) | (((state >> 16) & 0x7FFF) >> 7)
        values.append(v - (1 << 32) if v >= 1 << 31 else v)
    return values


def header_text(size: int, seed: int) -> bytes:
    first, second, third = fillers(seed)
    return b"%d %d %d %d" % (size, third, second, first)


def header_block(text: bytes) -> bytes:
    """First 16 bytes of the text; zero bytes after a terminator that falls inside them."""
    return text[:BLOCK] + bytes(max(0, BLOCK - len(text)))


def header_is_text(block: bytes) -> bool:
    """The deciphering check: printable or white-space bytes up to the first zero, zeros after."""
    end = block.find(0)
    head, tail = (block, b"") if end < 0 else (block[:end], block[end:])
    printable = all(0x09 <= b <= 0x0D or 0x20 <= b <= 0x7E for b in head)
    return printable and not any(tail)


class Kit:
    def __init__(self, out_dir: str):
        self.out_dir = out_dir
        self.lines = []
        self.names = set()
        self.seed = FILLER_SEED
        for sub in ("files", "plain"):
            os.makedirs(os.path.join(out_dir, sub), exist_ok=True)

    def encipher(self, passphrase: bytes, plain: bytes, header: bytes = None) -> bytes:
        """A whole enciphered file; `header` replaces the writer's own header block."""
        if header is None:
            header = header_block(header_text(len(plain), self.seed))
            self.seed += 1
        assert len(header) == BLOCK
        return aes_ecb(passphrase, header) + aes_ecb(passphrase, zero_pad(plain))

    def case(self, name: str, passphrase: bytes, data: bytes, status: int, stdout: bytes,
             output: bytes, plain: bytes = None):
        """Records one deciphering case; `plain` marks an intact encipherment of that plaintext,
        which an enciphering run of the same passphrase must reproduce block for block."""
        assert name not in self.names and name.replace("_", "").isalnum()
        # The passphrase travels as a command-line argument (no NUL) through shell
        # command substitution (no trailing newline).
        assert passphrase and 0 not in passphrase and not passphrase.endswith(b"\n")
        self.names.add(name)
        file_name = name + ".enc"
        with open(os.path.join(self.out_dir, "files", file_name), "wb") as f:
            f.write(data)
        plain_field = "-"
        if plain is not None:
            plain_field = name + ".bin"
            with open(os.path.join(self.out_dir, "plain", plain_field), "wb") as f:
                f.write(plain)
        self.lines.append(" ".join([
            name, "-d", passphrase.hex(), file_name, str(status), stdout.hex() or "-",
            str(len(output)), hashlib.sha256(output).hexdigest(), plain_field]))

    def intact(self, name: str, passphrase: bytes, plain: bytes):
        self.case(name, passphrase, self.encipher(passphrase, plain), 0, b"", plain, plain)

    def forged_header(self, name: str, passphrase: bytes, text: bytes, plain: bytes,
                      output: bytes):
        """A file whose header block holds `text` (zero-filled) over the data of `plain`."""
        data = self.encipher(passphrase, plain, header_block(text))
        assert header_is_text(header_block(text))
        self.case(name, passphrase, data, 0, b"", output)

    def cut_short(self, name: str, passphrase: bytes, data: bytes, output: bytes):
        """A file that ends before the blocks its header's size needs: an error; `output`,
        the whole blocks before the cut (cut to the size), goes to standard output only."""
        self.case(name, passphrase, data, 1, err_cut(name), output)

    def refused_header(self, name: str, passphrase: bytes, block: bytes, plain: bytes):
        """A header block that fails the text check: an error, nothing written."""
        assert len(block) == BLOCK and not header_is_text(block)
        self.case(name, passphrase, self.encipher(passphrase, plain, block), 1, ERR_KEY, b"")

    def write_manifest(self):
        with open(os.path.join(self.out_dir, "manifest.txt"), "w", newline="\n") as f:
            f.write("# kaltor format test kit; fields and their meaning: README.md\n")
            f.write("# name option passphrase_hex file status stdout_hex "
                    "output_length output_sha256 plain\n")
            for line in self.lines:
                f.write(line + "\n")


def build(out_dir: str):
    kit = Kit(out_dir)
    pw = b"kit passphrase"

    # Sizes around the block boundaries and one of some kilobytes, not a whole number of
    # blocks; each file is what an enciphering run gives, header fillers aside.
    for size in (0, 1, 15, 16, 17, 31, 32, 33, 3000):
        kit.intact(f"size_{size}", pw, det_bytes(f"size {size}", size))

    # Passphrases: the key text repeats a short one and ignores bytes after the 64th;
    # only the low four bits of each byte count, whatever the top bit.
    kit.intact("pass_1_char", b"Z", det_bytes("pass 1", 20))
    pass64 = b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-+"
    assert len(pass64) == 64
    kit.intact("pass_64_chars", pass64, det_bytes("pass 64", 40))
    pass_long = b"The quick brown fox jumps over the lazy dog; pack my box with five dozen " \
                b"liquor jugs, twice over."
    assert len(pass_long) > 64
    kit.intact("pass_over_64_chars", pass_long, det_bytes("pass long", 40))
    pass_top = "ünïcödé \u20ac".encode() + b"\x80\xff\xa5"
    kit.intact("pass_top_bit_bytes", pass_top, det_bytes("pass top", 24))
    # Enciphered under "Kaltor", deciphered under a passphrase with the same low four
    # bits per character ('+' 0x2B ~ 'K' 0x4B, case swapped) written twice over.
    plain = det_bytes("pass equivalent", 24)
    data = kit.encipher(b"Kaltor", plain)
    kit.case("pass_equivalent_mapping", b"+ALTORkaltor", data, 0, b"", plain, plain)

    # The size field: the decimal at the start of the header, read as a clamped signed
    # 32-bit value from the header's 16 bytes only; zero or less means an empty output.
    # A size whose blocks the file does not hold makes it a file cut short.
    p48 = det_bytes("header data", 48)
    p27 = det_bytes("header short data", 27)
    kit.forged_header("header_negative_size", pw, b"-5 1234 5678 9", p48, b"")
    kit.cut_short("header_larger_than_data", pw,
                  kit.encipher(pw, p27, header_block(b"100 1234 5678 9")), zero_pad(p27))
    kit.forged_header("header_smaller_than_data", pw, b"5 1234 5678 9012", p48, p48[:5])
    kit.forged_header("header_short_text", pw, b"17 1 2 3", p48, p48[:17])
    kit.forged_header("header_no_terminator", pw, b"0000000000000017", p48, p48[:17])
    kit.forged_header("header_leading_white_space", pw, b"\t\n\v\f\r 17 5 6", p48, p48[:17])
    kit.forged_header("header_plus_sign", pw, b"+17 1234 5678", p48, p48[:17])
    kit.forged_header("header_sign_then_space", pw, b"+ 17 1234 5678", p48, b"")
    kit.forged_header("header_no_digits", pw, b"x17 1234 5678", p48, b"")
    kit.forged_header("header_all_zero", pw, b"", p48, b"")
    # Beyond 32 bits: wrapping instead of clamping would turn these around (4294967313
    # wraps to 17, which 48 bytes hold).
    kit.cut_short("header_above_int32_clamped", pw,
                  kit.encipher(pw, p48, header_block(b"2147483648 12 3")), p48)
    kit.forged_header("header_below_int32_clamped", pw, b"-2147483649 1 2", p48, b"")
    kit.cut_short("header_far_above_int32", pw,
                  kit.encipher(pw, p48, header_block(b"4294967313 1 2")), p48)
    # 09, 0D, 20 and 7E are the edges of the accepted bytes.
    kit.forged_header("header_check_edges_accepted", pw, b"\t\r 17~ \t\r~", p48, p48[:17])

    # Headers that are not text: with the check missing each would write 17 bytes.
    for byte in (0x08, 0x0E, 0x1F, 0x7F, 0x80, 0xFF):
        kit.refused_header(f"header_byte_{byte:02x}_refused", pw,
                           header_block(b"17 12 34 " + bytes([byte])), p48)
    kit.refused_header("header_byte_after_zero_refused", pw, b"17 12 34\0\0\0\0\0\0x\0", p48)

    # A wrong passphrase, and a file that was never enciphered: the header is noise.
    right = kit.encipher(pw, det_bytes("wrong", 33))
    wrong = b"kit passphrasf"
    assert not header_is_text(aes_ecb(wrong, right[:BLOCK], decrypt=True))
    kit.case("wrong_passphrase", wrong, right, 1, ERR_KEY, b"")
    never = b"This file was never enciphered by anyone at all.\n"
    assert not header_is_text(aes_ecb(pw, never[:BLOCK], True))
    kit.case("not_enciphered", pw, never, 1, ERR_KEY, b"")

    # Shorter than a header block.
    kit.case("file_of_15_bytes", pw, right[:15], 1, ERR_READ, b"")
    kit.case("file_of_0_bytes", pw, b"", 1, ERR_READ, b"")

    # A last block cut short is a file cut short: the whole blocks before it are all a
    # reader gives, never the cut block deciphered with zero bytes filling it.
    p40 = det_bytes("cut", 40)
    whole = kit.encipher(pw, p40)
    kit.cut_short("last_block_cut_short", pw, whole[:BLOCK * 3 + 7], p40[:32])
    # The header promises more than the file holds, and its last block is cut.
    cut = kit.encipher(pw, p40, header_block(b"100 1 2 3"))[:BLOCK * 2 + 5]
    kit.cut_short("last_block_cut_short_size_beyond", pw, cut, p40[:16])

    kit.write_manifest()


def check(kit_dir: str) -> int:
    with tempfile.TemporaryDirectory() as tmp:
        build(tmp)
        bad = []
        for sub in ("files", "plain"):
            cmp = filecmp.dircmp(os.path.join(tmp, sub), os.path.join(kit_dir, sub))
            bad += [f"{sub}/{n}: only in the generator's output" for n in cmp.left_only]
            bad += [f"{sub}/{n}: not made by the generator" for n in cmp.right_only]
            _, mismatch, errors = filecmp.cmpfiles(cmp.left, cmp.right, cmp.common_files,
                                                   shallow=False)
            bad += [f"{sub}/{n}: differs" for n in mismatch + errors]
        if not filecmp.cmp(os.path.join(tmp, "manifest.txt"),
                           os.path.join(kit_dir, "manifest.txt"), shallow=False):
            bad.append("manifest.txt: differs")
    for line in bad:
        print(line)
    print("kit matches its generator" if not bad else f"{len(bad)} differences")
    return 1 if bad else 0


def main(argv) -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    if argv[1:] == ["--check"]:
        return check(here)
    if len(argv) > 2:
        print(__doc__)
        return 2
    out_dir = argv[1] if len(argv) == 2 else here
    for sub in ("files", "plain"):
        shutil.rmtree(os.path.join(out_dir, sub), ignore_errors=True)
    build(out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
