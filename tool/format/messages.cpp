// SPDX-License-Identifier: MIT
#include "tool/format/messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool/format/progress_line.h"
#include "tool/format/quoted_name.h"
#include "tool/io/file_ops.h"

namespace kaltor {

namespace {

// The texts of one ending. Both are printf formats over the same arguments,
// chosen by the ending (its name, other, code, present and implied, in the
// order the format names them); a long form's text follows "kaltor: " and, when
// the ending knows the system's reason, is followed by ": " and that reason.
struct MessageTexts {
  // Must equal the entry's index in kCatalogue, since printEnding finds an entry by position and
  // not by searching for this value.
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
    {Ending::kPassphraseFileUnopened, nullptr, "%s: cannot open the passphrase file"},
    {Ending::kPassphraseFileUnread, nullptr, "%s: cannot read the passphrase file"},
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
    // Many files in one call.
    {Ending::kHasSuffix, nullptr, "%s: already has the suffix '%s'; skipped"},
    {Ending::kLacksSuffix, nullptr, "%s: does not end in '%s'; skipped"},
    {Ending::kEmptyName, nullptr, "%s: the suffix alone leaves no name; skipped"},
    {Ending::kOutputExists, nullptr, "%s: already exists; give --force to replace it"},
    {Ending::kIsFolder, nullptr, "%s: is a folder; give --recursive to take its files"},
    {Ending::kSkippedFile, nullptr, "%s: not a regular file; skipped"},
    {Ending::kCannotReadFolder, nullptr, "%s: cannot read the folder"},
    {Ending::kSeveralNames, nullptr,
     "%s: has other names, which --rm would leave; give --force to remove this one"},
    {Ending::kLinkNotRemoved, nullptr,
     "%s: a symbolic link; not removed, nor the file it leads to"},
    {Ending::kCannotRemove, nullptr, "%s: cannot remove"},
    {Ending::kInputChanged, nullptr, "%s: changed after it was read; not removed"},
    {Ending::kOutputNotDurable, nullptr,
     "%s: not removed, as its output's folder could not be synced"},
    {Ending::kRemovalNotSynced, nullptr, "%s: removed, but its folder could not be synced"},
    {Ending::kTestPassed, nullptr, "%s: OK"},
    {Ending::kFinished, nullptr, "%s -> %s"},
    {Ending::kRemoved, nullptr, "%s: removed"},
    {Ending::kUnknownOption, nullptr, "unrecognized option '%s'"},
    {Ending::kShortOption, nullptr, "invalid option -- '%.1s'"},
    {Ending::kShortOptionHint, nullptr, "invalid option -- '%.1s' (%s)"},
    {Ending::kNeedlessValue, nullptr, "option '--%s' doesn't allow an argument"},
    {Ending::kMissingValue, nullptr, "option '--%s' requires an argument"},
    {Ending::kBadDescriptor, nullptr, "invalid passphrase descriptor '%s'"},
    {Ending::kClosedDescriptor, nullptr, "passphrase descriptor '%s' is not open"},
    {Ending::kMissingOperand, nullptr, "missing file operand"},
    {Ending::kExtraOperand, nullptr, "extra operand '%s'"},
    {Ending::kConflict, nullptr, "conflicting options '%s' and '%s'"},
    {Ending::kNoDirection, nullptr, "missing --encipher or --decipher"},
    {Ending::kEmptySuffix, nullptr, "the suffix may not be empty"},
    {Ending::kNeedsSuffix, nullptr, "option '--%s' needs --suffix=SUF, such as --suffix=.kal"},
    {Ending::kDashWithSuffix, nullptr, "'-' names no file to add a suffix to"},
    {Ending::kDashNotAlone, nullptr, "'-' must be the only file with --test"},
    {Ending::kPassphraseIsData, nullptr,
     "--passphrase-fd 0 is standard input, which holds the data; give another descriptor"},
};

constexpr bool inOrder() {
  for (std::size_t i = 0; i < sizeof kCatalogue / sizeof kCatalogue[0]; ++i) {
    if (kCatalogue[i].ending != static_cast<Ending>(i)) return false;
  }
  return static_cast<Ending>(sizeof kCatalogue / sizeof kCatalogue[0] - 1) == kLastEnding;
}
static_assert(inOrder(), "the catalogue has one entry per ending, in the ending's order");

void printText(int fd, const char* text, std::size_t size) {
  // Nowhere left to report a failure to print.
  (void)writeAll(posixFileOps, fd, text, size);
}

// `format` over the arguments `e` gives it.
void printOf(std::FILE* out, const char* format, const RunEnding& e) {
  switch (e.ending) {
    case Ending::kMakeKeyError:
    case Ending::kCipherInitError:
    case Ending::kPassphraseUnreadable:
      std::fprintf(out, format, e.code);
      return;
    case Ending::kCutShort:
      std::fprintf(out, format, e.name, e.present, e.implied);
      return;
    default:
      std::fprintf(out, format, e.name, e.other);
      return;
  }
}

// Prints `arg` cut to `precision` bytes (-1: whole), quoted by where it
// stands: between the text's own quotes or alone (as it is, should there be
// no memory to quote it).
void printName(std::FILE* out, const char* arg, int precision, bool withinQuotes) {
  if (arg == nullptr) arg = "(null)";  // as printf shows it
  const std::size_t length = std::strlen(arg);
  char* cut = strndup(arg, precision < 0 ? length : static_cast<std::size_t>(precision));
  char* shown = nullptr;
  if (cut != nullptr) shown = withinQuotes ? quotedWithinQuotes(cut) : quotedName(cut);
  std::fputs(shown != nullptr ? shown : cut != nullptr ? cut : arg, out);
  std::free(shown);
  std::free(cut);
}

// `format` over the arguments `e` gives it, as printOf, with each name
// quoted by its own place in the text: one between quotes ('%s') keeps the
// text's quotes, any other stands alone.
void printQuotedOf(std::FILE* out, const char* format, const RunEnding& e) {
  const char* names[] = {e.name, e.other};
  const long long numbers[] = {e.present, e.implied};
  int nextName = 0;
  int nextNumber = 0;
  for (const char* c = format; *c != '\0';) {
    if (c[0] != '%' || c[1] == '%') {
      std::fputc(*c, out);
      c += c[0] == '%' ? 2 : 1;
      continue;
    }
    const char* at = c++;
    int precision = -1;
    if (*c == '.') {
      precision = 0;
      for (++c; *c >= '0' && *c <= '9'; ++c) precision = precision * 10 + (*c - '0');
    }
    bool wide = false;
    while (*c == 'l') {
      wide = true;
      ++c;
    }
    const char conversion = *c++;
    if (conversion == 's') {
      const bool withinQuotes = at > format && at[-1] == '\'' && *c == '\'';
      printName(out, nextName < 2 ? names[nextName++] : nullptr, precision, withinQuotes);
    } else if (wide) {
      std::fprintf(out, "%lld", nextNumber < 2 ? numbers[nextNumber++] : 0);
    } else {
      std::fprintf(out, "%d", e.code);
    }
  }
}

// The long form's text of `e` by `format` into `out`: "kaltor: ", the text
// with each name quoted by its own place (printQuotedOf), the system's
// reason, and after a mistake the pointer to --help.
void printLongText(std::FILE* out, const char* format, const RunEnding& e) {
  std::fputs("kaltor: ", out);
  printQuotedOf(out, format, e);
  if (e.error != 0) std::fprintf(out, ": %s", std::strerror(e.error));
  std::fputs("\n", out);
  if (isMistake(e.ending)) std::fputs("Try 'kaltor --help' for more information.\n", out);
}

constexpr char kHelp[] =
    "Usage: kaltor --encipher|--decipher [OPTION]... [INFILE [OUTFILE]]\n"
    "  or:  kaltor --encipher|--decipher --suffix=SUF [OPTION]... FILE...\n"
    "  or:  kaltor --test [OPTION]... FILE...\n"
    "Encipher a file under a passphrase (AES-256), or decipher a file it enciphered.\n"
    "\n"
    "  --encipher, --encrypt  encipher INFILE (into OUTFILE, else standard output)\n"
    "  --decipher, --decrypt  decipher INFILE (into OUTFILE, else standard output)\n"
    "  --suffix=SUF           each FILE into FILE+SUF, or FILE+SUF back into FILE\n"
    "  --recursive, --rm      walk folders (also --test); remove inputs once synced\n"
    "  --test                 check that each FILE is whole under the passphrase\n"
    "  --passphrase-fd N      read the passphrase as the first line of descriptor N\n"
    "  --passphrase-file F    read the passphrase as the first line of file F\n"
    "  --force                replace outputs --suffix finds; write to a terminal\n"
    "  --quiet, --verbose     no progress line nor skip notes; a line per file done\n"
    "  --help                 show this help and exit\n"
    "  --version              show the version and exit\n"
    "\n"
    "INFILE '-', or none where standard input is no terminal, is standard input;\n"
    "OUTFILE '-' or none, standard output. At most 2147483647 bytes per file/stream.\n"
    "The passphrase: the first line of --passphrase-fd N or --passphrase-file F, or\n"
    "of standard input when that is neither a terminal nor the data; else asked.\n"
    "\n"
    "Examples:\n"
    "  kaltor --encipher --suffix=.kal --recursive photos\n"
    "  kaltor --decipher --passphrase-fd 3 docs.tar.kal 3< pw.txt | tar x\n"
    "\n"
    "Legacy forms, kept for compatibility (the passphrase is seen by other users):\n"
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
      printText(1, kHelp, sizeof kHelp - 1);
      return;
    case Ending::kVersion: {
      char text[64];
      const int length = std::snprintf(text, sizeof text, "kaltor %s\n", KALTOR_VERSION);
      printText(1, text, static_cast<std::size_t>(length));
      return;
    }
    default:
      break;
  }
  // A long form's mistake is a long form's, whatever the form.
  const bool legacy = form == MessageForm::kLegacy && !isMistake(e.ending);
  const char* format = messageFormat(e.ending, legacy ? MessageForm::kLegacy : MessageForm::kLong);
  if (format == nullptr) return;
  // A file name may be longer than any fixed buffer: the text is made in
  // memory, then written at once.
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return;
  if (legacy) {
    printOf(out, format, e);
  } else {
    printLongText(out, format, e);
  }
  if (std::fclose(out) == 0) {
    // Standard output is the user's file there, and the message would land in it.
    const int fd = !legacy ? 2 : e.ending == Ending::kInputIsOutput ? 2 : 1;
    // On a line of its own, never beside the progress line.
    if (fd == 2) holdProgress();
    printText(fd, text, size);
    if (fd == 2) releaseProgress();
  }
  std::free(text);
}

}  // namespace kaltor
