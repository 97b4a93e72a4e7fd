// SPDX-License-Identifier: MIT
// One input of a call over many files, taken down the one-file run's path:
// opened, run into an output the call makes beside it (--suffix) or only
// read (--test), and finished through finish_run.h into the batch.
#pragma once

#include <cstddef>

#include "tool/run/many_call.h"

namespace kaltor {

// An input as the walk or the command line gives it.
struct ManyInput {
  int dirFd;                 // the folder it is in; AT_FDCWD for a name on the command line
  const char* base;          // its name in dirFd (the path as given, when named)
  const char* shown;         // in messages
  bool named;                // on the command line: a link to it is followed
  std::size_t folderSerial;  // the walk's serial of dirFd (folder_walk.h); 0 when named
};

// Runs `in` as the call asks, its messages said in their turn. A file found
// in a folder is opened without following a link; one that is no regular file
// is skipped with a word, one the suffix rules leave out without one.
void runManyInput(ManyCall* call, const ManyInput& in);

}  // namespace kaltor
