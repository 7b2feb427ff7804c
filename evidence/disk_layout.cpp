#include "evidence/disk_layout.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "evidence/little_endian.h"

namespace tessivar {

namespace {

using evidence::Le16;
using evidence::Le64;

constexpr size_t kBootBytes = 512;
constexpr size_t kSweepChunk = 4 << 20;

struct NtfsBoot {
  uint32_t bytes_per_sector = 0;
  uint64_t total_sectors = 0;  // the backup boot sector follows the last of them
  uint64_t serial = 0;
};

// The figures of an NTFS boot sector, when the sector is one and they are sane.
std::optional<NtfsBoot> NtfsBootIn(const unsigned char* b) {
  if (std::memcmp(b + 3, "NTFS    ", 8) != 0 || b[510] != 0x55 || b[511] != 0xAA) return std::nullopt;
  uint32_t bytes = Le16(b + 11);
  if (bytes < 256 || bytes > 4096 || (bytes & (bytes - 1)) != 0 || b[13] == 0) return std::nullopt;
  uint64_t total = Le64(b + 40);
  if (total == 0 || total > (uint64_t(1) << 48)) return std::nullopt;
  return NtfsBoot{bytes, total, Le64(b + 72)};
}

std::optional<NtfsBoot> NtfsBootAt(EvidenceRange& disk, uint64_t offset) {
  unsigned char b[kBootBytes];
  if (offset > disk.Size() || disk.Size() - offset < sizeof b || !disk.ReadAt(b, sizeof b, offset, nullptr))
    return std::nullopt;
  return NtfsBootIn(b);
}

struct Found {
  uint64_t start, end;  // end: where the volume says it ends, cut to the range searched
  std::string how;
};

// Searches one unallocated range [start, end) for NTFS volumes no table lists.
class GapSearch {
 public:
  GapSearch(EvidenceRange& disk, uint32_t sector, const std::vector<std::pair<uint64_t, std::string>>& hints)
      : disk_(disk), sector_(sector), hints_(hints) {}

  // The volumes found, in order, and whether every sector was searched (and whether all were zero).
  std::vector<Found> Search(uint64_t start, uint64_t end, bool whole, bool& all_zero, uint64_t& searched,
                            uint64_t total, const SweepProgress& progress, bool& stopped) {
    std::vector<Found> found;
    all_zero = whole;
    if (whole) Sweep(start, end, found, all_zero, searched, total, progress, stopped);
    else Probe(start, end, found);
    // What the search forward can't see: a volume whose boot sector isn't where one is looked
    // for, told by its backup at the end of the space before the next thing on the disk.
    for (size_t i = 0; i <= found.size() && !Full(found); ++i) {
      uint64_t from = i == 0 ? start : found[i - 1].end;
      uint64_t to = i == found.size() ? end : found[i].start;
      if (auto volume = ByBackup(from, to)) found.insert(found.begin() + long(i), *volume);
    }
    earlier_ += found.size();
    return found;
  }

  // True once the disk has given as many unlisted volumes as are searched for.
  bool Cut() const { return earlier_ >= kMaxUnlistedVolumes; }
  // Where the boundaries stopped being searched, once as many were as are searched on a disk.
  std::optional<uint64_t> ProbesCutAt() const { return probes_cut_ ? std::optional(probes_cut_at_) : std::nullopt; }

 private:
  bool Full(const std::vector<Found>& found) const { return earlier_ + found.size() >= kMaxUnlistedVolumes; }

  // A boot sector in the last sector of the range is a volume's backup, left for ByBackup.
  static bool LooksLikeBackup(uint64_t at, uint64_t start, uint64_t end, const NtfsBoot& boot) {
    return at + boot.bytes_per_sector == end && boot.total_sectors * boot.bytes_per_sector <= at - start;
  }

  // A volume whose boot sector is at `at`, cut at `end`.
  std::optional<Found> VolumeAt(uint64_t at, uint64_t end, const NtfsBoot& boot, std::string how) {
    uint64_t stated = (boot.total_sectors + 1) * boot.bytes_per_sector;
    uint64_t stop = stated > end - at ? end : at + stated;
    return Found{at, stop, std::move(how)};
  }

