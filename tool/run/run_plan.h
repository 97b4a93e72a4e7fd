// SPDX-License-Identifier: MIT
// What a run reads of its data and what it writes of each chunk, apart from
// who reads, ciphers and writes it, so that the one-thread loop and the
// pipeline of pipeline.h go through the same steps and write the same bytes.
// The reads are made one after the other; each read's piece is ciphered and
// then finished (its bytes written, and the run ended when it says so) in the
// order read.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "cipher/cipher_interface.h"
#include "tool/format/ending.h"
#include "tool/io/file_ops.h"
#include "tool/run/data_writer.h"

namespace kaltor {

// Bytes per read, cipher call and write: whole blocks, and small enough to stay
// in a core's L2 cache between the read, the cipher call and the write (64 KiB
// took a tenth longer on 1 GiB in tmpfs; the sizes measured: bench/README.md).
inline constexpr std::size_t kChunkBytes = 256 * 1024;

// What follows a piece's bytes, and how a run's data ends.
enum class PieceAfter {
  kNext,          // the next read
  kDone,          // the end of a complete run
  kReadFailed,    // the input failed, or is not the size recorded
  kTooLarge,      // a stream past its limit
  kWriteFailed,   // the output did not take the bytes
  kHeaderFailed,  // a stream's header could not be written
  kCutShort,      // deciphering: the input ended before the blocks the size needs
};

struct RunPlan {
  bool decipher;
  // Enciphering a stream, whose size is known only at its end: read until it
  // ends, `size` being the most bytes it may hold.
  bool stream;
  // Enciphering: the size the header records. Deciphering: the bytes still to
  // be written, from the size the header records.
  long long size;
  long long total;  // enciphering: the bytes read so far
  bool ended;       // a piece other than PieceAfter::kNext was made
  // Enciphering: the output offset the first read's bytes end at, after the
  // header block; 0 for the end of a chunk.
  long long firstEnd;
};

struct Piece {
  std::size_t readBytes;   // bytes read into the chunk, ciphered as whole blocks
  std::size_t writeBytes;  // bytes of the ciphered chunk to write (0 to none)
  PieceAfter after;
  int error = 0;  // kReadFailed: the read's errno, 0 when none failed
};

// How a run's data ended: kDone or how it failed, with the errno of the call
// that failed (0 when none did: a file that changed size, a stream too long).
struct DataEnd {
  PieceAfter after;
  int error = 0;
};

// The data part of a run whose header records `size`.
RunPlan planData(bool decipher, long long size);

// The data part of enciphering a stream of at most `limit` bytes.
RunPlan planStream(long long limit);

// The bytes the next read asks for (whole blocks when deciphering, one more
// than the size recorded or the limit when enciphering, to see a file that grew
// or a stream too long): at most
// `chunkBytes` (when enciphering, the first read follows the header and ends at
// plan.firstEnd, or at `chunkBytes`), and 0 when nothing more is to be read
// (the run then is done).
std::size_t nextRead(const RunPlan& plan, std::size_t chunkBytes);

// The piece of a read that asked `asked` bytes and got `got` (readFull's
// result: an errno, negated, on an error). After a piece that is not kNext, nothing more
// is read; a stream ends with the first short read. Deciphering, a short read
// is a file cut short (kCutShort): its piece writes only the whole blocks
// read, cut to the size, never a block made of part of one.
Piece takePiece(RunPlan* plan, std::size_t asked, ssize_t got);

// Whole blocks of `bytes`, in bytes.
inline std::size_t paddedBytes(std::size_t bytes) { return (bytes + 15) / 16 * 16; }

// The records that cipher a run's data: ECB under the run's key.
struct DataCipher {
  const kaltor::cipher::KeyRecord* key;
  const kaltor::cipher::CipherRecord* ecb;
  bool decipher;
};

// Fills the chunk up with zero bytes from piece.readBytes to a block boundary
// and enciphers or deciphers those blocks in place; nothing when the piece
// writes nothing.
void cipherPiece(const DataCipher& records, std::uint8_t* chunk, const Piece& piece);

// Writes the piece's bytes of the ciphered `chunk` through `writer` and adds
// the bytes it read to `*readBytes` (a stream's size). Returns what follows:
// kWriteFailed with the write's errno when the bytes could not all be written
// or their writeback failed, else the piece's own, with its read's errno.
DataEnd finishPiece(DataWriter* writer, const std::uint8_t* chunk, const Piece& piece,
                    long long* readBytes);

// The ending of a run whose data ended with `end` (not kNext), naming
// `inName` where the message names the input, and carrying the errno.
RunEnding endingOf(DataEnd end, const char* inName);

}  // namespace kaltor
