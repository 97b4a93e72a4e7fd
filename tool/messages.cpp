#include "tool/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "tool/file_ops.h"

namespace kaltor {

namespace {

enum class Message {
  kUnknownCore,     // the name
  kBadThreadCount,  //
  kPassphrasesDiffer,
  kNoTerminal,
  kNoPassphrase,
  kCannotOpenOutput,  // the output's name
  kInputIsOutput,     // the input's name
  kCannotOpenInput,   // the input's name
  kTerminalOutput,    // the output as shown
  kFileNotFound,      // the input's name
  kNotRegularFile,    // the input's name
  kStreamRefused,     // the input's name
  kFileTooLarge,      // the input's name
  kMakeKeyError,      // the result code
  kCipherInitError,   // the result code
  kReadError,         // the input's name
  kTooShort,          // the input's name
  kHeaderWriteError,  // the output as shown
  kDataWriteError,    // the output as shown
  kOutOfMemory,
  kWrongKey,  // the input's name
  kCutShort,  // the input's name, the bytes it holds, the bytes its header implies
};

struct MessageTexts {
  Message message;
  // printf formats that take the same arguments; either may leave the last
  // ones unused. A long form's message gets the system's reason after it.
  const char* legacy;    // on standard output (null: never printed there)
  const char* longForm;  // after "kaltor: ", on standard error (null: the legacy text)
};

constexpr MessageTexts kCatalogue[] = {
    {Message::kUnknownCore, "** ERROR, unknown or unavailable core '%s'\n",
     "KALTOR_CORE: unknown or unavailable core '%s'"},
    {Message::kBadThreadCount, "** ERROR, KALTOR_THREADS must be a number from 1 to 1024\n",
     "KALTOR_THREADS: must be a number from 1 to 1024"},
    {Message::kPassphrasesDiffer, "** ERROR, the passphrases differ\n", "the passphrases differ"},
    {Message::kNoTerminal, "** ERROR, no terminal to ask for the passphrase\n",
     "no terminal to ask for the passphrase"},
    {Message::kNoPassphrase,
     "Usage: kaltor -e <key> <infile> [<outfile>]\n"
     "Usage: kaltor -d <key> <infile> [<outfile>]\n",
     "empty passphrase"},
    {Message::kCannotOpenOutput, "** ERROR, cannot open output file '%s'\n", "%s: cannot open"},
    {Message::kInputIsOutput, "** ERROR, file '%s' is also the output **\n",
     "%s: is also the output"},
    {Message::kCannotOpenInput, nullptr, "%s: cannot open"},
    {Message::kTerminalOutput, nullptr,
     "%s: will not write enciphered data to a terminal (name an output file, or give --force)"},
    {Message::kFileNotFound, "** ERROR, file '%s' not found **\n", "%s: cannot open"},
    {Message::kNotRegularFile, "** ERROR, file '%s' is not a regular file **\n",
     "%s: not a regular file"},
    {Message::kStreamRefused, "** ERROR, file '%s' is not a regular file **\n",
     "%s: a stream cannot be enciphered into a pipe; name an output file"},
    {Message::kFileTooLarge, "** ERROR, file '%s' is too large **\n",
     "%s: too large to encipher (the header records at most 2147483647 bytes)"},
    {Message::kMakeKeyError, "** ERROR on makeKey: %d\n", "key set-up failed (makeKey: %d)"},
    {Message::kCipherInitError, "** ERROR on cipherInit: %d\n",
     "cipher set-up failed (cipherInit: %d)"},
    {Message::kReadError, "** ERROR reading input\n", "%s: cannot read"},
    {Message::kTooShort, "** ERROR reading input\n", "%s: too short to be an enciphered file"},
    {Message::kHeaderWriteError, "** ERROR writing output header\n", "%s: cannot write"},
    {Message::kDataWriteError, "** ERROR writing data\n", "%s: cannot write"},
    {Message::kOutOfMemory, "** ERROR, out of memory\n", "out of memory"},
    {Message::kWrongKey, "** ERROR, wrong key or not an enciphered file\n",
     "%s: wrong passphrase or not an enciphered file"},
    {Message::kCutShort, "** ERROR, file '%s' is cut short **\n",
     "%s: cut short (%lld of %lld bytes)"},
};

constexpr bool inOrder() {
  for (std::size_t i = 0; i < sizeof kCatalogue / sizeof kCatalogue[0]; ++i) {
    if (kCatalogue[i].message != static_cast<Message>(i)) return false;
  }
  return true;
}
static_assert(inOrder(), "the catalogue is indexed by its messages");

constexpr const char* kMistakes[] = {
    nullptr,                                    // kNone
    "unrecognized option '%s'",                 // kUnknownOption
    "invalid option -- '%.1s'",                 // kShortOption
    "option '--%s' doesn't allow an argument",  // kNeedlessValue
    "option '--%s' requires an argument",       // kMissingValue
    "invalid passphrase descriptor '%s'",       // kBadDescriptor
    "passphrase descriptor '%s' is not open",   // kClosedDescriptor
    "missing file operand",                     // kMissingOperand
    "extra operand '%s'",                       // kExtraOperand
    "conflicting options '%s' and '%s'",        // kConflict
    "missing --encipher or --decipher",         // kNoDirection
};
static_assert(sizeof kMistakes / sizeof kMistakes[0] ==
              static_cast<std::size_t>(Mistake::kNoDirection) + 1);

bool longForms = false;
const char* outputShown = nullptr;

void printText(int fd, const std::string& text) {
  // Nowhere left to report a failure to print.
  (void)writeAll(posixFileOps, fd, text.data(), text.size());
}

std::string formatList(const char* format, std::va_list args) {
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
  return text;
}

std::string formatted(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = formatList(format, args);
  va_end(args);
  return text;
}

__attribute__((format(printf, 1, 2))) void printFormatted(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  printText(1, formatList(format, args));
  va_end(args);
}

// Prints `message` in this process's form with the arguments its texts take;
// a long form's text gets ": " and strerror(`error`) when `error` is not 0.
// The legacy texts go to `legacyFd`.
void say(Message message, int error, int legacyFd, ...) {
  const MessageTexts& texts = kCatalogue[static_cast<int>(message)];
  std::va_list args;
  va_start(args, legacyFd);
  if (!longForms) {
    if (texts.legacy != nullptr) printText(legacyFd, formatList(texts.legacy, args));
  } else {
    std::string text = "kaltor: " + formatList(texts.longForm, args);
    if (error != 0) text += std::string(": ") + std::strerror(error);
    printText(2, text + "\n");
  }
  va_end(args);
}

const char* shownOutput() { return outputShown != nullptr ? outputShown : "standard output"; }

}  // namespace

void setMessageForm(bool longForm, const char* outName) {
  longForms = longForm;
  outputShown = outName;
}

void printUsage() {
  printFormatted("Usage: kaltor -e <key> <infile> [<outfile>]\n");
  printFormatted("Usage: kaltor -d <key> <infile> [<outfile>]\n");
}

void printMistake(const Arguments& args) {
  const char* format = kMistakes[static_cast<int>(args.mistake)];
  if (format == nullptr) return;
  printText(2, "kaltor: " + formatted(format, args.subject, args.other) +
                   "\nTry 'kaltor --help' for more information.\n");
}

void printUnknownCore(const char* name) { say(Message::kUnknownCore, 0, 1, name); }

void printHelp() {
  printFormatted(
      "Usage: kaltor --encipher|--decipher [OPTION]... INFILE [OUTFILE]\n"
      "Encipher a file under a passphrase (AES-256), or decipher a file it enciphered.\n"
      "\n"
      "  --encipher, --encrypt  encipher INFILE (into OUTFILE, else standard output)\n"
      "  --decipher, --decrypt  decipher INFILE (into OUTFILE, else standard output)\n"
      "  --passphrase-fd N      read the passphrase as the first line of descriptor N\n"
      "  --force                write enciphered data to a terminal all the same\n"
      "  --help                 show this help and exit\n"
      "  --version              show the version and exit\n"
      "\n"
      "A '-' as INFILE is standard input, as OUTFILE standard output. Without\n"
      "--passphrase-fd the passphrase is asked on the terminal, or read as the first\n"
      "line of standard input when that is not a terminal.\n"
      "\n"
      "Examples:\n"
      "  kaltor --encipher notes.txt notes.kal\n"
      "  kaltor --decipher --passphrase-fd 3 docs.tar.kal 3< pw.txt | tar x\n"
      "\n"
      "Legacy forms, kept for compatibility (the passphrase is on the command line,\n"
      "where other users can see it):\n"
      "  kaltor -e <key> <infile> [<outfile>]\n"
      "  kaltor -d <key> <infile> [<outfile>]\n"
      "The manual page kaltor(1) lists the file format and every message.\n");
}

void printVersion() { printFormatted("kaltor %s\n", KALTOR_VERSION); }

void printPassphrasesDiffer() { say(Message::kPassphrasesDiffer, 0, 1); }

void printNoTerminal() { say(Message::kNoTerminal, 0, 1); }

void printNoPassphrase() { say(Message::kNoPassphrase, 0, 1); }

void printBadThreadCount() { say(Message::kBadThreadCount, 0, 1); }

void printCannotOpenOutput(const char* name, int error) {
  say(Message::kCannotOpenOutput, error, 1, name);
}

void printInputIsOutput(const char* name) { say(Message::kInputIsOutput, 0, 2, name); }

void printCannotOpenInput(const char* name, int error) {
  say(Message::kCannotOpenInput, error, 1, name);
}

void printTerminalOutput(const char* shown) { say(Message::kTerminalOutput, 0, 1, shown); }

void printFileNotFound(const char* name, int error) { say(Message::kFileNotFound, error, 1, name); }

void printNotRegularFile(const char* name) { say(Message::kNotRegularFile, 0, 1, name); }

void printStreamRefused(const char* name) { say(Message::kStreamRefused, 0, 1, name); }

void printFileTooLarge(const char* name) { say(Message::kFileTooLarge, 0, 1, name); }

void printMakeKeyError(int result) { say(Message::kMakeKeyError, 0, 1, result); }

void printCipherInitError(int result) { say(Message::kCipherInitError, 0, 1, result); }

void printReadError(const char* name, int error) { say(Message::kReadError, error, 1, name); }

void printTooShort(const char* name) { say(Message::kTooShort, 0, 1, name); }

void printHeaderWriteError() { say(Message::kHeaderWriteError, 0, 1, shownOutput()); }

void printDataWriteError() { say(Message::kDataWriteError, 0, 1, shownOutput()); }

void printOutOfMemory() { say(Message::kOutOfMemory, 0, 1); }

void printWrongKey(const char* name) { say(Message::kWrongKey, 0, 1, name); }

void printCutShort(const char* name, long long present, long long implied) {
  say(Message::kCutShort, 0, 1, name, present, implied);
}

}  // namespace kaltor
