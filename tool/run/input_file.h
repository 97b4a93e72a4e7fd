// SPDX-License-Identifier: MIT
// The run's input: a file opened by name, or a stream the process was handed.
//
// A name that stands for an inherited descriptor (/dev/stdin, /dev/fd/N,
// /proc/self/fd/N) is read through that descriptor itself when it is a pipe,
// a socket, a terminal or another stream: opening the name again would fail
// for a socket (ENXIO) and would lose nothing for a pipe, but the descriptor
// is the stream the caller meant. A regular file behind such a name is opened
// by name, so that a run reads it whole from its start wherever the
// descriptor's offset stands; but where the name stands for the descriptor
// the passphrase line was read from, the data is what follows that line, and
// the descriptor itself is read from its offset, for every kind of file.
#pragma once

#include "tool/io/file_ops.h"

namespace kaltor {

struct InputFile {
  int fd;          // -1 when the input could not be opened
  bool inherited;  // fd was open when the process started: never closed
  int error;       // when fd is -1: the errno of the failed open
};

// The inherited descriptor that `name` stands for ("/dev/stdin" is 0; the
// names of descriptorOfName in output_name.h), or -1.
int descriptorOfInputName(const char* name);

// Opens the input `name` read-only, or takes the inherited descriptor it
// stands for when that is open and not a regular file, or is
// `passphraseFd` (-1: none). Every call goes through `ops`.
InputFile openInput(const char* name, int passphraseFd, const FileOps& ops);

// Closes the input unless it was inherited or not opened.
void closeInput(const InputFile& in, const FileOps& ops);

}  // namespace kaltor
