// SPDX-License-Identifier: MIT
#include "tool/format/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "tool/format/quoted_name.h"
#include "tool/io/file_ops.h"

namespace kaltor {

namespace {

// The texts of one ending. Both are printf formats over the same arguments,
// chosen by the ending (its name, other, code, present and implied, in the
// order the format names them); a long form's text follows "kaltor: " and, when
// the ending knows the system's reason, is followed by ": " and that reason.
struct MessageTexts {
  Ending ending;
  const char* legacy;    // on standard output; null: none (or printed apart)
  const char* longForm;  // on standard error; null: none (or printed apart)
};

constexpr MessageTexts kCatalogue[] = {
    {Ending::kDone, nullptr, nullptr},
    {Ending::kHelp, nullptr, nullptr},
    {Ending::kVersion, nullptr, nullptr},
    {Ending::kUsage,
     "Usage: kaltor -e <key> <infile> [<outfile>]\n"
     "Usage: kaltor -d <key> <infile> [<outfile>]\n",
     nullptr},
    {Ending::kNoPassphrase,
     "Usage: kaltor -e <key> <infile> [<outfile>]\n"
     "Usage: kaltor -d <key> <infile> [<outfile>]\n",
     "empty passphrase"},
    {Ending::kUnknownCore, "** ERROR, unknown or unavailable core '%s'\n",
     "KALTOR_CORE: unknown or unavailable core '%s'"},
    {Ending::kBadThreadCount, "** ERROR, KALTOR_THREADS must be a number from 1 to 1024\n",
     "KALTOR_THREADS: must be a number from 1 to 1024"},
    {Ending::kPassphrasesDiffer, "** ERROR, the passphrases differ\n", "the passphrases differ"},
    {Ending::kNoTerminal, "** ERROR, no terminal to ask for the passphrase\n",
     "no terminal to ask for the passphrase"},
    // Only the long forms take a passphrase descriptor or spool a stream.
    {Ending::kPassphraseUnreadable, nullptr, "passphrase descriptor %d cannot be read"},
    {Ending::kPassphraseTooLong, nullptr, "passphrase line longer than 4096 bytes"},
    {Ending::kTerminalOutput, nullptr,
     "%s: will not write enciphered data to a terminal (name an output file, or give --force)"},
    {Ending::kCannotOpenInput, nullptr, "%s: cannot open"},
    {Ending::kCannotOpenOutput, "** ERROR, cannot open output file '%s'\n", "%s: cannot open"},
    {Ending::kCannotCreateTemp, nullptr, "%s: cannot create a temporary file"},
    {Ending::kInputIsOutput, "** ERROR, file '%s' is also the output **\n",
     "%s: is also the output"},
    {Ending::kInputIsOutputUnsaid, nullptr, nullptr},
    {Ending::kFileNotFound, "** ERROR, file '%s' not found **\n", "%s: cannot open"},
    {Ending::kNotRegularFile, "** ERROR, file '%s' is not a regular file **\n",
     "%s: not a regular file"},
    {Ending::kStreamRefused, "** ERROR, file '%s' is not a regular file **\n",
     "%s: a stream cannot be enciphered into this output; name an output file"},
    {Ending::kFileTooLarge, "** ERROR, file '%s' is too large **\n",
     "%s: too large to encipher (the header records at most 2147483647 bytes)"},
    {Ending::kMakeKeyError, "** ERROR on makeKey: %d\n", "key set-up failed (makeKey: %d)"},
    {Ending::kCipherInitError, "** ERROR on cipherInit: %d\n",
     "cipher set-up failed (cipherInit: %d)"},
    {Ending::kReadError, "** ERROR reading input\n", "%s: cannot read"},
    {Ending::kTooShort, "** ERROR reading input\n", "%s: too short to be an enciphered file"},
    {Ending::kCutShort, "** ERROR, file '%s' is cut short **\n",
     "%s: cut short (%lld of %lld bytes)"},
    {Ending::kHeaderWriteError, "** ERROR writing output header\n", "%s: cannot write"},
    {Ending::kDataWriteError, "** ERROR writing data\n", "%s: cannot write"},
    // Only the long forms spool a stream.
    {Ending::kSpoolWriteError, nullptr, "%s: cannot write the stream's spool in this folder"},
    {Ending::kOutOfMemory, "** ERROR, out of memory\n", "out of memory"},
    {Ending::kWrongKey, "** ERROR, wrong key or not an enciphered file\n",
     "%s: wrong passphrase or not an enciphered file"},
    {Ending::kUnknownOption, nullptr, "unrecognized option '%s'"},
    {Ending::kShortOption, nullptr, "invalid option -- '%.1s'"},
    {Ending::kNeedlessValue, nullptr, "option '--%s' doesn't allow an argument"},
    {Ending::kMissingValue, nullptr, "option '--%s' requires an argument"},
    {Ending::kBadDescriptor, nullptr, "invalid passphrase descriptor '%s'"},
    {Ending::kClosedDescriptor, nullptr, "passphrase descriptor '%s' is not open"},
    {Ending::kMissingOperand, nullptr, "missing file operand"},
    {Ending::kExtraOperand, nullptr, "extra operand '%s'"},
    {Ending::kConflict, nullptr, "conflicting options '%s' and '%s'"},
    {Ending::kNoDirection, nullptr, "missing --encipher or --decipher"},
};

constexpr bool inOrder() {
  for (std::size_t i = 0; i < sizeof kCatalogue / sizeof kCatalogue[0]; ++i) {
    if (kCatalogue[i].ending != static_cast<Ending>(i)) return false;
  }
  return static_cast<Ending>(sizeof kCatalogue / sizeof kCatalogue[0] - 1) == Ending::kNoDirection;
}
static_assert(inOrder(), "the catalogue has one entry per ending, in the ending's order");

void printText(int fd, const std::string& text) {
  // Nowhere left to report a failure to print.
  (void)writeAll(posixFileOps, fd, text.data(), text.size());
}

std::string formatted(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text;
  if (length > 0) {
    // A file name may be longer than any fixed buffer.
    text.assign(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  va_end(args);
  return text;
}

// `format` over the arguments `e` gives it.
std::string textOf(const char* format, const RunEnding& e) {
  switch (e.ending) {
    case Ending::kMakeKeyError:
    case Ending::kCipherInitError:
    case Ending::kPassphraseUnreadable:
      return formatted(format, e.code);
    case Ending::kCutShort:
      return formatted(format, e.name, e.present, e.implied);
    default:
      return formatted(format, e.name, e.other);
  }
}

constexpr char kHelp[] =
    "Usage: kaltor --encipher|--decipher [OPTION]... INFILE [OUTFILE]\n"
    "Encipher a file under a passphrase (AES-256), or decipher a file it enciphered.\n"
    "\n"
    "  --encipher, --encrypt  encipher INFILE (into OUTFILE, else standard output)\n"
    "  --decipher, --decrypt  decipher INFILE (into OUTFILE, else standard output)\n"
    "  --passphrase-fd N      read the passphrase as the first line of descriptor N\n"
    "  --passphrase-file F    read the passphrase as the first line of file F\n"
    "  --force                write enciphered data to a terminal all the same\n"
    "  --help                 show this help and exit\n"
    "  --version              show the version and exit\n"
    "\n"
    "A '-' as INFILE is standard input, as OUTFILE standard output. Without\n"
    "--passphrase-fd or --passphrase-file the passphrase is asked on the terminal,\n"
    "or read as the first line of standard input when that is not a terminal.\n"
    "\n"
    "Examples:\n"
    "  kaltor --encipher notes.txt notes.kal\n"
    "  kaltor --decipher --passphrase-fd 3 docs.tar.kal 3< pw.txt | tar x\n"
    "\n"
    "Legacy forms, kept for compatibility (the passphrase is on the command line,\n"
    "where other users can see it):\n"
    "  kaltor -e <key> <infile> [<outfile>]\n"
    "  kaltor -d <key> <infile> [<outfile>]\n"
    "The manual page kaltor(1) lists the file format and every message.\n";

}  // namespace

const char* messageFormat(Ending ending, MessageForm form) {
  const MessageTexts& texts = kCatalogue[static_cast<int>(ending)];
  return form == MessageForm::kLegacy ? texts.legacy : texts.longForm;
}

void printEnding(const RunEnding& e, MessageForm form) {
  switch (e.ending) {
    case Ending::kHelp:
      printText(1, kHelp);
      return;
    case Ending::kVersion:
      printText(1, formatted("kaltor %s\n", KALTOR_VERSION));
      return;
    default:
      break;
  }
  const MessageTexts& texts = kCatalogue[static_cast<int>(e.ending)];
  // A long form's mistake is a long form's, whatever the form.
  if (form == MessageForm::kLegacy && !isMistake(e.ending)) {
    if (texts.legacy == nullptr) return;
    // Standard output is the user's file there, and the message would land in it.
    printText(e.ending == Ending::kInputIsOutput ? 2 : 1, textOf(texts.legacy, e));
    return;
  }
  if (texts.longForm == nullptr) return;
  // Names quoted so that the message stays on one line.
  const bool quoted = std::strstr(texts.longForm, "'%s'") != nullptr;
  const std::string name = e.name == nullptr ? std::string()
                           : quoted          ? quotedWithinQuotes(e.name)
                                             : quotedName(e.name);
  const std::string other = e.other == nullptr ? std::string() : quotedWithinQuotes(e.other);
  RunEnding shown = e;
  if (e.name != nullptr) shown.name = name.c_str();
  if (e.other != nullptr) shown.other = other.c_str();
  std::string text = "kaltor: " + textOf(texts.longForm, shown);
  if (e.error != 0) text += std::string(": ") + std::strerror(e.error);
  text += "\n";
  if (isMistake(e.ending)) text += "Try 'kaltor --help' for more information.\n";
  printText(2, text);
}

}  // namespace kaltor
