// SPDX-License-Identifier: MIT
#include "tool/start/passphrase_line.h"

namespace kaltor {

LineRead readPassphraseLine(const FileOps& ops, int fd, Passphrase* p) {
  p->length = 0;
  for (;;) {
    char c;
    const ssize_t n = readFull(ops, fd, &c, 1);
    if (n < 0) return LineRead::kFailed;
    if (n == 0 || c == '\n') return LineRead::kRead;
    if (p->length == kPassphraseLineBound) return LineRead::kTooLong;
    if (p->length < kKeyTextLength) p->text[p->length] = c;
    ++p->length;
  }
}

bool samePassphrase(const Passphrase& a, const Passphrase& b) {
  if (a.length != b.length) return false;
  const std::size_t kept = a.length < kKeyTextLength ? a.length : kKeyTextLength;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < kept; ++i) {
    diff |= static_cast<unsigned char>(a.text[i] ^ b.text[i]);
  }
  return diff == 0;
}

void makeKeyText(const Passphrase& p, char keyText[kKeyTextLength]) {
  // Past 64 bytes, i mod length is i: the bytes kept are all the key text reads.
  makeKeyText(p.text, p.length < kKeyTextLength ? p.length : kKeyTextLength, keyText);
}

}  // namespace kaltor
