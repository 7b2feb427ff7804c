#pragma once
// Where everything on a disk lies, from its first byte to its last: the table's own sectors, each
// partition, and the space no table gives out, searched for NTFS volumes no table lists (at each
// 1 MiB, at a range's last sector where a backup boot sector sits, where another table of the
// disk puts one; with a sweep, at every sector).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "evidence/evidence.h"
#include "evidence/partition_table.h"

namespace tessivar {

// What the boot sector at `offset` names: "ntfs", "bitlocker", "exfat", "refs", "fat", "unknown"
// (nothing), or "unreadable".
std::string BootContent(EvidenceRange& disk, uint64_t offset);

struct LayoutRange {
  uint64_t start = 0, end = 0;  // bytes, end excluded
  int partition = 0;            // the number the table gives it; 0 when no table lists it
  std::string type;             // the table's type, "unallocated", "unlisted volume", or the table's part
  std::string content;          // BootContent's words, "table", or "empty" for space read whole and zero
  bool scanned = false;         // a scan reads it as an NTFS volume
  std::string why;              // how it was found, or why it isn't read
};

struct DiskLayout {
  uint32_t sector_size = 512;
  std::string table = "none";  // "gpt", "mbr" or "none"
  std::vector<std::string> notes;
  std::vector<LayoutRange> ranges;  // in order, covering every byte of the disk once
  // What kept part of the unallocated space from being searched; each makes a scan incomplete.
  std::vector<std::string> unsearched;
};

// Called now and then during a sweep with the bytes searched so far and in all; false stops it.
using SweepProgress = std::function<bool(uint64_t searched, uint64_t total)>;

inline constexpr uint64_t kUnallocatedStep = 1 << 20;
// Unallocated ranges up to this size are searched at every sector even without a sweep.
inline constexpr uint64_t kSearchedWhole = 4 << 20;
inline constexpr size_t kMaxUnlistedVolumes = 64;
// The 1 MiB boundaries of unallocated space searched on one disk at most (a TiB of it).
inline constexpr uint64_t kMaxBoundaryProbes = uint64_t(1) << 20;

// The layout of `disk` whose table is `table`. Unlisted NTFS volumes are ranges with partition 0,
// content "ntfs" and type "unlisted volume"; `scanned` is left for the caller to decide for those
// and for the partitions.
DiskLayout MapDisk(EvidenceRange& disk, const PartitionTable& table, bool sweep, const SweepProgress& progress = {});

}  // namespace tessivar
