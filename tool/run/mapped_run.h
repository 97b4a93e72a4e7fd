// SPDX-License-Identifier: MIT
// A run's data ciphered straight into the output's pages, for an output on a
// file system kept in memory (tmpfs), where the page cache is the file: the
// output is sized first and mapped a window at a time, on several workers at
// once. Enciphering ciphers from a mapping of the input into the output's
// mapping; deciphering reads the ciphertext into the output's pages and
// deciphers it in place. Nothing goes through the run's own memory, where
// read(2) and write(2) would each copy every byte once more.
//
// Only for an output that no name shows before the commit (an unnamed
// temporary file, direct_io.h): sized in advance, a visible file would stand
// full-length with a zero tail after a kill, and the header's size is the
// format's only check of length.
#pragma once

#include <cstddef>
#include <optional>

#include "tool/io/file_ops.h"
#include "tool/run/run_plan.h"

namespace kaltor {

// Bytes of the data per window: large enough that mapping and unmapping cost
// little beside the cipher work, small enough that every worker has several
// (bench/README.md).
inline constexpr std::size_t kMapWindowBytes = 8 * 1024 * 1024;
// The most a window grows to on a large run: every window is two mappings
// made and unmapped, each unmapping a flush of every worker's TLB. 1 GiB in
// /dev/shm on 4 workers, 7 alternating rounds, -e / -d: 8 MiB windows 0.36 /
// 0.28 s, 16 MiB 0.34 / 0.27 s, 32 MiB 0.32 / 0.26 s, 64 MiB 0.34 / 0.25 s.
inline constexpr std::size_t kMostMapWindowBytes = 32 * 1024 * 1024;

// The window of a run of `whole` bytes in windows on `workers`: kMapWindowBytes
// times the largest power of two that leaves every worker at least four
// windows, at most kMostMapWindowBytes.
std::size_t mapWindowBytes(long long whole, int workers);

struct MappedRun {
  const FileOps* ops;
  int inFd;   // a regular file, at the offset the data starts from
  int outFd;  // the output, at the offset the data goes to (after an enciphered header)
  DataCipher records;
};

struct MappedEnd {
  PieceAfter after;     // kDone, or how it failed (kReadFailed, kWriteFailed, kCutShort)
  int error;            // the errno behind a failure, 0 when none is known
  long long readBytes;  // the input's bytes the data took (kCutShort: those it holds)
};

// Runs `plan` (planData's, nothing read of it yet) over `run` on `workers`
// threads (at least 1; the calling thread is one of them), with the same
// bytes, output length and endings as the buffered run: enciphering fails
// when the input does not hold exactly the size recorded, before or after;
// deciphering an input that holds fewer blocks than the size needs ends
// kCutShort at once, writing nothing (such an output is never committed).
// A window that cannot be had (a full tmpfs, a mapping refused) or a SIGBUS
// on either mapping (bus_guard.h) ends the run with the reason: the output's
// by the file system's own answer for that range (ENOSPC); an input cut
// meanwhile as the buffered run ends one that changed size, with no errno. Nothing, with nothing
// read or written, when the output's file system (or the input's, enciphering) cannot map its
// files: the run then takes the buffered way.
std::optional<MappedEnd> runMapped(const MappedRun& run, const RunPlan& plan, int workers);

}  // namespace kaltor
