// SPDX-License-Identifier: MIT
#include "tool/run/descriptor_budget.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "tool/io/memory.h"

namespace kaltor {

namespace {

// Descriptors above this are not counted: a caller that leaves that many open
// is past any budget worth keeping.
constexpr long kCountedBelow = 65536;

}  // namespace

long openDescriptors(long below) {
  if (below > kCountedBelow) below = kCountedBelow;
  if (below <= 0) return 0;
  auto* fds = static_cast<pollfd*>(allocate(static_cast<std::size_t>(below) * sizeof(pollfd)));
  if (fds == nullptr) return below;
  for (long i = 0; i < below; ++i) fds[i] = {static_cast<int>(i), 0, 0};
  long open = below;
  if (poll(fds, static_cast<nfds_t>(below), 0) >= 0) {
    for (long i = 0; i < below; ++i) {
      if ((fds[i].revents & POLLNVAL) != 0) --open;
    }
  }
  release(fds);
  return open;
}

long takeDescriptorBudget(long wanted, long spare, bool forThreads) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const auto want = static_cast<rlim_t>(wanted);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
    struct rlimit more = limit;
    more.rlim_cur =
        limit.rlim_max == RLIM_INFINITY || limit.rlim_max > want ? want : limit.rlim_max;
    if (more.rlim_cur > limit.rlim_cur && setrlimit(RLIMIT_NOFILE, &more) == 0) limit = more;
  }
  const long soft = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kCountedBelow
                        ? kCountedBelow
                        : static_cast<long>(limit.rlim_cur);
  const long open = openDescriptors(soft);
  const long free = soft - open - spare;
  if (forThreads && free > 0) {
    // The table holds every descriptor below the highest one ever open; a
    // copy at the budget's top grows it once, and it never shrinks.
    long top = open + (free < wanted ? free : wanted) + spare;
    if (top > soft - 1) top = soft - 1;
    const int high = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(top));
    if (high >= 0) (void)close(high);
  }
  return free > 0 ? free : 0;
}

}  // namespace kaltor