  // The boot sectors at the range's start, at each 1 MiB and where a hint puts one, in order;
  // the boundaries are walked, never held, however large the range.
  void Probe(uint64_t start, uint64_t end, std::vector<Found>& found) {
    static const std::string kAtStart = "found at the start of unallocated space";
    static const std::string kAtBoundary = "found at a 1 MiB boundary of unallocated space";
    std::vector<std::pair<uint64_t, std::string>> hinted;
    for (const auto& hint : hints_)
      if (hint.first >= start && hint.first < end) hinted.push_back(hint);
    std::sort(hinted.begin(), hinted.end());
    uint64_t next = start;  // where the last volume found ends
    auto consider = [&](uint64_t at, const std::string& how) {
      if (at < next || Full(found)) return;
      auto boot = NtfsBootAt(disk_, at);
      if (!boot || LooksLikeBackup(at, start, end, *boot)) return;
      found.push_back(*VolumeAt(at, end, *boot, how));
      next = found.back().end;
    };
    auto round_up = [](uint64_t at) { return at % kUnallocatedStep ? at + (kUnallocatedStep - at % kUnallocatedStep) : at; };
    consider(start, kAtStart);
    uint64_t boundary = round_up(start);
    size_t h = 0;
    while (!Full(found)) {
      if (h < hinted.size() && (boundary >= end || hinted[h].first <= boundary)) {
        consider(hinted[h].first, hinted[h].second);
        ++h;
      } else if (boundary >= end) {
        break;
      } else if (boundary < next) {
        boundary = round_up(next);
      } else {
        if (probes_left_ == 0) {
          if (!probes_cut_) probes_cut_at_ = boundary;
          probes_cut_ = true;
          break;
        }
        --probes_left_;
        consider(boundary, kAtBoundary);
        boundary += kUnallocatedStep;
      }
    }
  }

  void Sweep(uint64_t start, uint64_t end, std::vector<Found>& found, bool& all_zero, uint64_t& searched,
             uint64_t total, const SweepProgress& progress, bool& stopped) {
    // No larger than the range: most searched whole are a MiB or less, and a buffer is zeroed.
    std::vector<unsigned char> chunk(size_t(std::min<uint64_t>(kSweepChunk, end - start)));
    uint64_t at = start;
    while (at < end && !stopped) {
      size_t count = size_t(std::min<uint64_t>(chunk.size(), end - at));
      if (!disk_.ReadAt(chunk.data(), count, at, nullptr)) {
        all_zero = false;  // what can't be read is not known to be empty
        Probe(at, std::min(end, at + count), found);
      } else {
        if (all_zero) all_zero = std::all_of(chunk.begin(), chunk.begin() + long(count), [](unsigned char c) { return c == 0; });
        for (size_t i = 0; i + kBootBytes <= count && !Full(found); i += sector_) {
          auto boot = NtfsBootIn(&chunk[i]);
          if (!boot || LooksLikeBackup(at + i, start, end, *boot)) continue;
          found.push_back(*VolumeAt(at + i, end, *boot, "found by a sweep of unallocated space"));
          uint64_t skip = found.back().end;  // searching resumes after the volume
          if (skip >= at + count) break;
          size_t next = (size_t(skip - at) + sector_ - 1) / sector_ * sector_;  // at least one sector on
          i = next - sector_;
        }
        if (!found.empty() && found.back().end > at + count) {
          searched += found.back().end - at;
          at = found.back().end;
          continue;
        }
      }
      at += count;
      searched += count;
      if (progress && !progress(searched, total)) stopped = true;
    }
  }

  std::optional<Found> ByBackup(uint64_t from, uint64_t to) {
    if (to - from < 2 * kBootBytes) return std::nullopt;
    for (uint64_t last : {uint64_t(sector_), uint64_t(kBootBytes)}) {
      if (to - from < 2 * last) continue;
      uint64_t at = to - last;
      auto boot = NtfsBootAt(disk_, at);
      if (!boot || boot->bytes_per_sector != last) continue;
      uint64_t span = boot->total_sectors * boot->bytes_per_sector;
      if (span > at - from) continue;
      uint64_t begin = at - span;
      auto primary = NtfsBootAt(disk_, begin);
      std::string how = "found by its backup boot sector at byte " + std::to_string(at);
      if (!primary || primary->serial != boot->serial) how += ", its own boot sector damaged";
      return Found{begin, to, how};
    }
    return std::nullopt;
  }

