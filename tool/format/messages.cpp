#include "tool/format/messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "tool/io/file_ops.h"

namespace kaltor {

namespace {

void printText(int fd, const char* text, std::size_t length) {
  // Nowhere left to report a failure to print.
  (void)writeAll(posixFileOps, fd, text, length);
}

void printList(int fd, const char* format, std::va_list args) {
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  if (length > 0) {
    // A file name may be longer than any fixed buffer.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    printText(fd, text.data(), static_cast<std::size_t>(length));
  }
  va_end(again);
}

__attribute__((format(printf, 2, 3))) void printFormatted(int fd, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  printList(fd, format, args);
  va_end(args);
}

// Where the messages of `form` go. Today both forms print where the legacy
// form always has (standard output); the one refusal that names a file that is
// standard output itself goes to the error stream.
int streamOf(Ending ending, MessageForm form) {
  if (ending == Ending::kInputIsOutput) return 2;
  switch (form) {
    case MessageForm::kLegacy:
    case MessageForm::kLong:
      break;
  }
  return 1;
}

// The two usage lines, "-e" first.
void printUsage(int fd) {
  printFormatted(fd, "Usage: kaltor -e <key> <infile> [<outfile>]\n");
  printFormatted(fd, "Usage: kaltor -d <key> <infile> [<outfile>]\n");
}

// The usage lines, the two forms that take the passphrase off the command
// line, and where the manual page is.
void printHelp(int fd) {
  printUsage(fd);
  printFormatted(fd, "Usage: kaltor --encipher [--passphrase-fd <n>] <infile> [<outfile>]\n");
  printFormatted(fd, "Usage: kaltor --decipher [--passphrase-fd <n>] <infile> [<outfile>]\n");
  printFormatted(
      fd,
      "The passphrase of --encipher and --decipher is asked on the terminal, or read as the\n"
      "first line of standard input when that is not a terminal, or of descriptor <n>.\n"
      "See the manual page kaltor(1) for the file format and every message.\n");
}

}  // namespace

void printEnding(const RunEnding& e, MessageForm form) {
  const int fd = streamOf(e.ending, form);
  switch (e.ending) {
    case Ending::kDone:
    case Ending::kInputIsOutputUnsaid:
      break;
    case Ending::kHelp:
      printHelp(fd);
      break;
    case Ending::kVersion:
      printFormatted(fd, "kaltor %s\n", KALTOR_VERSION);
      break;
    case Ending::kUsage:
      printUsage(fd);
      break;
    case Ending::kUnknownCore:
      printFormatted(fd, "** ERROR, unknown or unavailable core '%s'\n", e.name);
      break;
    case Ending::kBadThreadCount:
      printFormatted(fd, "** ERROR, KALTOR_THREADS must be a number from 1 to 1024\n");
      break;
    case Ending::kPassphrasesDiffer:
      printFormatted(fd, "** ERROR, the passphrases differ\n");
      break;
    case Ending::kNoTerminal:
      printFormatted(fd, "** ERROR, no terminal to ask for the passphrase\n");
      break;
    case Ending::kPassphraseUnreadable:
      printFormatted(fd, "** ERROR reading the passphrase from descriptor %d\n", e.code);
      break;
    case Ending::kCannotOpenOutput:
      printFormatted(fd, "** ERROR, cannot open output file '%s'\n", e.name);
      break;
    case Ending::kInputIsOutput:
      printFormatted(fd, "** ERROR, file '%s' is also the output **\n", e.name);
      break;
    case Ending::kFileNotFound:
      printFormatted(fd, "** ERROR, file '%s' not found **\n", e.name);
      break;
    case Ending::kNotRegularFile:
      printFormatted(fd, "** ERROR, file '%s' is not a regular file **\n", e.name);
      break;
    case Ending::kFileTooLarge:
      printFormatted(fd, "** ERROR, file '%s' is too large **\n", e.name);
      break;
    case Ending::kMakeKeyError:
      printFormatted(fd, "** ERROR on makeKey: %d\n", e.code);
      break;
    case Ending::kCipherInitError:
      printFormatted(fd, "** ERROR on cipherInit: %d\n", e.code);
      break;
    case Ending::kReadError:
      printFormatted(fd, "** ERROR reading input\n");
      break;
    case Ending::kHeaderWriteError:
      printFormatted(fd, "** ERROR writing output header\n");
      break;
    case Ending::kDataWriteError:
      printFormatted(fd, "** ERROR writing data\n");
      break;
    case Ending::kOutOfMemory:
      printFormatted(fd, "** ERROR, out of memory\n");
      break;
    case Ending::kWrongKey:
      printFormatted(fd, "** ERROR, wrong key or not an enciphered file\n");
      break;
    case Ending::kCutShort:
      printFormatted(fd, "** ERROR, file '%s' is cut short **\n", e.name);
      break;
  }
}

}  // namespace kaltor
