#pragma once
// The default thread count follows the memory available, which other processes move while a test
// runs: a test accepts any count that a reading within 256 MiB of now gives.

#include <cstdint>
#include <optional>

#include "platform/system.h"
#include "settings/thread_count.h"

namespace tessivar::test {

inline bool IsDefaultThreadCount(uint32_t count) {
  const std::optional<uint64_t> kb = AvailableMemoryKb();
  if (!kb) return count == DefaultThreadCountFor(kb);
  constexpr uint64_t kDriftKb = 256 * 1024;
  const uint32_t low = DefaultThreadCountFor(*kb > kDriftKb ? *kb - kDriftKb : 0);
  const uint32_t high = DefaultThreadCountFor(*kb + kDriftKb);
  return count >= low && count <= high;
}

}  // namespace tessivar::test
