// Enciphering an input whose size is not known before it ends: a pipe, a FIFO,
// a socket or a character device. The header block comes first in the file
// and records the size, so the data blocks are written first, from offset 16,
// and the header at offset 0 once the input has ended, before the output is
// committed. The bytes are those a regular file of the same content gives
// under the same clock second.
#pragma once

#include <sys/stat.h>

#include <cstddef>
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
// or an inherited regular file not opened with O_APPEND (where Linux's writes
// all append) and at offset 0 (the run then owns the whole file). Not a file
// written in place, a pipe, a terminal or a device.
bool outputTakesStream(const OutputFile& out, const FileOps& ops);

// The run's working storage: the key, an ECB cipher record under it, a
// 16-byte header buffer and a chunk buffer of `chunkBytes` (whole blocks).
struct StreamStorage {
  const cipher::KeyRecord* key;
  cipher::CipherRecord* ecb;
  std::uint8_t* header;
  std::uint8_t* chunk;
  std::size_t chunkBytes;
};

// Reads `inFd` to its end, a chunk at a time, writing each enciphered chunk at
// its place after the header in out->fd (which takes a stream), then writes
// the header for the bytes read with filler seeded from `seconds` and leaves
// the offset at the end of the file. More than `sizeLimit` bytes (at most
// 2147483647, what the header can record) is the too-large error for
// `inName`; a read error, a header write error and a data write error print
// their messages. After a failure an inherited output is cut back to 0 bytes
// before the message is printed (so that, when it is standard output, it holds
// just the message); a temporary file is left to abortOutput. Returns true
// after a complete run.
bool encipherStream(const StreamStorage& s, const FileOps& ops, int inFd, const char* inName,
                    OutputFile* out, long long seconds, long long sizeLimit);

}  // namespace kaltor