  EvidenceRange& disk_;
  uint32_t sector_;
  const std::vector<std::pair<uint64_t, std::string>>& hints_;
  size_t earlier_ = 0;  // found in the ranges searched before
  // A disk that claims exabytes (a hostile container's header) is not searched for ever.
  uint64_t probes_left_ = kMaxBoundaryProbes;
  bool probes_cut_ = false;
  uint64_t probes_cut_at_ = 0;
};

struct Piece {
  uint64_t start, end;
  const PartitionEntry* partition;  // null for a table area
  const TableArea* area;
};

std::string Bytes(uint64_t n) { return std::to_string(n); }

}  // namespace

std::string BootContent(EvidenceRange& disk, uint64_t offset) {
  unsigned char boot[90];
  if (offset > disk.Size() || disk.Size() - offset < sizeof boot) return "unreadable";
  if (!disk.ReadAt(boot, sizeof boot, offset, nullptr)) return "unreadable";
  if (std::memcmp(boot + 3, "NTFS    ", 8) == 0) return "ntfs";
  if (std::memcmp(boot + 3, "-FVE-FS-", 8) == 0) return "bitlocker";
  if (std::memcmp(boot + 3, "EXFAT   ", 8) == 0) return "exfat";
  if (std::memcmp(boot + 3, "ReFS", 4) == 0) return "refs";
  if (std::memcmp(boot + 54, "FAT", 3) == 0 || std::memcmp(boot + 82, "FAT", 3) == 0) return "fat";
  return "unknown";
}

DiskLayout MapDisk(EvidenceRange& disk, const PartitionTable& table, bool sweep, const SweepProgress& progress) {
  DiskLayout layout;
  layout.sector_size = table.sector_size;
  layout.table = table.kind == PartitionTable::Kind::kGpt ? "gpt" : table.kind == PartitionTable::Kind::kMbr ? "mbr" : "none";
  layout.notes = table.notes;
  const uint64_t size = disk.Size();

  std::vector<Piece> pieces;
  for (const auto& p : table.partitions) pieces.push_back({p.offset, p.offset + p.length, &p, nullptr});
  for (const auto& a : table.areas)
    if (a.offset < size) pieces.push_back({a.offset, std::min(size, a.offset + a.length), nullptr, &a});
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.start < b.start; });

  std::vector<std::pair<uint64_t, std::string>> hints;
  for (const auto& other : table.elsewhere)
    hints.push_back({other.entry.offset, "listed only by " + other.by + " as partition " + std::to_string(other.entry.number)});
  GapSearch search(disk, table.sector_size, hints);

  // The unallocated space first, to know how much a sweep has to read.
  std::vector<std::pair<uint64_t, uint64_t>> gaps;
  uint64_t cursor = 0;
  for (const auto& piece : pieces) {
    if (piece.start > cursor) gaps.push_back({cursor, piece.start});
    cursor = std::max(cursor, piece.end);
  }
  if (cursor < size) gaps.push_back({cursor, size});
  uint64_t sweep_total = 0, searched = 0;
  for (const auto& [from, to] : gaps)
    if (sweep || to - from <= kSearchedWhole) sweep_total += to - from;
  bool stopped = false;

  auto add_gap = [&](uint64_t from, uint64_t to) {
    bool whole = (sweep || to - from <= kSearchedWhole) && !stopped;
    bool all_zero = false;
    std::vector<Found> found = search.Search(from, to, whole, all_zero, searched, sweep_total, progress, stopped);
    whole = whole && !stopped;  // a sweep stopped midway read only part of this range
    std::string searched_how = whole ? "every sector searched for NTFS boot sectors"
                                     : "searched for NTFS boot sectors at each 1 MiB and at its last sector";
    uint64_t at = from;
    for (const auto& volume : found) {
      if (volume.start > at) layout.ranges.push_back({at, volume.start, 0, "unallocated", whole && all_zero ? "empty" : "unknown", false, searched_how});
      layout.ranges.push_back({volume.start, volume.end, 0, "unlisted volume", "ntfs", false, volume.how});
      layout.notes.push_back("an NTFS volume no partition table lists lies at byte " + Bytes(volume.start) + " (" +
                             SectorSpan(volume.start, volume.end - volume.start, table.sector_size) + "): " + volume.how);
      at = volume.end;
    }
    if (at < to) layout.ranges.push_back({at, to, 0, "unallocated", whole && all_zero && found.empty() ? "empty" : "unknown", false, searched_how});
  };

  cursor = 0;
  for (const auto& piece : pieces) {
    if (piece.start > cursor) add_gap(cursor, piece.start);
    const char* what = piece.partition ? "partition" : "table area";
    std::string name = piece.partition ? "partition " + std::to_string(piece.partition->number) : piece.area->what;
    if (piece.end <= cursor) {
      layout.notes.push_back(name + " (" + SectorSpan(piece.start, piece.end - piece.start, table.sector_size) +
                             ") lies wholly inside what comes before it on the disk");
      continue;
    }
    if (piece.start < cursor)
      layout.notes.push_back(std::string(what) + " " + name + " overlaps what comes before it on the disk; its range here starts at byte " + Bytes(cursor));
    uint64_t start = std::max(cursor, piece.start);
    if (piece.partition) {
      layout.ranges.push_back({start, piece.end, piece.partition->number, piece.partition->type,
                               BootContent(disk, piece.partition->offset), false, ""});
    } else {
      layout.ranges.push_back({start, piece.end, 0, piece.area->what, "table", false, "the partition table"});
    }
    cursor = piece.end;
  }
  if (cursor < size) add_gap(cursor, size);
  if (stopped) layout.notes.push_back("the sweep of unallocated space was stopped before its end");
  if (auto at = search.ProbesCutAt())
    layout.unsearched.push_back("the search of unallocated space for NTFS boot sectors stopped after " +
                                std::to_string(kMaxBoundaryProbes) + " MiB boundaries, at byte " + std::to_string(*at) +
                                ": past it only the end of each unallocated range was searched");
  if (search.Cut())
    layout.unsearched.push_back("the search of unallocated space stopped at " + std::to_string(kMaxUnlistedVolumes) +
                                " volumes no partition table lists: what lies past the last of them was not searched");
  return layout;
}

}  // namespace tessivar
