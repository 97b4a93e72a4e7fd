// SPDX-License-Identifier: MIT
#include "tool/format/quoted_name.h"

namespace kaltor {

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool needsQuotes(const char* name) {
  for (const char* c = name; *c != '\0'; ++c) {
    if (isControl(static_cast<unsigned char>(*c))) return true;
  }
  return false;
}

// The inside of the quotes: the closing and reopening around each escape.
std::string inner(const char* name) {
  std::string out;
  for (const char* c = name; *c != '\0'; ++c) {
    const unsigned char b = static_cast<unsigned char>(*c);
    if (b == '\'') {
      out += "'\\''";
    } else if (b == '\n') {
      out += "'$'\\n''";
    } else if (b == '\t') {
      out += "'$'\\t''";
    } else if (b == '\r') {
      out += "'$'\\r''";
    } else if (isControl(b)) {
      out += "'$'\\";
      out += static_cast<char>('0' + (b >> 6));
      out += static_cast<char>('0' + ((b >> 3) & 7));
      out += static_cast<char>('0' + (b & 7));
      out += "''";
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

}  // namespace

std::string quotedName(const char* name) {
  if (!needsQuotes(name)) return name;
  std::string out = "'" + inner(name) + "'";
  // An escape at either end leaves an empty pair of quotes there.
  if (out.starts_with("''$")) out.erase(0, 2);
  if (out.ends_with("''")) out.erase(out.size() - 2);
  return out;
}

std::string quotedWithinQuotes(const char* name) {
  if (!needsQuotes(name)) return name;
  return inner(name);
}

}  // namespace kaltor
