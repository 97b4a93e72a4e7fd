// SPDX-License-Identifier: MIT
// One input of a call over many files, taken down the one-file run's path in
// three steps: prepared on the main thread (its names, its folder, its place
// in the batch), run on any thread (opened, run into an output the call makes
// beside it under --suffix, or only read under --test), and finished on the
// main thread in the files' order (its message said, or its output moved into
// the batch through finish_run.h). A run touches nothing the call shares but
// what it only reads.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>

#include "tool/format/ending.h"
#include "tool/io/owned.h"
#include "tool/output/made_output.h"
#include "tool/output/output_file.h"
#include "tool/run/many_call.h"
#include "tool/run/runs.h"

namespace kaltor {

// An input as the walk or the command line gives it.
struct ManyInput {
  int dirFd;                 // the folder it is in; AT_FDCWD for a name on the command line
  const char* base;          // its name in dirFd (the path as given, when named)
  const char* shown;         // in messages
  bool named;                // on the command line: a link to it is followed
  std::size_t folderSerial;  // the walk's serial of dirFd (folder_walk.h); 0 when named
  long long sizeHint;        // its size as looked up before it is opened
};

struct ManyJob {
  // Prepared.
  Text base;   // its name in dirFd (the path as given, when named)
  Text shown;  // in messages
  int dirFd = AT_FDCWD;
  bool named = false;
  long long sizeHint = 0;
  Text shownOut;           // --suffix: the output in messages
  Text outBase;            // and in its folder
  std::size_t folder = 0;  // --suffix: the batch's folder of the output
  int folderFd = -1;       // that folder's descriptor, the batch's
  gid_t madeGid = 0;       // the group a file made there gets
  bool folderAcl = true;   // the folder may give a file made there an ACL
  // The outcome: a message to say in its turn (when `said` is not kDone), or
  // the run's ending with its output (`ran`).
  RunEnding said{Ending::kDone};
  bool counts = true;
  bool alone = false;  // too large to run beside others: run when its turn comes
  bool ran = false;
  RunEnding ending{Ending::kDone};
  struct stat st {};
  OutputFile out;
};

// --test over the open input `fd`, named `shown`: what to say of it (kDone
// for nothing; a file that passed is said, as kTestPassed, only under
// --verbose without --quiet).
RunEnding testedOne(const ManyCall& call, int fd, const char* shown);

// True when `in` is in the folder the call has in hand, so that it may join
// the jobs made there.
bool inFolderInHand(const ManyCall& call, const ManyInput& in);

// Prepares `in` as `*job`. False when there is nothing to do for it (a name
// the suffix rules leave out in a folder). A message to say is kept in the
// job. Makes `in`'s folder the one in hand.
bool prepareJob(ManyCall* call, const ManyInput& in, ManyJob* job);

// Runs the prepared `job` in `storage`, which no other thread uses meanwhile,
// making its output as `links` says (made_output.h: the call's own on the
// main thread, which the first output may set; a copy beside others, once it
// is known). With `besideOthers`, a file larger than runs well beside others
// is left for finishJob (`alone`). Prints nothing and changes nothing else of
// the call's.
void runJob(const ManyCall& call, RunStorage* storage, MadeLinks* links, ManyJob* job,
            bool besideOthers);

// Finishes `job` in its turn (running it first where it was left `alone`).
void finishJob(ManyCall* call, ManyJob* job);

}  // namespace kaltor
