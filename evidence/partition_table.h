#pragma once
// The partition table of a disk held as evidence: MBR with its chain of extended boot records,
// or GPT (header and entry array checked by their CRCs, both copies read and compared, the
// backup taking over when the primary is damaged). Everything in it is outside input: the reader
// is bounded, and what it can't follow ends as an error, never as a guess.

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

// Sectors the table itself takes: a boot record, a GPT header or its entry array.
struct TableArea {
  uint64_t offset = 0, length = 0;
  std::string what;  // "MBR", "EBR", "GPT header", "GPT entries", "GPT backup header", ...
};

struct PartitionTable {
  enum class Kind { kNone, kMbr, kGpt } kind = Kind::kNone;
  uint32_t sector_size = 512;  // the unit of the table's sector numbers
  std::vector<PartitionEntry> partitions;  // those of the table followed, in the table's order
  std::vector<TableArea> areas;
  // What another table of the same disk lists and the one followed doesn't: the GPT backup's own
  // entries, a hybrid MBR's slots beside its protective entry. Numbered as that table numbers them.
  struct OtherListing {
    PartitionEntry entry;
    std::string by;  // "the GPT backup", "the MBR beside its protective entry"
  };
  std::vector<OtherListing> elsewhere;
  // What could not be followed: a damaged table, a chain that loops or runs past the disk, a
  // partition outside the image. Each is a sentence for the user.
  std::vector<std::string> errors;
  // What the tables say against each other, and a damaged primary GPT that its backup replaced.
  std::vector<std::string> notes;
};

// At most this many entries in a GPT array and logical partitions in an EBR chain.
inline constexpr uint32_t kMaxGptEntries = 1024;
inline constexpr int kMaxLogicalPartitions = 256;

// Reads the tables at the start (and, for GPT, the end) of `disk`. The sector size is the
// container's when it names one other than 512, else where a GPT header sits, else the one in
// whose units the MBR's entries lead to boot sectors of that sector size.
PartitionTable ReadPartitionTable(EvidenceRange& disk);

// "sectors 2048 to 8191" in units of `sector`.
std::string SectorSpan(uint64_t offset, uint64_t length, uint32_t sector);

}  // namespace tessivar
