// SPDX-License-Identifier: MIT
#include "tool/format/quoted_name.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
void printInner(std::FILE* out, const char* name) {
  for (const char* c = name; *c != '\0'; ++c) {
    const unsigned char b = static_cast<unsigned char>(*c);
    if (b == '\'') {
      std::fputs("'\\''", out);
    } else if (b == '\n') {
      std::fputs("'$'\\n''", out);
    } else if (b == '\t') {
      std::fputs("'$'\\t''", out);
    } else if (b == '\r') {
      std::fputs("'$'\\r''", out);
    } else if (isControl(b)) {
      std::fprintf(out, "'$'\\%03o''", b);
    } else {
      std::fputc(b, out);
    }
  }
}

// `name`, quoted in `outer` quotes or in none, as a string of malloc's.
char* quoted(const char* name, bool outer) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return nullptr;
  if (outer) std::fputc('\'', out);
  printInner(out, name);
  if (outer) std::fputc('\'', out);
  if (std::fclose(out) != 0) {
    std::free(text);
    return nullptr;
  }
  if (outer) {
    // An escape at either end leaves an empty pair of quotes there.
    if (std::strncmp(text, "''$", 3) == 0) {
      std::memmove(text, text + 2, size - 1);
      size -= 2;
    }
    if (size >= 2 && text[size - 1] == '\'' && text[size - 2] == '\'') text[size - 2] = '\0';
  }
  return text;
}

}  // namespace

char* quotedName(const char* name) { return needsQuotes(name) ? quoted(name, true) : strdup(name); }

char* quotedWithinQuotes(const char* name) {
  return needsQuotes(name) ? quoted(name, false) : strdup(name);
}

}  // namespace kaltor
