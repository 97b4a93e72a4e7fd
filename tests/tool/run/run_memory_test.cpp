// SPDX-License-Identifier: MIT
// Run memory: what a run touched is wiped before it is given back, and what it
// never touched is not faulted in to be wiped.
#include "tool/run/run_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

bool resident(const std::uint8_t* page) {
  unsigned char flag = 0;
  EXPECT_EQ(mincore(const_cast<std::uint8_t*>(page), 1, &flag), 0);
  return (flag & 1) != 0;
}

TEST(RunMemory, TouchedPagesAreWipedAndUntouchedOnesStayUntouched) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Not a whole number of pages, as a run's storage is not.
  const std::size_t bytes = 4 * page + 100;
  auto* m = static_cast<std::uint8_t*>(kaltor::takeRunMemory(bytes));
  ASSERT_NE(m, nullptr);
  for (std::size_t p : {std::size_t{0}, std::size_t{2}, std::size_t{4}}) {
    const std::size_t length = p == 4 ? 100 : page;
    std::memset(m + p * page, 0xA5, length);
  }
  // Where locking on fault is missing (mlock then faults every page in, as
  // under qemu-user) there are no untouched pages to keep so.
  const bool untouchedAbsent = !resident(m + page) && !resident(m + 3 * page);
  kaltor::wipeTouched(m, bytes);
  // Before anything reads them (a read maps the zero page).
  if (untouchedAbsent) {
    EXPECT_FALSE(resident(m + page));
    EXPECT_FALSE(resident(m + 3 * page));
  }
  for (std::size_t i = 0; i < bytes; ++i) {
    if (m[i] != 0) FAIL() << "byte " << i << " not wiped";
  }
  kaltor::giveBackRunMemory(m, bytes);
}

}  // namespace
