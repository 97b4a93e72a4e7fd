// SPDX-License-Identifier: MIT
// How the tool's work ended, as a value: each step returns it rather than
// printing, and the one printer (messages.h) turns it into its message once
// the output is committed or undone.
#pragma once

namespace kaltor {

enum class Ending {
  kDone,     // a complete run: nothing printed, status 0
  kHelp,     // --help or -h: the help text, status 0
  kVersion,  // --version: the version line, status 0
  // Every other ending prints its message, and the status is 1 but for the
  // long forms' mistakes below.
  kUsage,                   // not a form of the tool
  kNoPassphrase,            // the passphrase line is empty, or there is none
  kUnknownCore,             // name: the value of KALTOR_CORE
  kBadThreadCount,          // KALTOR_THREADS is not a number from 1 to 1024
  kPassphrasesDiffer,       // enciphering: the second answer is not the first
  kNoTerminal,              // the passphrase had to be asked, and there is no terminal
  kPassphraseUnreadable,    // code: the descriptor, open, whose passphrase line cannot be read
  kPassphraseTooLong,       // the passphrase line is longer than kPassphraseLineBound
  kPassphraseFileUnopened,  // name: --passphrase-file's value; error: why
  kPassphraseFileUnread,    // name: --passphrase-file's value, open; error: why
  kTerminalOutput,          // name: the output as shown; enciphering to a terminal without --force
  kCannotOpenInput,         // name: the input; error: why (the long forms, before the output)
  kCannotOpenOutput,        // name: the output; error: why, when known
  kCannotCreateTemp,        // name: the folder where a stream's spool cannot be made; error: why
  kInputIsOutput,           // name: the input, which standard output or the named descriptor is
  kInputIsOutputUnsaid,     // the same, with standard error the input too: the status alone tells
  kFileNotFound,            // name: the input; error: why, when known
  kNotRegularFile,          // name: the input
  kStreamRefused,           // name: the input, a stream the output cannot take
  kFileTooLarge,            // name: the input
  kMakeKeyError,            // code: makeKey's result
  kCipherInitError,         // code: cipherInit's result
  kReadError,               // name: the input; error: why, when known
  kTooShort,                // name: the input, shorter than a header block
  kCutShort,                // name: the input; present, implied: the bytes it holds and should
  kHeaderWriteError,        // name: the output as shown; error: why
  kDataWriteError,          // name: the output as shown; error: why
  kSpoolWriteError,         // name: the spool's folder, which did not take the stream; error: why
  kOutOfMemory,
  kWrongKey,  // name: the input
  // Many files in one call (the long forms only); other: the suffix where named.
  kHasSuffix,         // name: an input named that already ends in the suffix: skipped
  kLacksSuffix,       // name: an input named to decipher that does not: skipped
  kEmptyName,         // name: an input that is the suffix alone: skipped
  kOutputExists,      // name: the output, which exists, without --force: the file skipped
  kIsFolder,          // name: a folder named without --recursive
  kSkippedFile,       // name: a FIFO, device or socket found in a folder: skipped
  kCannotReadFolder,  // name: a folder; error: why
  kSeveralNames,      // name: an input with other names, under --rm without --force
  kLinkNotRemoved,    // name: a link named under --rm: the file it leads to stays
  kCannotRemove,      // name: the input; error: why
  kInputChanged,      // name: an input under --rm that changed after it was read: kept
  kOutputNotDurable,  // name: an input under --rm kept, its output's folder not synced; error
  kRemovalNotSynced,  // name: an input removed under --rm whose folder did not sync; error
  kTestPassed,        // name: a file --test found whole (--verbose)
  kFinished,          // name: an input, other: its output, in place and synced (--verbose)
  kRemoved,           // name: an input --rm removed (--verbose)
  // The long forms' mistakes on the command line: status 2, nothing touched.
  kUnknownOption,     // name: the argument as given
  kShortOption,       // name: the argument after its '-'; its first letter is named
  kShortOptionHint,   // the same, other: the long option that does what it asks
  kNeedlessValue,     // name: the option (without "--"), which takes no value
  kMissingValue,      // name: the option (without "--"), whose value is missing
  kBadDescriptor,     // name: --passphrase-fd's value, no descriptor number
  kClosedDescriptor,  // name: --passphrase-fd's value, a descriptor not open here
  kMissingOperand,    // no input file named
  kExtraOperand,      // name: the first name after the output's
  kConflict,          // name, other: two options that ask for both directions, or both
                      // passphrase sources
  kNoDirection,       // neither --encipher nor --decipher
  kEmptySuffix,       // --suffix with an empty value
  kNeedsSuffix,       // name: the option (without "--"), which needs --suffix
  kDashWithSuffix,    // `-` among the names under --suffix
  kDashNotAlone,      // `-` beside other names under --test
  kPassphraseIsData,  // --passphrase-fd 0 where standard input is the data
};

// The last ending, for the catalogue's checks.
inline constexpr Ending kLastEnding = Ending::kPassphraseIsData;

struct RunEnding {
  Ending ending;
  const char* name = nullptr;   // the file or value the message names
  int code = 0;                 // the library's result code, for the set-up endings
  int error = 0;                // the errno of the failure, 0 when none is known
  const char* other = nullptr;  // kConflict: the second option
  // kCutShort: the bytes the input holds and the bytes its header's size
  // implies, the header block counted in both.
  long long present = 0;
  long long implied = 0;
};

// A note that a name was skipped, which --quiet silences (its status stays).
inline bool isSkipNote(Ending ending) {
  return ending == Ending::kHasSuffix || ending == Ending::kLacksSuffix ||
         ending == Ending::kEmptyName || ending == Ending::kSkippedFile ||
         ending == Ending::kNotRegularFile;
}

// A long form's mistake on the command line.
inline bool isMistake(Ending ending) { return ending >= Ending::kUnknownOption; }

// The exit status of `ending`: 0 for kDone, kHelp and kVersion, 2 for a
// mistake, else 1.
inline int exitStatus(Ending ending) {
  if (ending == Ending::kDone || ending == Ending::kHelp || ending == Ending::kVersion) return 0;
  return isMistake(ending) ? 2 : 1;
}

}  // namespace kaltor
