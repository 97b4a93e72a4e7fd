// Every line the tool prints: the usage lines, the help, the version and the
// message of every ending (ending.h), printed by one function. All of them but
// one go to standard output (never to the error stream), written straight to
// file descriptor 1 with write(2) and no buffering, so that when the data also
// goes to standard output, messages and data appear in the order produced.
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

// The prompts, written to the terminal (never to standard output); what is
// typed after them is not echoed.
inline constexpr char kPassphrasePrompt[] = "Passphrase: ";
inline constexpr char kAgainPrompt[] = "Again: ";

}  // namespace kaltor
