// SPDX-License-Identifier: MIT
// The names of a many-files call (--suffix or --test), looked up before the
// passphrase is asked, and the suffix rules that pair each input with its
// output.
#pragma once

#include <cstddef>

#include "tool/io/file_ops.h"
#include "tool/start/arguments.h"

namespace kaltor {

enum class NameRule {
  kTake,         // the name gives an output name
  kHasSuffix,    // enciphering: it ends in the suffix already
  kLacksSuffix,  // deciphering: it does not end in the suffix
  kEmptyName,    // deciphering: it is the suffix alone
};

// The rule for an input whose own name (the last component) is `base`.
NameRule suffixRule(const char* base, const char* suffix, bool encipher);

// The output of the input `name` that suffixRule takes: `name` and the
// suffix, or `name` without it, in memory of malloc's (null when there is
// none), which the caller frees.
char* suffixedName(const char* name, const char* suffix, bool encipher);

// The last component of `path` (after its last '/').
const char* baseOf(const char* path);

struct Operand {
  const char* name;  // as given
  int folderFd;      // a folder to walk (--recursive), open; -1 for a file
  long long size;    // a file's size as looked up: a hint, not the file read
};

// Looks up each name of args.operands in order, following links (the user
// named them): a name that is missing, a folder without --recursive, a name
// the suffix rules skip and (under --suffix) one that is no regular file get
// their message now (a skip's unless --quiet), before any passphrase is
// asked, and are left out; each sets `*failed`. Folders are opened here; the caller closes
// them (closeOperands). Returns the `*count` names taken in memory of
// allocate()'s (null, with `*count` 0, when there is none or no memory).
Operand* lookUpOperands(const Arguments& args, const FileOps& ops, std::size_t* count,
                        bool* failed);

// Closes the folders lookUpOperands opened that are still open, and gives
// back the list.
void closeOperands(Operand* operands, std::size_t count, const FileOps& ops);

}  // namespace kaltor
