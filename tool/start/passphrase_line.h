// SPDX-License-Identifier: MIT
// The storage that holds a passphrase read from a descriptor or a terminal, and
// the reading of it as one line.
#pragma once

#include <cstddef>

#include "tool/io/file_ops.h"
#include "tool/start/key_text.h"

namespace kaltor {

struct Passphrase {
  char text[kKeyTextLength];  // its first bytes: the key text never reads past the 64th
  std::size_t length;         // its whole length in bytes
};

// The longest passphrase line read, in bytes, its '\n' not counted: far
// past what anyone types or a key file holds, and a bound on the time a file
// given by mistake (/dev/zero, a large file) holds the run.
inline constexpr std::size_t kPassphraseLineBound = 4096;

enum class LineRead {
  kRead,     // a line of at most kPassphraseLineBound bytes
  kFailed,   // a read failed
  kTooLong,  // more than kPassphraseLineBound bytes before a '\n' or the end
};

// Reads one line from `fd` through `ops` into `p`: the bytes up to the first '\n' (which is
// not kept; a '\r' before it is kept) or to the end of the input. Reads one
// byte at a time, so that nothing after the line is taken from a pipe or a
// terminal, and a regular file is left at the byte after the line. A
// non-blocking descriptor is waited on (readFull). Stops at once, after the
// byte past the bound, when the line is longer than kPassphraseLineBound. A
// failed read is retried after EINTR only. `p` may hold part of a line
// whatever the result and must be wiped by the caller.
LineRead readPassphraseLine(const FileOps& ops, int fd, Passphrase* p);

// True when `a` and `b` make the same key text from the same line length, in time
// that does not depend on where they differ.
bool samePassphrase(const Passphrase& a, const Passphrase& b);

// The 64-digit key text of `p`, which must not be empty.
void makeKeyText(const Passphrase& p, char keyText[kKeyTextLength]);

}  // namespace kaltor
