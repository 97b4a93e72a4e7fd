// How the tool's work ended, as a value: each step returns it rather than
// printing, and the one printer (messages.h) turns it into its message once
// the output is committed or undone.
#pragma once

namespace kaltor {

enum class Ending {
  kDone,     // a complete run: nothing printed, status 0
  kHelp,     // --help or -h: the help text, status 0
  kVersion,  // --version: the version line, status 0
  // Every other ending prints its message, and the status is 1.
  kUsage,                 // not a form of the tool, or no passphrase
  kUnknownCore,           // name: the value of KALTOR_CORE
  kBadThreadCount,        // KALTOR_THREADS is not a number from 1 to 1024
  kPassphrasesDiffer,     // enciphering: the second answer is not the first
  kNoTerminal,            // the passphrase had to be asked, and there is no terminal
  kPassphraseUnreadable,  // code: the descriptor, open, whose passphrase line cannot be read
  kCannotOpenOutput,      // name: the output
  kInputIsOutput,         // name: the input, which standard output or the named descriptor is
  kInputIsOutputUnsaid,   // the same, with standard error the input too: the status alone tells
  kFileNotFound,          // name: the input
  kNotRegularFile,        // name: the input
  kFileTooLarge,          // name: the input
  kMakeKeyError,          // code: makeKey's result
  kCipherInitError,       // code: cipherInit's result
  kReadError,
  kHeaderWriteError,
  kDataWriteError,
  kOutOfMemory,
  kWrongKey,
  kCutShort,  // name: the input; held and needed: its bytes and those its header's size needs
};

struct RunEnding {
  Ending ending;
  const char* name = nullptr;  // the file or value the message names
  int code = 0;                // the library's result code, for the set-up endings
  // kCutShort: the bytes the input held and the bytes its header's size needs,
  // the header block counted in both.
  long long held = 0;
  long long needed = 0;
};

// The exit status of `ending`: 0 for kDone, kHelp and kVersion, else 1.
inline int exitStatus(Ending ending) {
  return ending == Ending::kDone || ending == Ending::kHelp || ending == Ending::kVersion ? 0 : 1;
}

}  // namespace kaltor
