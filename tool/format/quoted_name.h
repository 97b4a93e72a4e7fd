// SPDX-License-Identifier: MIT
// A name as the long forms' messages show it, so that one message stays one
// line whatever the name holds.
//
// A name with no control byte (below 0x20, or 0x7f) is shown as it is, spaces
// and bytes above 0x7f included. Any other is quoted as coreutils' diagnostics
// quote such names (its shell-escape style): the whole name in single quotes,
// each control byte written as $'\n', $'\t', $'\r' or $'\ooo' (three octal
// digits) between closed quotes, and each single quote as '\'' (an empty pair
// of quotes left at either end is dropped). The result
// pasted into a POSIX shell with $'' (bash, zsh, ksh) names the file again:
//
//   a<newline>b   ->  'a'$'\n''b'
//   it's<tab>     ->  'it'\''s'$'\t'
//   <esc>x        ->  $'\033''x'
#pragma once

#include <string>

namespace kaltor {

// `name` as a message shows it where it stands alone ("kaltor: NAME: ...").
std::string quotedName(const char* name);

// `name` as a message shows it between single quotes the text already has
// ("unrecognized option '%s'"): the same as quotedName without its outer
// quotes, so that the text's own quotes close the name.
std::string quotedWithinQuotes(const char* name);

}  // namespace kaltor
