// Enciphering an input whose size is not known before it ends: a pipe, a FIFO,
// a socket or a character device. The header block comes first in the file
// and records the size, so the data blocks are written first, from offset 16,
// through the same one-thread loop or pipeline as a regular file's, and the
// header at offset 0 once the input has ended, before the output is committed.
// The bytes are those a regular file of the same content gives under the same
// clock second.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "cipher/cipher_interface.h"
#include "tool/file_ops.h"
#include "tool/output_file.h"

namespace kaltor {

// True for the kinds of input a stream run reads: a FIFO or pipe, a socket, a
// character device.
bool isStreamInput(const struct stat& st);

// True when `out` can take a stream run, which must write at offset 0 last and
// undo everything on a late failure: a temporary file put in place at commit,
// or an inherited regular file that is empty (as `>` or `1<>` on an empty file
// leaves it), not opened with O_APPEND (where Linux's writes all append) and
// at offset 0 (the run then owns the whole file). Not an inherited file that
// holds bytes (`<>`), which a failure would have to cut, a file written in
// place, a pipe, a terminal or a device.
bool outputTakesStream(const OutputFile& out, const FileOps& ops);

// Readies `outFd` for a stream's data, which starts at offset 16, after the
// header written last, and widens a pipe input. False when the output's offset
// cannot be set.
bool startStream(const FileOps& ops, int inFd, int outFd);

// Writes the header for `total` bytes read, with filler seeded from `seconds`,
// into `header` (16 bytes of work space), enciphers it with the ECB record
// `ecb` under `key` and writes it at offset 0 of out.fd; an inherited output is
// cut to the run's length, and the offset left at the end. Returns PIECE_DONE,
// PIECE_HEADER_FAILED or PIECE_WRITE_FAILED (run_plan.h).
int endStream(const cipher::KeyRecord* key, const cipher::CipherRecord* ecb, std::uint8_t* header,
              const FileOps& ops, const OutputFile& out, long long total, long long seconds);

// After a failed stream run, before its message: an inherited output is cut
// back to the 0 bytes it held when the run started; it is left empty rather
// than half-written, and the message lands in it when it is standard output
// itself. A temporary file is left to abortOutput.
void undoStream(const FileOps& ops, const OutputFile& out);

}  // namespace kaltor
