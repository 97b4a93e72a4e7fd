// SPDX-License-Identifier: MIT
// The steps every run's data goes through: how a stream's reads end, and a
// writeback error failing the run like a write error.
#include "tool/run/run_plan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "tool/run/writeback.h"

namespace {

using kaltor::Piece;
using kaltor::RunPlan;

constexpr std::size_t C = 4096;

TEST(RunPlan, AStreamEndsAtItsFirstShortReadAndIsTooLargePastItsLimit) {
  struct Case {
    long long limit;
    std::size_t got[3];  // successive reads' results, each asked what nextRead says
    kaltor::PieceAfter after[3];
  };
  const Case cases[] = {
      // Empty, then ended: done with nothing to write.
      {10 * C, {0}, {kaltor::PieceAfter::kDone}},
      // A full first read (a block short of a chunk), then a short one.
      {10 * C, {C - 16, 5}, {kaltor::PieceAfter::kNext, kaltor::PieceAfter::kDone}},
      // Exactly the limit: the next read asks one byte and finds the end.
      {C - 16, {C - 16, 0}, {kaltor::PieceAfter::kNext, kaltor::PieceAfter::kDone}},
      // One byte over the limit.
      {C - 16, {C - 16, 1}, {kaltor::PieceAfter::kNext, kaltor::PieceAfter::kTooLarge}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", first read " + std::to_string(c.got[0]));
    RunPlan plan = kaltor::planStream(c.limit);
    long long total = 0;
    for (int i = 0; i < 3; ++i) {
      const std::size_t asked = kaltor::nextRead(plan, C);
      ASSERT_GT(asked, 0u);
      const std::size_t got = c.got[i] < asked ? c.got[i] : asked;
      const Piece piece = kaltor::takePiece(&plan, asked, static_cast<ssize_t>(got));
      EXPECT_EQ(piece.after, c.after[i]);
      if (piece.after == kaltor::PieceAfter::kTooLarge) {
        EXPECT_EQ(piece.writeBytes, 0u);  // nothing of a stream too long is written
        break;
      }
      EXPECT_EQ(piece.writeBytes, kaltor::paddedBytes(got));
      total += static_cast<long long>(got);
      if (piece.after != kaltor::PieceAfter::kNext) break;
    }
    EXPECT_EQ(kaltor::nextRead(plan, C), 0u);  // nothing read after the end
    EXPECT_LE(total, c.limit);
  }
}

// The read's errno travels in its piece: a pipeline's reader has an errno of
// its own, which the thread that prints never sees.
TEST(RunPlan, AStreamsReadErrorIsTheReadErrorWithItsReason) {
  RunPlan plan = kaltor::planStream(10 * C);
  const Piece piece = kaltor::takePiece(&plan, kaltor::nextRead(plan, C), -EIO);
  EXPECT_EQ(piece.after, kaltor::PieceAfter::kReadFailed);
  EXPECT_EQ(piece.error, EIO);
  const kaltor::RunEnding ending =
      kaltor::endingOf(kaltor::DataEnd{piece.after, piece.error}, "in");
  EXPECT_EQ(ending.ending, kaltor::Ending::kReadError);
  EXPECT_EQ(ending.error, EIO);
}

// The kernel reports a writeback error once: to sync_file_range here, not to
// the final fsync, so a piece whose writeback fails fails the run.
TEST(RunPlan, AFailedWritebackFailsThePieceLikeAFailedWrite) {
  const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  const int notOpen = 1000;
  ASSERT_EQ(fcntl(notOpen, F_GETFD), -1);
  const std::uint8_t chunk[16] = {};
  const Piece piece{16, 16, kaltor::PieceAfter::kNext};
  long long read = 0;

  // A window's last 16 bytes, followed by a descriptor sync_file_range refuses.
  kaltor::DataWriter failing{&kaltor::posixFileOps,
                             out,
                             {},
                             false,
                             0,
                             kaltor::Writeback{notOpen, kaltor::kWritebackWindow - 16, 0}};
  const kaltor::DataEnd failed = kaltor::finishPiece(&failing, chunk, piece, &read);
  EXPECT_EQ(failed.after, kaltor::PieceAfter::kWriteFailed);
  EXPECT_EQ(failed.error, EBADF);

  // The same piece short of a window's end starts no writeback.
  kaltor::DataWriter early{&kaltor::posixFileOps,           out, {}, false, 0,
                           kaltor::Writeback{notOpen, 0, 0}};
  EXPECT_EQ(kaltor::finishPiece(&early, chunk, piece, &read).after, kaltor::PieceAfter::kNext);
  close(out);
}

}  // namespace
