// SPDX-License-Identifier: MIT
#include "tool/start/key_text.h"

namespace kaltor {

char hexDigit(char c) {
  const int v = static_cast<unsigned char>(c) & 0x0F;
  return static_cast<char>(v < 10 ? '0' + v : 'A' + v - 10);
}

void makeKeyText(const char* passphrase, char keyText[kKeyTextLength]) {
  // Walking with wrap-around instead of i mod strlen() never reads the part of a
  // long passphrase that cannot matter.
  int j = 0;
  for (int i = 0; i < kKeyTextLength; ++i) {
    if (passphrase[j] == '\0') j = 0;
    keyText[i] = hexDigit(passphrase[j]);
    if (passphrase[j] != '\0') ++j;
  }
}

void makeKeyText(const char* passphrase, std::size_t length, char keyText[kKeyTextLength]) {
  for (std::size_t i = 0; i < kKeyTextLength; ++i) keyText[i] = hexDigit(passphrase[i % length]);
}

}  // namespace kaltor
