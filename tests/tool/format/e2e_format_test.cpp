// SPDX-License-Identifier: MIT
// The enciphered layout through the binary: round trips, the exact length, the
// key mapping, and files made and read with OpenSSL instead of the tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/bytes.h"
#include "tests/support/e2e_fixture.h"
#include "tests/support/openssl_oracle.h"

namespace {

using testsupport::randomString;
using testsupport::readFile;
using testsupport::writeFile;
using tooltest::aes256Ecb;
using tooltest::encipheredFile;
using tooltest::keyBytesOf;
using tooltest::padded;
using tooltest::zeroPadded;

// The tests lean on encipherToFile leaving the plain text behind as "plain.tmp" in the scratch
// folder, which the round trip enciphers a second time.
class Format : public tooltest::EndToEnd {};

// What the header block holds in the clear: "<size> " and then the start of the
// filler values, zero bytes after a terminator.
void expectHeaderFor(const std::string& block, const std::string& passphrase, std::size_t size) {
  const std::string text = aes256Ecb(keyBytesOf(passphrase), block, false);
  const std::string prefix = std::to_string(size) + " ";
  EXPECT_EQ(text.substr(0, prefix.size()), prefix);
  // Stays npos when the filler reaches the sixteenth byte; each byte after the size must then be a
  // filler character.
  const std::size_t end = text.find('\0');
  for (std::size_t i = prefix.size(); i < text.size(); ++i) {
    const char c = text[i];
    // No stray byte may follow the terminator, since deciphering refuses such a header (see "byte
    // after the terminator" below).
    if (end != std::string::npos && i >= end) {
      EXPECT_EQ(c, '\0') << i;
    } else {
      EXPECT_TRUE((c >= '0' && c <= '9') || c == '-' || c == ' ') << i;
    }
  }
}

TEST_F(Format, RoundTripsToFilesAndStandardOutput) {
  // Sizes on both sides of the one- and two-block boundaries, an empty input that gives a header
  // alone, and 5242887 bytes to cover a long run with a 7-byte tail.
  for (std::size_t size : {0, 1, 15, 16, 17, 31, 32, 33, 5 * 1024 * 1024 + 7}) {
    SCOPED_TRACE(size);
    const std::string plain = randomString(size, static_cast<std::uint32_t>(size));
    const std::string file = encipherToFile("round trip", plain, "enc");
    // For size 17 this is 16 + 32 = 48 bytes, for size 16 it is 32, with no extra block of
    // padding.
    EXPECT_EQ(file.size(), 16 + padded(size));
    // The data blocks are AES-256 of each zero-padded 16-byte piece.
    EXPECT_TRUE(aes256Ecb(keyBytesOf("round trip"), file.substr(16), false) == zeroPadded(plain));
    expectHeaderFor(file.substr(0, 16), "round trip", size);

    const auto toStdout = kaltor({"-e", "round trip", dir.at("plain.tmp")});
    EXPECT_EQ(toStdout.exitStatus, 0);
    // Fatal, because the substr(16) below throws on output shorter than a header.
    ASSERT_EQ(toStdout.stdOut.size(), file.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of random data.
    EXPECT_TRUE(toStdout.stdOut.substr(16) == file.substr(16));
    expectHeaderFor(toStdout.stdOut.substr(0, 16), "round trip", size);

    const auto back = kaltor({"-d", "round trip", dir.at("enc"), dir.at("back")});
    EXPECT_EQ(back.exitStatus, 0);
    EXPECT_EQ(back.stdOut, "");
    // Equality also shows that the zero padding is cut off again by the size in the header: at 17
    // bytes, 32 are deciphered and 17 written.
    EXPECT_TRUE(readFile(dir.at("back")) == plain);
    const auto backToStdout = kaltor({"-d", "round trip", dir.at("enc")});
    EXPECT_EQ(backToStdout.exitStatus, 0);
    EXPECT_TRUE(backToStdout.stdOut == plain);
  }
}

// Each block is enciphered alone, with no chaining and no position mixed in. The pieces are 16
// bytes long, so after the header they start at 16, 32 and 48, and the first and third must match.
TEST_F(Format, EqualPiecesGiveEqualBlocksWherever) {
  const std::string piece = "sixteen bytes...";
  const std::string file = encipherToFile("pw", piece + "other 16 bytes.." + piece, "enc");
  ASSERT_EQ(file.size(), 64u);
  EXPECT_EQ(file.substr(16, 16), file.substr(48, 16));
  EXPECT_NE(file.substr(16, 16), file.substr(32, 16));
}

// Each character gives the low four bits of its code, so "abc" (61 62 63) and "123" (31 32 33)
// both give 1, 2, 3. A short passphrase is repeated, which makes "abc" and "abcabc" alike, and
// characters past the 64th are ignored: 64 times four bits fill the 256-bit key.
TEST_F(Format, PassphrasesAlikeInTheirLowBitsDecipherEachOther) {
  std::string sixtyFour;
  for (int i = 0; i < 64; ++i) sixtyFour += static_cast<char>('a' + i % 26);
  const struct {
    std::string enc, dec;
  } alike[] = {
      {"AbC", "aBc"},
      {"abc", "abcabc"},
      {"abc", "123"},
      {"Jo", ":?"},
      {sixtyFour, sixtyFour + "anything after"},
      {"x", "xxxxxxx"},
      {"\xC3\xA9t\xC3\xA9", "39439"},  // top bits set: C3 A9 74 C3 A9
  };
  const std::string plain = randomString(100, 3);
  for (const auto& c : alike) {
    SCOPED_TRACE(c.enc + " / " + c.dec);
    encipherToFile(c.enc, plain, "enc");
    const auto r = kaltor({"-d", c.dec, dir.at("enc")});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(r.stdOut == plain);
  }
  // The low bits of c and d are 3 and 4, so this key differs and the header no longer reads as
  // text.
  encipherToFile("abc", plain, "enc");
  const auto other = kaltor({"-d", "abd", dir.at("enc")});
  EXPECT_EQ(other.exitStatus, 1);
  EXPECT_EQ(other.stdOut, "** ERROR, wrong key or not an enciphered file\n");
}

// Files made with OpenSSL from a chosen header text; each shows one rule of
// reading the size back.
TEST_F(Format, DeciphersFilesMadeApartFromTheTool) {
  const std::string p40 = randomString(40, 40);
  const std::string p48 = randomString(48, 48);
  const std::string p32 = randomString(32, 32);
  const std::string p17 = randomString(17, 17);
  // Fewer data blocks than the size needs: the file is cut short.
  const std::string cutShort = "** ERROR, file '" + dir.at("enc") + "' is cut short **\n";

  // The size is read as white space, an optional sign and digits up to the first other character.
  // A negative number or no digits at all counts as size 0 and succeeds with an empty output.
  // 4294967301 must not become 5, which would pass as a short file instead of being reported as
  // cut short.
  const struct {
    const char* name;
    std::string passphrase;
    // A std::string rather than a C string, since one case has zero bytes inside and is built with
    // an explicit length of 16.
    std::string header;
    std::string plain;
    // SIZE_MAX keeps them all. Whole blocks are needed: size 20 calls for 32 bytes, so 21 are too
    // few even though they cover the 20.
    std::size_t dataLen;  // bytes of data blocks kept in the file
    std::string stdOut;
    int status;
    std::string output;
  } cases[] = {
      {"plain header", "pw", "5 1 2 3", "hello", SIZE_MAX, "", 0, "hello"},
      {"leading spaces", "pw", "  17 x", p17, SIZE_MAX, "", 0, p17},
      {"leading white space", "pw", "\t\n\v\f\r17", p17, SIZE_MAX, "", 0, p17},
      {"plus sign", "pw", "+17 0 0 0", p17, SIZE_MAX, "", 0, p17},
      {"minus sign", "pw", "-17 0 0 0", p17, SIZE_MAX, "", 0, ""},
      {"space after the sign", "pw", "+ 17", p17, SIZE_MAX, "", 0, ""},
      {"no digits", "pw", "abc", p17, SIZE_MAX, "", 0, ""},
      {"all zero", "pw", "", p17, SIZE_MAX, "", 0, ""},
      {"beyond 32 bits", "pw", "99999999999", p40, SIZE_MAX, cutShort, 1, ""},
      {"2^32 + 5 does not wrap", "pw", "4294967301", p40, SIZE_MAX, cutShort, 1, ""},
      {"sixteen digits", "pw", "0000000000000033", p40, SIZE_MAX, "", 0, p40.substr(0, 33)},
      {"larger than the data", "pw", "40 1 2 3", p32, SIZE_MAX, cutShort, 1, ""},
      {"larger than the data by less than a block", "pw", "31 1 2 3", p32, SIZE_MAX, "", 0,
       p32.substr(0, 31)},
      {"smaller than the data", "pw", "20 1 2 3", p48, SIZE_MAX, "", 0, p48.substr(0, 20)},
      {"last block cut short", "pw", "20 1 2 3", p32, 21, cutShort, 1, ""},
      {"one-character passphrase", "Z", "17 -1 -2 -3", p17, SIZE_MAX, "", 0, p17},
      {"long passphrase, top bits", std::string(70, '\xF3') + "x", "33 0", p40, SIZE_MAX, "", 0,
       p40.substr(0, 33)},
      {"not text", "pw", "12\x01", p17, SIZE_MAX, "** ERROR, wrong key or not an enciphered file\n",
       1, ""},
      {"byte after the terminator", "pw", std::string("12\0\0\0\0\0\0\0\0\0\0\0\0\0x", 16), p17,
       SIZE_MAX, "** ERROR, wrong key or not an enciphered file\n", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.at("enc"), encipheredFile(c.passphrase, c.header, c.plain, c.dataLen));
    // Removes the output of the case before, which could otherwise pass for this one's result or
    // break the check that a failed run leaves none.
    std::remove(dir.at("out").c_str());
    const auto r = kaltor({"-d", c.passphrase, dir.at("enc"), dir.at("out")});
    EXPECT_EQ(r.stdOut, c.stdOut);
    EXPECT_EQ(r.exitStatus, c.status);
    if (c.status == 0) {
      EXPECT_TRUE(readFile(dir.at("out")) == c.output);
    } else {
      EXPECT_FALSE(testsupport::exists(dir.at("out")));
    }
  }
}

}  // namespace
