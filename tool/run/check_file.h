// SPDX-License-Identifier: MIT
// --test: whether an enciphered file is whole under a passphrase, found
// without writing its plaintext anywhere.
#pragma once

#include "tool/format/ending.h"
#include "tool/io/file_ops.h"
#include "tool/start/key_text.h"

namespace kaltor {

// Reads the input `inFd` (`inName` names it in messages) as deciphering would,
// through `ops`: its header block under `keyText`, then its blocks up to the
// bytes the header's size implies. Returns Ending::kDone when they are all
// there (bytes past them are not read, as deciphering leaves them), else
// kTooShort, kWrongKey (another passphrase, or not a file of this format: one
// check), kCutShort with the bytes present and implied, or kReadError.
// Nothing is deciphered past the header: the format has no integrity, so a
// changed block passes. The key records are wiped before it returns.
RunEnding checkFile(const FileOps& ops, int inFd, const char* inName,
                    const char keyText[kKeyTextLength]);

}  // namespace kaltor
