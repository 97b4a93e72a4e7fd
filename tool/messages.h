// Every line the tool prints, in one catalogue that holds both sets of texts.
//
// The legacy forms (-e, -d and their mistakes) print their fixed texts on
// standard output, all but one, written straight to descriptor 1 with write(2)
// and no buffering, so that messages and data to standard output appear in
// the order produced. The long forms print every message on standard error in
// the form GNU tools use, "kaltor: <file>: <what went wrong>[: <the system's
// reason>]", so that standard output carries data only; their command-line
// mistakes end with a pointer to --help.
#pragma once

#include "tool/arguments.h"

namespace kaltor {

// The set of texts the messages of this process take from here on: the long
// forms' when `longForm`, else the legacy forms' (as before any call). Set once,
// as soon as the command line is read; `outName` names the output in the long
// forms' write errors (null: standard output). Keeps the pointer.
void setMessageForm(bool longForm, const char* outName);

// The two usage lines, "-e" first.
void printUsage();

// A long form's mistake, `args` as parseLongForm made it: what is wrong and the
// pointer to --help, on standard error.
void printMistake(const Arguments& args);

// KALTOR_CORE names `name`, which is no AES implementation this build and CPU can run.
void printUnknownCore(const char* name);

// For --help and -h: the long forms with one option a line, two examples, and
// the legacy forms last.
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
// The passphrase line is empty, or there is none (the usage lines in the legacy forms).
void printNoPassphrase();
// KALTOR_THREADS is not a number from 1 to 1024.
void printBadThreadCount();

// The output named `name` cannot be opened (or replaced); `error` is the
// system's reason (an errno value), 0 when there is none.
void printCannotOpenOutput(const char* name, int error);

// Standard output, or the descriptor an output name stands for, is the input
// `name` itself. On the error stream in both forms, since standard output is
// the user's file.
void printInputIsOutput(const char* name);

// The long forms: the input `name` cannot be opened, for the reason `error`.
void printCannotOpenInput(const char* name, int error);
// The long forms, enciphering: the output `shown` ("standard output" for
// standard output) is a terminal, and --force is not given.
void printTerminalOutput(const char* shown);

// Enciphering: the input `name` could not be opened or looked up (`error`).
void printFileNotFound(const char* name, int error);
// Enciphering: the input `name` is a pipe, a device or another non-regular file.
void printNotRegularFile(const char* name);
// Enciphering: the input `name` is a stream, and the output cannot take one
// (its header is written last, at offset 0).
void printStreamRefused(const char* name);
// Enciphering: the input `name` is larger than the header can record.
void printFileTooLarge(const char* name);

// Key or cipher set-up failed with the library's result code `result`.
void printMakeKeyError(int result);
void printCipherInitError(int result);

// Reading the input `name` failed (`error`, 0 when unknown), or an enciphered
// input changed size while it was read.
void printReadError(const char* name, int error);
// Deciphering: the input `name` ended before a whole header block.
void printTooShort(const char* name);
// The header block could not be written.
void printHeaderWriteError();
// Data could not be written, flushed, synced or put in place.
void printDataWriteError();
// No memory for the run's working storage.
void printOutOfMemory();
// The deciphered header of `name` is not header text.
void printWrongKey(const char* name);
// Deciphering: `name` holds `present` bytes where its header implies `implied`.
void printCutShort(const char* name, long long present, long long implied);

}  // namespace kaltor
