#pragma once
// The partition table of a disk held as evidence: MBR with its chain of extended boot records,
// or GPT (header and entry array checked by their CRCs, the backup header when the primary is
// damaged). Everything in it is outside input: the reader is bounded, and what it can't follow
// ends as an error, never as a guess.

#include <cstdint>
#include <string>
#include <vector>

#include "evidence/evidence.h"

namespace tessivar {

struct PartitionEntry {
  int number = 0;       // as Linux numbers it: MBR primaries and GPT entries 1.., logicals from 5
  uint64_t offset = 0;  // bytes from the start of the disk
  uint64_t length = 0;  // bytes
  std::string type;     // MBR: "0x07"; GPT: the type GUID, upper case
};

struct PartitionTable {
  enum class Kind { kNone, kMbr, kGpt } kind = Kind::kNone;
  std::vector<PartitionEntry> partitions;
  // What could not be followed: a damaged table, a chain that loops or runs past the disk, a
  // partition outside the image. Each is a sentence for the user.
  std::vector<std::string> errors;
};

// At most this many entries in a GPT array and logical partitions in an EBR chain.
inline constexpr uint32_t kMaxGptEntries = 1024;
inline constexpr int kMaxLogicalPartitions = 256;

// Reads the table at the start of `disk` (512-byte sectors; GPT on 4096-byte ones as well).
PartitionTable ReadPartitionTable(EvidenceRange& disk);

}  // namespace tessivar
