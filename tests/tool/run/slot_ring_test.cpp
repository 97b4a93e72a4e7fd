// SPDX-License-Identifier: MIT
// Where the ring's chunks lie in their pages: half a page in for the copies
// of read(2) and write(2), on a page for the device (O_DIRECT), where half a
// page in made every page of a write two pieces of the request.
#include "tool/run/slot_ring.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tool/io/file_ops.h"

namespace {

TEST(SlotRing, ChunksForTheDeviceStartOnAPageTheOthersHalfAPageIn) {
  for (const bool toDevice : {false, true}) {
    kaltor::SlotRing ring;
    ASSERT_TRUE(
        kaltor::takeSlotRing(&ring, kaltor::posixFileOps, 3, 4 * 1024 * 1024, false, toDevice));
    for (long long i = 0; i < ring.count; ++i) {
      const auto at = reinterpret_cast<std::uintptr_t>(ring.slots[i].bytes);
      EXPECT_EQ(at % 4096, toDevice ? 0U : 2048U) << "slot " << i << (toDevice ? " (device)" : "");
      if (i > 0) {
        EXPECT_EQ(ring.slots[i].bytes - ring.slots[i - 1].bytes, ring.chunkBytes);
      }
    }
    kaltor::giveBackSlotRing(&ring);
  }
}

}  // namespace
