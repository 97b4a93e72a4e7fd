// SPDX-License-Identifier: MIT
// The two runs: enciphering a file into the enciphered layout, and deciphering
// such a file back. The layout: a 16-byte header block (the header text of
// header.h, enciphered), then the plaintext in 16-byte blocks, the last one
// filled up with zero bytes, 16 + 16 * ceil(size / 16) bytes in all. Every block
// is AES-256 of its own 16 bytes (CBC from a zero IV, one block per call, which
// is ECB), so the runs move whole chunks of blocks per read, cipher call and
// write, with the same bytes written as block by block.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "cipher/cipher_interface.h"
#include "tool/format/ending.h"
#include "tool/io/file_ops.h"
#include "tool/output/output_file.h"
#include "tool/route/route.h"
#include "tool/run/run_plan.h"
#include "tool/start/key_text.h"

namespace kaltor {

// What a run takes from outside the files, so that tests can fix it.
struct RunSettings {
  long long (*clock)();  // seconds since 1970, read once as an enciphering run starts
  long long sizeLimit;   // the largest input enciphered, in bytes (at most 2147483647)
  // Files of a call over many files run side by side: 0 for as many as
  // measured to pay on this machine (many_window.h); a file seam that is not
  // safe across threads takes 1.
  int sideBySide = 1;
};

// time(2).
long long systemClock();

// The clock and the largest size the header can record.
inline constexpr RunSettings kRunSettings{systemClock, INT32_MAX, 0};

// A run's working storage: the key and cipher records made from the key text
// once, the header block and the data chunk. A call over many files takes one
// and runs every file in it, so that no file pays for the key set-up or the
// memory again. It lives in memory of its own (run_memory.h), locked where the
// limit allows and wiped when given back.
struct RunStorage;

// Takes the storage and sets up AES-256 from `keyText` for `direction`
// (kaltor::cipher::DIRECTION_ENCRYPT or DIRECTION_DECRYPT) in it. Returns
// null, with the ending to print in `*failed` (kOutOfMemory, kMakeKeyError,
// kCipherInitError), when that cannot be done.
RunStorage* takeRunStorage(std::uint8_t direction, const char keyText[kKeyTextLength],
                           RunEnding* failed);

// The form of the runs in `storage` from now on, one of the route's facts
// (route.h); kLegacy until set.
void setRunForm(RunStorage* storage, RunForm form);

// Wipes the storage and gives it back; null does nothing.
void giveBackRunStorage(RunStorage* storage);

// runFile in storage taken before. `known`, when given, is the input's stat,
// made by the caller on `inFd` opened at offset 0, which the run then takes in
// place of its own look-ups.
RunEnding runFileIn(RunStorage* storage, const FileOps& ops, int inFd, const char* inName,
                    OutputFile* out, const RunSettings& settings,
                    const struct stat* known = nullptr);

// Sets up AES-256 from `keyText` for `direction` (kaltor::cipher::DIRECTION_ENCRYPT or
// DIRECTION_DECRYPT), then enciphers or deciphers the input `inFd` (-1 when it
// could not be opened; `inName` names it in messages) into `out->fd`. Reads and
// writes go through `ops`; the size of an input to encipher comes from
// ops.fstatat(inFd), and the header's filler from settings.clock. Returns
// Ending::kDone after a complete run, else how it failed, printing nothing: the
// caller prints the ending once the output is committed or undone. Closes
// nothing, and neither commits nor aborts `out` (a failed stream run is undone
// through its way first).
// Its working storage is a RunStorage of its own, wiped before it returns.
//
// Enciphering refuses an input that is not open or larger than
// settings.sizeLimit, and fails when the bytes read from a regular file differ
// from the size recorded in the header, which is what the file holds from
// `inFd`'s offset on. A pipe, FIFO, socket or character
// device is read to its end as stream_run.h describes, where the output can
// take that (its way's takesStream); elsewhere, and for any other kind of file,
// it is refused as not a regular file. Deciphering fails on a header it cannot
// read whole or that does not decipher to header text (a wrong key), and writes
// exactly the recorded size when the file holds it, else every block it holds
// (a short last block zero-filled) cut to the size; it never reads past the
// blocks the size needs, so a FIFO input is not drained further. A read error
// fails either run. A file that fits one chunk behind the header, into an
// output of made_output.h, goes out in one write with its header.
RunEnding runFile(std::uint8_t direction, const FileOps& ops, int inFd, const char* inName,
                  OutputFile* out, const char keyText[kKeyTextLength],
                  const RunSettings& settings = kRunSettings);

// runFile with its ending printed straight after it (in the -e/-d form), for
// callers that drive a run on an output of their own making and commit
// nothing (tests, fuzz targets). Returns true after a complete run.
bool transformFile(std::uint8_t direction, const FileOps& ops, int inFd, const char* inName,
                   OutputFile* out, const char keyText[kKeyTextLength],
                   const RunSettings& settings = kRunSettings);

}  // namespace kaltor
