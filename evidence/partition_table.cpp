#include "evidence/partition_table.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "evidence/library_text.h"
#include "evidence/little_endian.h"

namespace tessivar {

namespace {

using evidence::Le16;
using evidence::Le32;
using evidence::Le64;

constexpr uint32_t kBootRecordBytes = 512;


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

// The four slots of the boot record at sector `lba`, or false when it carries no valid signature
// or status bytes.
bool ReadBootRecord(EvidenceRange& disk, uint64_t lba, uint32_t sector, MbrSlot (&slots)[4]) {
  unsigned char s[kBootRecordBytes];
  if (lba >= disk.Size() / sector || !disk.ReadAt(s, sizeof s, lba * sector, nullptr)) return false;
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

bool InsideDisk(const EvidenceRange& disk, uint64_t first, uint64_t count, uint32_t sector) {
  uint64_t sectors = disk.Size() / sector;
  return first < sectors && count <= sectors - first && count > 0;
}

// Adds the partition unless it reaches past the disk, which is an error instead.
void AddPartition(std::vector<PartitionEntry>& to, std::vector<std::string>& errors, const EvidenceRange& disk,
                  int number, uint64_t first, uint64_t count, uint32_t sector, std::string type) {
  if (!InsideDisk(disk, first, count, sector)) {
    errors.push_back("partition " + std::to_string(number) + " lies outside the image (sectors " +
                     std::to_string(first) + " to " + std::to_string(first + count) + ", the image holds " +
                     std::to_string(disk.Size() / sector) + ")");
    return;
  }
  to.push_back({number, first * sector, count * sector, std::move(type)});
}

// The logical partitions in the chain of extended boot records from `base`.
void ReadLogicals(EvidenceRange& disk, uint64_t base, uint64_t extended_count, PartitionTable& table) {
  const uint32_t sector = table.sector_size;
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
    if (ebr - base >= extended_count || !ReadBootRecord(disk, ebr, sector, slots)) {
      table.errors.push_back("the extended boot record at sector " + std::to_string(ebr) +
                             " can't be read or lies outside its extended partition");
      return;
    }
    table.areas.push_back({ebr * sector, sector, "EBR"});
    if (slots[0].type != 0 && slots[0].count != 0) {
      AddPartition(table.partitions, table.errors, disk, number, ebr + slots[0].first, slots[0].count, sector,
                   TypeText(slots[0].type));
    }
    ++number;
    if (!IsExtended(slots[1].type) || slots[1].count == 0) return;
    ebr = base + slots[1].first;
  }
}

// One copy of a GPT: its header at `lba`, checked by its CRC and its entry array's.
struct GptCopy {
  bool ok = false;
  std::string why;  // when not ok
  uint64_t lba = 0, alternate = 0, entries_lba = 0, entries_bytes = 0;
  std::vector<PartitionEntry> entries;
  std::vector<std::string> errors;
};

GptCopy ReadGpt(EvidenceRange& disk, uint32_t sector, uint64_t lba) {
  GptCopy copy;
  copy.lba = lba;
  auto fail = [&](std::string why) {
    copy.why = std::move(why);
    return copy;
  };
  std::vector<unsigned char> h(sector);
  if (lba >= disk.Size() / sector || !disk.ReadAt(h.data(), sector, lba * sector, nullptr)) return fail("can't be read");
  if (std::memcmp(h.data(), "EFI PART", 8) != 0) return fail("has no signature");
  uint32_t header_size = Le32(&h[12]);
  if (header_size < 92 || header_size > sector) return fail("has a bad size");
  uint32_t stored = Le32(&h[16]);
  std::memset(&h[16], 0, 4);
  if (Crc32(h.data(), header_size) != stored) return fail("fails its CRC");
  if (Le64(&h[24]) != lba) return fail("names another sector as its own");
  copy.alternate = Le64(&h[32]);
  uint64_t entries_lba = Le64(&h[72]);
  uint32_t count = Le32(&h[80]), entry_size = Le32(&h[84]), array_crc = Le32(&h[88]);
  if (count > kMaxGptEntries) return fail("claims " + std::to_string(count) + " entries");
  if (entry_size < 128 || entry_size > 4096 || entry_size % 8 != 0) return fail("has a bad entry size");
  uint64_t bytes = uint64_t(count) * entry_size;
  if (entries_lba > disk.Size() / sector || bytes > disk.Size() - entries_lba * sector)
    return fail("points its entries outside the image");
  std::vector<unsigned char> array(bytes);
  if (bytes && !disk.ReadAt(array.data(), bytes, entries_lba * sector, nullptr)) return fail("has entries that can't be read");
  if (Crc32(array.data(), bytes) != array_crc) return fail("has an entry array that fails its CRC");
  copy.entries_lba = entries_lba;
  copy.entries_bytes = bytes;
  static const unsigned char kUnused[16] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* e = &array[size_t(i) * entry_size];
    if (std::memcmp(e, kUnused, 16) == 0) continue;
    uint64_t first = Le64(e + 32), last = Le64(e + 40);
    if (last < first) {
      copy.errors.push_back("partition " + std::to_string(i + 1) + " ends before it starts");
      continue;
    }
    AddPartition(copy.entries, copy.errors, disk, int(i + 1), first, last - first + 1, sector, evidence::GuidText(e));
  }
  copy.ok = true;
  return copy;
}

bool SameEntry(const PartitionEntry& a, const PartitionEntry& b) {
  return a.number == b.number && a.offset == b.offset && a.length == b.length && a.type == b.type;
}

std::string Described(const PartitionEntry& p, uint32_t sector) {
  return "partition " + std::to_string(p.number) + " (" + p.type + ", " + SectorSpan(p.offset, p.length, sector) + ")";
}

void AddCopyAreas(PartitionTable& table, const GptCopy& copy, const char* header, const char* entries) {
  uint32_t sector = table.sector_size;
  table.areas.push_back({copy.lba * sector, sector, header});
  uint64_t bytes = (copy.entries_bytes + sector - 1) / sector * sector;
  if (bytes) table.areas.push_back({copy.entries_lba * sector, bytes, entries});
}

// Every disagreement between the two copies said; what only the backup lists kept aside.
void CompareGptCopies(PartitionTable& table, const GptCopy& primary, const GptCopy& backup) {
  for (const auto& b : backup.entries) {
    bool same = std::any_of(primary.entries.begin(), primary.entries.end(), [&](const auto& p) { return SameEntry(p, b); });
    if (same) continue;
    table.notes.push_back("the GPT backup lists " + Described(b, table.sector_size) + ", which the primary GPT doesn't");
    table.elsewhere.push_back({b, "the GPT backup"});
  }
  for (const auto& p : primary.entries) {
    bool same = std::any_of(backup.entries.begin(), backup.entries.end(), [&](const auto& b) { return SameEntry(p, b); });
    if (!same) table.notes.push_back("the primary GPT lists " + Described(p, table.sector_size) + ", which its backup doesn't");
  }
}

void ReadGptTables(EvidenceRange& disk, const MbrSlot (&slots)[4], PartitionTable& table) {
  const uint32_t sector = table.sector_size;
  if (disk.Size() < 3ull * sector) {
    table.errors.push_back("the protective MBR announces a GPT, but the image is too small to hold one");
    return;
  }
  const uint64_t last = disk.Size() / sector - 1;
  GptCopy primary = ReadGpt(disk, sector, 1);
  uint64_t backup_at = primary.ok && primary.alternate > 1 && primary.alternate <= last ? primary.alternate : last;
  GptCopy backup = ReadGpt(disk, sector, backup_at);
  if (!backup.ok && backup_at != last) backup = ReadGpt(disk, sector, last);
  if (!primary.ok && !backup.ok) {
    const std::string absent = "has no signature";
    table.errors.push_back(primary.why == absent && backup.why == absent
                               ? "the protective MBR announces a GPT, but there is none"
                               : "the GPT header " + primary.why + " and its backup " + backup.why);
    return;
  }
  const GptCopy& used = primary.ok ? primary : backup;
  table.partitions = used.entries;
  table.errors.insert(table.errors.end(), used.errors.begin(), used.errors.end());
  if (primary.ok) AddCopyAreas(table, primary, "GPT header", "GPT entries");
  else table.areas.push_back({sector, sector, "GPT header (damaged)"});
  if (backup.ok) AddCopyAreas(table, backup, "GPT backup header", "GPT backup entries");
  if (!primary.ok)
    table.notes.push_back("the primary GPT header " + primary.why + ": its backup at sector " +
                          std::to_string(backup.lba) + " was read instead");
  else if (!backup.ok)
    table.notes.push_back("the GPT backup header at sector " + std::to_string(backup_at) + " " + backup.why);
  else
    CompareGptCopies(table, primary, backup);
  // A hybrid MBR: slots of its own beside the protective one, which the GPT need not list.
  for (int i = 0; i < 4; ++i) {
    const MbrSlot& s = slots[i];
    if (s.type == 0 || s.type == 0xEE || s.count == 0 || IsExtended(s.type)) continue;
    PartitionEntry slot{i + 1, uint64_t(s.first) * sector, uint64_t(s.count) * sector, TypeText(s.type)};
    bool mirrored = std::any_of(table.partitions.begin(), table.partitions.end(),
                                [&](const auto& p) { return p.offset == slot.offset && p.length == slot.length; });
    if (mirrored) continue;
    std::string listed = "the MBR beside its protective entry lists slot " + std::to_string(i + 1) + " (" + slot.type +
                         ", " + SectorSpan(slot.offset, slot.length, sector) + "), which the GPT doesn't";
    if (!InsideDisk(disk, s.first, s.count, sector)) {
      table.notes.push_back(listed + "; it lies outside the image");
      continue;
    }
    table.notes.push_back(listed);
    table.elsewhere.push_back({slot, "the MBR beside its protective entry"});
  }
}

bool GptHeaderAt(EvidenceRange& disk, uint64_t offset) {
  char signature[8];
  return offset + sizeof signature <= disk.Size() && disk.ReadAt(signature, sizeof signature, offset, nullptr) &&
         std::memcmp(signature, "EFI PART", 8) == 0;
}

// True when the boot sector at `offset` says its sectors are `sector` bytes long (NTFS, FAT and
// BitLocker keep the figure at byte 11).
bool BootSectorOfSize(EvidenceRange& disk, uint64_t offset, uint32_t sector) {
  unsigned char b[kBootRecordBytes];
  if (offset > disk.Size() || disk.Size() - offset < sizeof b || !disk.ReadAt(b, sizeof b, offset, nullptr)) return false;
  return b[510] == 0x55 && b[511] == 0xAA && Le16(b + 11) == sector;
}

uint32_t TellSectorSize(EvidenceRange& disk, const MbrSlot (&slots)[4], bool protective) {
  uint32_t told = disk.SectorSize();
  if (told == 1024 || told == 2048 || told == 4096) return told;
  constexpr uint32_t kLarge = 4096;
  if (protective) {
    if (GptHeaderAt(disk, 512)) return 512;
    if (GptHeaderAt(disk, kLarge)) return kLarge;
    if (disk.Size() >= 2 * kLarge && disk.Size() % kLarge == 0 && GptHeaderAt(disk, disk.Size() - kLarge) &&
        !GptHeaderAt(disk, disk.Size() - 512))
      return kLarge;
    return 512;
  }
  int small = 0, large = 0;
  for (const auto& s : slots) {
    if (s.type == 0 || s.count == 0 || IsExtended(s.type)) continue;
    small += BootSectorOfSize(disk, uint64_t(s.first) * 512, 512);
    large += BootSectorOfSize(disk, uint64_t(s.first) * kLarge, kLarge);
  }
  return large > small ? kLarge : 512;
}

}  // namespace

std::string SectorSpan(uint64_t offset, uint64_t length, uint32_t sector) {
  uint64_t first = offset / sector;
  uint64_t last = length ? (offset + length - 1) / sector : first;
  return "sectors " + std::to_string(first) + " to " + std::to_string(last);
}

PartitionTable ReadPartitionTable(EvidenceRange& disk) {
  PartitionTable table;
  MbrSlot slots[4];
  // The boot record's 512 bytes open the first sector whatever its size.
  if (!ReadBootRecord(disk, 0, kBootRecordBytes, slots)) return table;
  bool protective = false;
  for (const auto& s : slots) protective = protective || s.type == 0xEE;
  table.sector_size = TellSectorSize(disk, slots, protective);
  table.areas.push_back({0, table.sector_size, protective ? "protective MBR" : "MBR"});
  if (protective) {
    table.kind = PartitionTable::Kind::kGpt;
    ReadGptTables(disk, slots, table);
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
    AddPartition(table.partitions, table.errors, disk, i + 1, s.first, s.count, table.sector_size, TypeText(s.type));
  }
  return table;
}

}  // namespace tessivar
