// SPDX-License-Identifier: MIT
// Every line the tool prints: the usage lines, the help, the version and the
// message of every ending (ending.h), printed by one function from one
// catalogue that holds both forms' texts.
//
// The legacy forms (-e, -d and everything that is no long form) print their
// fixed texts on standard output, all but one, written straight to descriptor
// 1 with write(2) and no buffering, so that when the data also goes to
// standard output, messages and data appear in the order produced. The long
// forms print every message on standard error in the form GNU tools use,
// "kaltor: <file>: <what went wrong>[: <the system's reason>]", so that
// standard output carries data only, each name quoted (quoted_name.h) by its
// own place in the text, alone or between the text's quotes; a mistake on
// their command line ends with the pointer to --help.
#pragma once

#include "tool/format/ending.h"

namespace kaltor {

// Which form of the command line a message answers: -e/-d, or the long forms.
enum class MessageForm {
  kLegacy,
  kLong,
};

// Prints the message of `ending`, if it has one, for `form`. Call it once, as
// the last thing, after the output is committed or undone: when the output is
// standard output, its data then comes before the message.
void printEnding(const RunEnding& ending, MessageForm form);

// The printf format of `ending`'s message in `form`, as the catalogue holds
// it (a long form's without the "kaltor: " before it and the reason after),
// or null where that form prints none; for the tests that hold the manual
// page to the catalogue.
const char* messageFormat(Ending ending, MessageForm form);

// The prompts, written to the terminal (never to standard output); what is
// typed after them is not echoed.
inline constexpr char kPassphrasePrompt[] = "Passphrase: ";
inline constexpr char kAgainPrompt[] = "Again: ";

}  // namespace kaltor
