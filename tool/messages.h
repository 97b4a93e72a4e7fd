// Every line the tool prints: the usage lines and the error messages. All of
// them but one go to standard output (never to the error stream), written
// straight to file descriptor 1 with write(2) and no buffering, so that when
// the data also goes to standard output, messages and data appear in the order
// produced.
#pragma once

namespace kaltor {

// The two usage lines, "-e" first.
void printUsage();

// KALTOR_CORE names `name`, which is no AES implementation this build and CPU can run.
void printUnknownCore(const char* name);

// For --help and -h: the usage lines, the two forms that take the passphrase
// off the command line, and where the manual page is.
void printHelp();

// For --version: "kaltor " and the project's version.
void printVersion();

// The prompts, written to the terminal (never to standard output); what is
// typed after them is not echoed.
inline constexpr char kPassphrasePrompt[] = "Passphrase: ";
inline constexpr char kAgainPrompt[] = "Again: ";

// Enciphering: the passphrase typed a second time is not the first one.
void printPassphrasesDiffer();
// The passphrase must be asked, and there is no terminal to ask on.
void printNoTerminal();
// KALTOR_THREADS is not a number from 1 to 1024.
void printBadThreadCount();

// The output named `name` cannot be opened (or replaced).
void printCannotOpenOutput(const char* name);

// Standard output, or the descriptor an output name stands for, is the input
// `name` itself. On the error stream, since standard output is the user's file.
void printInputIsOutput(const char* name);

// Enciphering: the input `name` could not be opened or looked up.
void printFileNotFound(const char* name);
// Enciphering: the input `name` is a pipe, a device or another non-regular file.
void printNotRegularFile(const char* name);
// Enciphering: the input `name` is larger than the header can record.
void printFileTooLarge(const char* name);

// Key or cipher set-up failed with the library's result code `result`.
void printMakeKeyError(int result);
void printCipherInitError(int result);

// A read failed, the header could not be read whole, or an enciphered input
// changed size while it was read.
void printReadError();
// The header block could not be written.
void printHeaderWriteError();
// Data could not be written, flushed, synced or put in place.
void printDataWriteError();
// No file to hold a stream's ciphertext can be made in the folder `name`.
void printCannotCreateTemp(const char* name);
// No memory for the run's working storage.
void printOutOfMemory();
// The deciphered header is not header text.
void printWrongKey();

}  // namespace kaltor
