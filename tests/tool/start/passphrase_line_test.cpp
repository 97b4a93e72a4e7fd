// SPDX-License-Identifier: MIT
// A passphrase read as one line from a descriptor, and the key text it makes.
#include "tool/start/passphrase_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/bytes.h"

namespace {

using kaltor::LineRead;

struct Read {
  LineRead ok;
  kaltor::Passphrase p;
  std::string rest;  // what stayed in the pipe after the line
};

Read readFrom(const std::string& bytes) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("write failed");
  }
  close(fds[1]);
  Read r{LineRead::kFailed, {}, {}};
  r.ok = kaltor::readPassphraseLine(kaltor::posixFileOps, fds[0], &r.p);
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    r.rest.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  return r;
}

std::string keyTextOf(const kaltor::Passphrase& p) {
  char keyText[kaltor::kKeyTextLength];
  kaltor::makeKeyText(p, keyText);
  return {keyText, sizeof keyText};
}

std::string keyTextOf(const std::string& passphrase) {
  char keyText[kaltor::kKeyTextLength];
  kaltor::makeKeyText(passphrase.c_str(), keyText);
  return {keyText, sizeof keyText};
}

TEST(PassphraseLine, TakesTheFirstLineAndLeavesTheRest) {
  const struct {
    std::string bytes;
    std::string line;
    std::string rest;
  } cases[] = {
      {"pw\nnext\n", "pw", "next\n"},
      {"pw", "pw", ""},
      {"pw\r\n", "pw\r", ""},
      {"\n\n", "", "\n"},
      {"", "", ""},
      {std::string("a\0b\n", 4), std::string("a\0b", 3), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(
        testsupport::toHex(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()));
    const Read r = readFrom(c.bytes);
    EXPECT_EQ(r.ok, LineRead::kRead);
    ASSERT_EQ(r.p.length, c.line.size());
    EXPECT_EQ(std::string(r.p.text, r.p.length), c.line);
    EXPECT_EQ(r.rest, c.rest);
  }
}

TEST(PassphraseLine, KeyTextEqualsTheArgumentsForAnyLength) {
  for (std::size_t length : {1, 2, 31, 63, 64, 65, 100, 4095, 4096}) {
    SCOPED_TRACE(length);
    std::string line = testsupport::randomString(length, static_cast<std::uint32_t>(length));
    for (char& c : line) {
      if (c == '\n' || c == '\0') c = 'n';
    }
    const Read r = readFrom(line + "\nafter");
    ASSERT_EQ(r.ok, LineRead::kRead);
    EXPECT_EQ(r.p.length, length);
    EXPECT_EQ(keyTextOf(r.p), keyTextOf(line));
    EXPECT_EQ(r.rest, "after");
  }
  // A zero byte is a byte like any other: the digit of its low four bits.
  const Read zero = readFrom(std::string("a\0", 2));
  EXPECT_EQ(keyTextOf(zero.p), keyTextOf("a0"));
}

TEST(PassphraseLine, AReadErrorIsNoPassphrase) {
  kaltor::Passphrase p{};
  const int writeOnly = open("/dev/null", O_WRONLY);
  ASSERT_GE(writeOnly, 0);
  EXPECT_EQ(kaltor::readPassphraseLine(kaltor::posixFileOps, writeOnly, &p), LineRead::kFailed);
  close(writeOnly);
}

// 4096 bytes is the bound: one more before the line's end, and the reading
// stops there, taking no more than the byte past it.
TEST(PassphraseLine, ALineLongerThanTheBoundStopsAtOnce) {
  for (const std::string& tail : {std::string("\nrest"), std::string("x\nrest"), std::string()}) {
    SCOPED_TRACE(tail.size());
    const Read r = readFrom(std::string(4097, 'a') + tail);
    EXPECT_EQ(r.ok, LineRead::kTooLong);
    EXPECT_EQ(r.rest, tail);
  }
  // Never more than one byte past the bound, however long the file.
  kaltor::Passphrase p{};
  const int zero = open("/dev/zero", O_RDONLY);
  ASSERT_GE(zero, 0);
  EXPECT_EQ(kaltor::readPassphraseLine(kaltor::posixFileOps, zero, &p), LineRead::kTooLong);
  EXPECT_EQ(p.length, 4096u);
  close(zero);
}

TEST(PassphraseLine, SameMeansTheSameKeyFromTheSameLength) {
  const auto lineOf = [](const std::string& s) { return readFrom(s + "\n").p; };
  const std::string base(64, 'q');
  EXPECT_TRUE(kaltor::samePassphrase(lineOf("pw"), lineOf("pw")));
  EXPECT_FALSE(kaltor::samePassphrase(lineOf("pw"), lineOf("pW")));
  EXPECT_FALSE(kaltor::samePassphrase(lineOf("pw"), lineOf("pw ")));
  // Same key text, different answers: a typing slip, not the same passphrase.
  EXPECT_FALSE(kaltor::samePassphrase(lineOf("ab"), lineOf("abab")));
  EXPECT_FALSE(kaltor::samePassphrase(lineOf(base + "a"), lineOf(base + "ab")));
  EXPECT_FALSE(kaltor::samePassphrase(lineOf("x" + base), lineOf("y" + base)));
  // Past the 64th byte nothing changes the key.
  EXPECT_TRUE(kaltor::samePassphrase(lineOf(base + "a"), lineOf(base + "b")));
}

}  // namespace
