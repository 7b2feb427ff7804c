#include "evidence/partition_table.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "evidence/library_text.h"

namespace tessivar {

namespace {

constexpr uint32_t kMbrSector = 512;

uint32_t Le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t Le64(const unsigned char* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

uint32_t Crc32(const unsigned char* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {  // zlib takes the length as a uInt
    uInt step = uInt(std::min<size_t>(size, 1u << 30));
    crc = crc32(crc, data, step);
    data += step;
    size -= step;
  }
  return uint32_t(crc);
}

struct MbrSlot {
  uint8_t status, type;
  uint32_t first, count;  // sectors
};

// The four slots of a boot record, or false when it carries no valid signature or status bytes.
bool ReadBootRecord(EvidenceRange& disk, uint64_t lba, MbrSlot (&slots)[4]) {
  unsigned char s[kMbrSector];
  if (lba > disk.Size() / kMbrSector || !disk.ReadAt(s, sizeof s, lba * kMbrSector, nullptr)) return false;
  if (s[510] != 0x55 || s[511] != 0xAA) return false;
  for (int i = 0; i < 4; ++i) {
    const unsigned char* e = s + 446 + 16 * i;
    slots[i] = {e[0], e[4], Le32(e + 8), Le32(e + 12)};
    if (slots[i].status != 0 && slots[i].status != 0x80) return false;
  }
  return true;
}

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

std::string TypeText(uint8_t type) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", type);
  return text;
}

// Adds the partition unless it reaches past the disk, which is an error instead.
void AddPartition(PartitionTable& table, const EvidenceRange& disk, int number, uint64_t first, uint64_t count,
                  uint32_t sector, std::string type) {
  uint64_t sectors = disk.Size() / sector;
  if (first >= sectors || count > sectors - first || count == 0) {
    table.errors.push_back("partition " + std::to_string(number) + " lies outside the image (sectors " +
                           std::to_string(first) + " to " + std::to_string(first + count) + ", the image holds " +
                           std::to_string(sectors) + ")");
    return;
  }
  table.partitions.push_back({number, first * sector, count * sector, std::move(type)});
}

// The logical partitions in the chain of extended boot records from `base`.
void ReadLogicals(EvidenceRange& disk, uint64_t base, uint64_t extended_count, PartitionTable& table) {
  std::set<uint64_t> seen;
  uint64_t ebr = base;
  int number = 5;
  for (;;) {
    if (number - 5 >= kMaxLogicalPartitions) {
      table.errors.push_back("the chain of logical partitions holds more than " + std::to_string(kMaxLogicalPartitions) + " entries");
      return;
    }
    if (!seen.insert(ebr).second) {
      table.errors.push_back("the chain of logical partitions loops back to sector " + std::to_string(ebr));
      return;
    }
    MbrSlot slots[4];
    if (ebr - base >= extended_count || !ReadBootRecord(disk, ebr, slots)) {
      table.errors.push_back("the extended boot record at sector " + std::to_string(ebr) +
                             " can't be read or lies outside its extended partition");
      return;
    }
    if (slots[0].type != 0 && slots[0].count != 0) {
      AddPartition(table, disk, number, ebr + slots[0].first, slots[0].count, kMbrSector, TypeText(slots[0].type));
    }
    ++number;
    if (!IsExtended(slots[1].type) || slots[1].count == 0) return;
    ebr = base + slots[1].first;
  }
}

// A GPT header at `lba` with its CRC and its entry array's CRC checked; the entries appended.
bool ReadGpt(EvidenceRange& disk, uint32_t sector, uint64_t lba, PartitionTable& table, std::string& why) {
  std::vector<unsigned char> h(sector);
  if (!disk.ReadAt(h.data(), sector, lba * sector, nullptr)) return why = "can't be read", false;
  if (std::memcmp(h.data(), "EFI PART", 8) != 0) return why = "has no signature", false;
  uint32_t header_size = Le32(&h[12]);
  if (header_size < 92 || header_size > sector) return why = "has a bad size", false;
  uint32_t stored = Le32(&h[16]);
  std::memset(&h[16], 0, 4);
  if (Crc32(h.data(), header_size) != stored) return why = "fails its CRC", false;
  if (Le64(&h[24]) != lba) return why = "names another sector as its own", false;
  uint64_t entries_lba = Le64(&h[72]);
  uint32_t count = Le32(&h[80]), entry_size = Le32(&h[84]), array_crc = Le32(&h[88]);
  if (count > kMaxGptEntries) return why = "claims " + std::to_string(count) + " entries", false;
  if (entry_size < 128 || entry_size > 4096 || entry_size % 8 != 0) return why = "has a bad entry size", false;
  uint64_t bytes = uint64_t(count) * entry_size;
  if (entries_lba > disk.Size() / sector || bytes > disk.Size() - entries_lba * sector) return why = "points its entries outside the image", false;
  std::vector<unsigned char> array(bytes);
  if (bytes && !disk.ReadAt(array.data(), bytes, entries_lba * sector, nullptr)) return why = "has entries that can't be read", false;
  if (Crc32(array.data(), bytes) != array_crc) return why = "has an entry array that fails its CRC", false;
  static const unsigned char kUnused[16] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* e = &array[size_t(i) * entry_size];
    if (std::memcmp(e, kUnused, 16) == 0) continue;
    uint64_t first = Le64(e + 32), last = Le64(e + 40);
    if (last < first) {
      table.errors.push_back("partition " + std::to_string(i + 1) + " ends before it starts");
      continue;
    }
    AddPartition(table, disk, int(i + 1), first, last - first + 1, sector, evidence::GuidText(e));
  }
  return true;
}

}  // namespace

PartitionTable ReadPartitionTable(EvidenceRange& disk) {
  PartitionTable table;
  MbrSlot slots[4];
  if (!ReadBootRecord(disk, 0, slots)) return table;
  bool protective = false;
  for (const auto& s : slots) protective = protective || s.type == 0xEE;
  if (protective) {
    table.kind = PartitionTable::Kind::kGpt;
    for (uint32_t sector : {512u, 4096u}) {
      if (disk.Size() < 3ull * sector) continue;
      std::string primary, backup;
      if (ReadGpt(disk, sector, 1, table, primary)) return table;
      if (ReadGpt(disk, sector, disk.Size() / sector - 1, table, backup)) return table;
      const std::string absent = "has no signature";
      if (primary == absent && backup == absent) continue;  // perhaps the other sector size
      table.errors.push_back("the GPT header " + primary + " and its backup " + backup);
      return table;
    }
    table.errors.push_back("the protective MBR announces a GPT, but there is none");
    return table;
  }
  table.kind = PartitionTable::Kind::kMbr;
  bool extended_seen = false;
  for (int i = 0; i < 4; ++i) {
    const MbrSlot& s = slots[i];
    if (s.type == 0 || s.count == 0) continue;
    if (IsExtended(s.type)) {
      if (extended_seen) {
        table.errors.push_back("the MBR holds more than one extended partition");
        continue;
      }
      extended_seen = true;
      ReadLogicals(disk, s.first, s.count, table);
      continue;
    }
    AddPartition(table, disk, i + 1, s.first, s.count, kMbrSector, TypeText(s.type));
  }
  return table;
}

}  // namespace tessivar
