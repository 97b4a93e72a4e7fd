/*
 * Formats the tool's messages and writes them straight to a descriptor, bypassing stdio's buffers.
 * The public functions pass fixed formats to one of two variadic wrappers, which differ only in
 * the descriptor; printList then measures the text, builds it in a string and hands it to
 * printText. No state is kept between calls and no result comes back, so a caller cannot tell that
 * a print failed.
 */
#include "tool/messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "tool/file_ops.h"

namespace kaltor {

namespace {

void printText(int fd, const char* text, std::size_t length) {
  // Nowhere left to report a failure to print.
  (void)writeAll(posixFileOps, fd, text, length);
}

// Formats twice: the first pass only counts, the second fills a string of that size. For
// printMakeKeyError(-3) the count is 24, the string has 25 bytes and 24 are written.
void printList(int fd, const char* format, std::va_list args) {
  std::va_list again;
  // The first vsnprintf uses up `args`, so the copy for the second must be taken before it.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  // Zero is an empty text, a negative count a formatting error; neither prints anything.
  if (length > 0) {
    // A file name may be longer than any fixed buffer.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    // Leaves out the terminating zero byte, which the extra byte of the string made room for.
    printText(fd, text.data(), static_cast<std::size_t>(length));
  }
  va_end(again);
}

// The attribute lets the compiler check the arguments from the second on against the format.
__attribute__((format(printf, 1, 2))) void printFormatted(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  printList(1, format, args);
  va_end(args);
}

__attribute__((format(printf, 1, 2))) void printToErrorStream(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  printList(2, format, args);
  va_end(args);
}

}  // namespace

void printUsage() {
  printFormatted("Usage: kaltor -e <key> <infile> [<outfile>]\n");
  printFormatted("Usage: kaltor -d <key> <infile> [<outfile>]\n");
}

// The name goes in through %s, never as the format, so a '%' in it prints as it stands.
void printUnknownCore(const char* name) {
  printFormatted("** ERROR, unknown or unavailable core '%s'\n", name);
}

void printHelp() {
  printUsage();
  printFormatted("Usage: kaltor --encipher [--passphrase-fd <n>] <infile> [<outfile>]\n");
  printFormatted("Usage: kaltor --decipher [--passphrase-fd <n>] <infile> [<outfile>]\n");
  printFormatted(
      "The passphrase of --encipher and --decipher is asked on the terminal, or read as the\n"
      "first line of standard input when that is not a terminal, or of descriptor <n>.\n"
      "See the manual page kaltor(1) for the file format and every message.\n");
}

void printVersion() { printFormatted("kaltor %s\n", KALTOR_VERSION); }

void printPassphrasesDiffer() { printFormatted("** ERROR, the passphrases differ\n"); }

void printNoTerminal() { printFormatted("** ERROR, no terminal to ask for the passphrase\n"); }

void printBadThreadCount() {
  printFormatted("** ERROR, KALTOR_THREADS must be a number from 1 to 1024\n");
}

void printCannotOpenOutput(const char* name) {
  printFormatted("** ERROR, cannot open output file '%s'\n", name);
}

void printInputIsOutput(const char* name) {
  printToErrorStream("** ERROR, file '%s' is also the output **\n", name);
}

void printFileNotFound(const char* name) {
  printFormatted("** ERROR, file '%s' not found **\n", name);
}

void printNotRegularFile(const char* name) {
  printFormatted("** ERROR, file '%s' is not a regular file **\n", name);
}

void printFileTooLarge(const char* name) {
  printFormatted("** ERROR, file '%s' is too large **\n", name);
}

void printMakeKeyError(int result) { printFormatted("** ERROR on makeKey: %d\n", result); }

void printCipherInitError(int result) { printFormatted("** ERROR on cipherInit: %d\n", result); }

void printReadError() { printFormatted("** ERROR reading input\n"); }

void printHeaderWriteError() { printFormatted("** ERROR writing output header\n"); }

void printDataWriteError() { printFormatted("** ERROR writing data\n"); }

void printCannotCreateTemp(const char* name) {
  printFormatted("** ERROR, cannot create temporary file in '%s'\n", name);
}

void printOutOfMemory() { printFormatted("** ERROR, out of memory\n"); }

void printWrongKey() { printFormatted("** ERROR, wrong key or not an enciphered file\n"); }

}  // namespace kaltor
