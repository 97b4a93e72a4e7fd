// SPDX-License-Identifier: MIT
#include "tool/run/run_plan.h"

#include <cstring>

#include "tool/format/progress_line.h"

namespace kaltor {

RunPlan planData(bool decipher, long long size) {
  return RunPlan{decipher, false, size, 0, false, 0};
}

RunPlan planStream(long long limit) { return RunPlan{false, true, limit, 0, false, 0}; }

std::size_t nextRead(const RunPlan& plan, std::size_t chunkBytes) {
  if (plan.ended) return 0;
  const auto chunk = static_cast<long long>(chunkBytes);
  if (plan.decipher) {
    // No read asks for more than the blocks still needed, so a FIFO input is
    // not drained further.
    if (plan.size <= 0) return 0;
    const long long needed = (plan.size + 15) / 16 * 16;
    return static_cast<std::size_t>(needed < chunk ? needed : chunk);
  }
  // Asking for one byte more than the header records shows a file that grew
  // while it was read, and ends the run even if it keeps growing. The first
  // read leaves room for the header, so that every later write starts on a
  // page (on ext4 a 1 GiB run took a tenth less so).
  const long long firstEnd = plan.firstEnd > 0 && plan.firstEnd < chunk ? plan.firstEnd : chunk;
  const long long room = plan.total == 0 ? firstEnd - 16 : chunk;
  const long long left = plan.size + 1 - plan.total;
  return static_cast<std::size_t>(left < room ? left : room);
}

Piece takePiece(RunPlan* plan, std::size_t asked, ssize_t got) {
  Piece piece{0, 0, PieceAfter::kReadFailed};
  plan->ended = true;
  if (got < 0) {
    piece.error = static_cast<int>(-got);
    return piece;
  }
  const auto n = static_cast<std::size_t>(got);
  // Once the input has ended it is not read again, as with a stdio stream (a
  // terminal could still deliver bytes after the user ended it).
  const bool inputEnded = n < asked;
  if (!plan->decipher) {
    plan->total += got;
    // More bytes than recorded or allowed: refused before any of them is written.
    if (plan->total > plan->size) {
      if (plan->stream) piece.after = PieceAfter::kTooLarge;
      return piece;
    }
    piece.readBytes = n;
    piece.writeBytes = paddedBytes(n);
    if (!inputEnded) {
      piece.after = PieceAfter::kNext;
    } else if (plan->stream || plan->total == plan->size) {
      piece.after = PieceAfter::kDone;
    }
  } else {
    // Block by block, each block's bytes read are taken off the size and the
    // block written cut to it; the run stops once it is used up or a block was
    // cut: over a chunk that is min(size, padded) written. No read asks for
    // more than the blocks the size needs, so one that ends short is a file
    // cut short.
    const auto whole = static_cast<long long>(inputEnded ? n / 16 * 16 : paddedBytes(n));
    const long long cut = plan->size < whole ? plan->size : whole;
    piece.readBytes = n;
    piece.writeBytes = static_cast<std::size_t>(cut);
    plan->size -= got;
    if (inputEnded) {
      piece.after = PieceAfter::kCutShort;
    } else {
      piece.after = cut < whole || plan->size <= 0 ? PieceAfter::kDone : PieceAfter::kNext;
    }
  }
  plan->ended = piece.after != PieceAfter::kNext;
  return piece;
}

void cipherPiece(const DataCipher& records, std::uint8_t* chunk, const Piece& piece) {
  if (piece.writeBytes == 0) return;
  const std::size_t padded = paddedBytes(piece.readBytes);
  std::memset(chunk + piece.readBytes, 0, padded - piece.readBytes);
  // A chunk's bit count fits the interface's int32 (kChunkBytes * 8 <= INT32_MAX).
  const auto bits = static_cast<std::int32_t>(padded * 8);
  if (records.decipher) {
    kaltor::cipher::decryptBlocks(records.ecb, records.key, chunk, bits, chunk);
  } else {
    kaltor::cipher::encryptBlocks(records.ecb, records.key, chunk, bits, chunk);
  }
}

DataEnd finishPiece(DataWriter* writer, const std::uint8_t* chunk, const Piece& piece,
                    long long* readBytes) {
  if (piece.writeBytes > 0) {
    const IoOutcome wrote = writeData(writer, chunk, piece.writeBytes);
    if (wrote.error != 0) return {PieceAfter::kWriteFailed, wrote.error};
  }
  if (piece.after == PieceAfter::kNext || piece.after == PieceAfter::kDone ||
      piece.after == PieceAfter::kCutShort) {
    *readBytes += static_cast<long long>(piece.readBytes);
    progressBytes(static_cast<long long>(piece.readBytes));
  }
  return {piece.after, piece.error};
}

RunEnding endingOf(DataEnd end, const char* inName) {
  switch (end.after) {
    case PieceAfter::kNext:
    case PieceAfter::kDone:
      return {Ending::kDone};
    case PieceAfter::kReadFailed:
      return {Ending::kReadError, inName, 0, end.error};
    case PieceAfter::kTooLarge:
      return {Ending::kFileTooLarge, inName};
    case PieceAfter::kHeaderFailed:
      return {Ending::kHeaderWriteError, nullptr, 0, end.error};
    case PieceAfter::kCutShort:
      return {Ending::kCutShort, inName};
    case PieceAfter::kWriteFailed:
      break;
  }
  return {Ending::kDataWriteError, nullptr, 0, end.error};
}

}  // namespace kaltor
