// SPDX-License-Identifier: MIT
// Enciphering an input whose size is not known before it ends: a pipe, a FIFO,
// a socket or a character device. The header block comes first in the file
// and records the size, so the data blocks are written first, from offset 16,
// through the same one-thread loop or pipeline as a regular file's, and the
// header at offset 0 once the input has ended, before the output is committed.
// The bytes are those a regular file of the same content gives under the same
// clock second. Whether an output can take a stream, and how a failed one is
// undone there, is its way's (output_way.h).
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "cipher/cipher_interface.h"
#include "tool/io/file_ops.h"
#include "tool/output/output_way.h"
#include "tool/run/run_plan.h"

namespace kaltor {

// True for the kinds of input a stream run reads: a FIFO or pipe, a socket, a
// character device.
bool isStreamInput(const struct stat& st);

// Readies `outFd` for a stream's data, which starts at offset 16, after the
// header written last, and widens a pipe input. Fails with lseek's errno when
// the output's offset cannot be set.
IoOutcome startStream(const FileOps& ops, int inFd, int outFd);

// Writes the header for `total` bytes read, with filler seeded from `seconds`,
// into `header` (16 bytes of work space), enciphers it with the ECB record
// `ecb` under `key` and writes it at offset 0 of out.fd; an inherited output is
// cut to the run's length, and the offset left at the end. Returns kDone,
// kHeaderFailed or kWriteFailed, with the errno of the call that failed.
DataEnd endStream(const kaltor::cipher::KeyRecord* key, const kaltor::cipher::CipherRecord* ecb,
                  std::uint8_t* header, const FileOps& ops, const OutputFile& out, long long total,
                  long long seconds);

}  // namespace kaltor
