#include "scan/evidence_volumes.h"

#include <algorithm>
#include <cstring>

#include "evidence/partition_table.h"
#include "evidence/shadow_copies.h"

namespace tessivar {

namespace {

// The types under which Windows keeps NTFS: MBR 0x07 and GPT's basic data.
bool TypedForNtfs(const PartitionEntry& p) {
  return p.type == "0x07" || p.type == "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
}

// The volume in [offset, offset + length), or why it can't be read.
EvidenceVolume OpenVolumeAt(const std::shared_ptr<EvidenceRange>& evidence, int partition, uint64_t offset,
                            uint64_t length) {
  EvidenceVolume volume{partition, offset, length, nullptr, {}};
  std::string error;
  volume.image = OpenNtfsInEvidence(evidence, offset, length, partition, &error);
  if (!volume.image) volume.error = error.empty() ? "the NTFS volume can't be opened" : error;
  else if (partition == 0 && offset > 0) volume.image->SetUnlistedOffset(offset);
  return volume;
}

// A split set that ends before the volume it holds does: its last pieces are missing, and the
// first of them is named.
void NameMissingPieces(const std::string& path, const EvidenceVolume& volume, uint64_t size, EvidenceDisk& out) {
  if (!volume.image || !IsSplitRawName(path)) return;
  uint64_t wanted = volume.offset + volume.image->VolumeBytes();
  if (wanted <= size) return;
  out.errors.push_back(path + ": the set holds " + std::to_string(size) + " bytes, but the volume in it reaches to byte " +
                       std::to_string(wanted) + ": its pieces from " + FirstMissingSegment(path) + " on are missing");
}

std::string NotHeld(const std::string& path) {
  return path + " holds neither an NTFS volume nor a partition table";
}

bool Wanted(const DiskOpening& how, int partition, uint64_t offset) {
  if (how.partition > 0) return partition == how.partition;
  if (how.offset) return offset == *how.offset;
  return true;
}

// The volumes of the partitions and unlisted ranges of `out.layout`, each range marked with
// whether it is read and why not.
void OpenLaidOutVolumes(EvidenceDisk& out, const PartitionTable& table, const DiskOpening& how) {
  for (auto& range : out.layout.ranges) {
    const PartitionEntry* entry = nullptr;
    for (const auto& p : table.partitions)
      if (range.partition > 0 && p.number == range.partition) entry = &p;
    bool unlisted = range.partition == 0 && range.type == "unlisted volume";
    if (!entry && !unlisted) {
      if (range.why.empty()) range.why = "not a volume";
      continue;
    }
    uint64_t offset = entry ? entry->offset : range.start;
    uint64_t length = entry ? entry->length : range.end - range.start;
    int number = entry ? entry->number : 0;
    std::string found = range.why;
    if (!Wanted(how, number, offset)) {
      range.why = how.partition > 0 ? "only partition " + std::to_string(how.partition) + " was asked for"
                                    : "only the volume at offset " + std::to_string(*how.offset) + " was asked for";
      continue;
    }
    EvidenceVolume volume{number, offset, length, nullptr, {}};
    const std::string& content = range.content;
    if (content == "ntfs") {
      volume = OpenVolumeAt(out.evidence, number, offset, length);
    } else if (content == "bitlocker") {
      volume.error = "a BitLocker volume (-FVE-FS-), which can't be read without its key";
    } else if (content == "unreadable") {
      volume.error = "its boot sector can't be read";
    } else if (content == "unknown" && entry && TypedForNtfs(*entry)) {
      // A wiped NTFS boot sector must not make its volume vanish from a clean-looking scan.
      volume.error = "typed " + entry->type + " for NTFS, but its boot sector names no file system";
    } else {
      range.why = content == "unknown" ? "its boot sector names no file system" : "a file system without named streams";
      continue;
    }
    range.scanned = volume.image != nullptr;
    range.why = volume.image ? (unlisted ? found : "an NTFS volume") : volume.error;
    out.volumes.push_back(std::move(volume));
  }
}

}  // namespace

std::string PartitionLabel(const std::string& path, int partition) {
  return partition > 0 ? path + " partition " + std::to_string(partition) : path;
}

std::string VolumeLabel(const std::string& path, const EvidenceVolume& volume) {
  if (volume.partition == 0 && volume.offset > 0) return path + " at offset " + std::to_string(volume.offset);
  return PartitionLabel(path, volume.partition);
}

bool OpenEvidenceDisk(const std::string& path, EvidenceDisk& out, std::string* error, const DiskOpening& how) {
  out = {};
  out.evidence = OpenEvidence(path, false, error);
  if (!out.evidence) return false;
  EvidenceRange& evidence = *out.evidence;
  if (!evidence.Damage().empty()) out.errors.push_back(evidence.Damage());
  std::string whole = BootContent(evidence, 0);
  if (whole == "ntfs") {
    if (how.partition > 0) {
      if (error) *error = path + " holds no partition table: it is an NTFS volume itself";
      return false;
    }
    if (how.offset && *how.offset != 0) {
      if (error) *error = path + " is an NTFS volume itself: it has no other volume at offset " + std::to_string(*how.offset);
      return false;
    }
    out.volumes.push_back(OpenVolumeAt(out.evidence, 0, 0, evidence.Size()));
    NameMissingPieces(path, out.volumes.back(), evidence.Size(), out);
    out.layout.ranges.push_back({0, evidence.Size(), 0, "volume", "ntfs", out.volumes.back().image != nullptr,
                                 out.volumes.back().image ? "the evidence is an NTFS volume" : out.volumes.back().error});
    return true;
  }
  if (whole == "bitlocker") {
    if (error) *error = path + " holds a BitLocker volume, which can't be read without its key";
    return false;
  }
  PartitionTable table = ReadPartitionTable(evidence);
  out.layout = MapDisk(evidence, table, how.sweep, how.progress);
  bool unlisted = std::any_of(out.layout.ranges.begin(), out.layout.ranges.end(),
                              [](const LayoutRange& r) { return r.type == "unlisted volume"; });
  if (table.kind == PartitionTable::Kind::kNone && !unlisted) {
    // On damaged evidence that says nothing of what was held: the damage is the reason.
    if (error) *error = evidence.Damage().empty() ? NotHeld(path) : evidence.Damage() + ", and no NTFS volume or partition table could be read";
    // Never "holds neither" of what was not searched whole.
    if (error) for (const auto& e : out.layout.unsearched) *error += "; " + e;
    return false;
  }
  for (const auto& e : table.errors) out.errors.push_back(path + ": " + e);
  for (const auto& e : out.layout.unsearched) out.errors.push_back(path + ": " + e);
  OpenLaidOutVolumes(out, table, how);
  if ((how.partition > 0 || how.offset) && out.volumes.empty()) {
    if (error) {
      if (how.partition > 0) *error = path + " has no partition " + std::to_string(how.partition) + " that holds an NTFS volume";
      else *error = path + " has no NTFS volume at offset " + std::to_string(*how.offset) + " (info --image " + path + " shows its layout)";
      for (const auto& e : table.errors) *error += "; " + e;
    }
    return false;
  }
  return true;
}

namespace {

// Where OpenEvidenceVolume finds its volume: the evidence, the volume's place in it and its label.
struct LocatedVolume {
  std::shared_ptr<EvidenceRange> evidence;
  uint64_t start = 0, length = 0;
  std::string label;
};

std::optional<LocatedVolume> LocateVolume(const std::string& path, int partition, std::optional<uint64_t> offset,
                                          std::string* error) {
  LocatedVolume out;
  out.evidence = OpenEvidence(path, false, error);
  if (!out.evidence) return std::nullopt;
  EvidenceRange& evidence = *out.evidence;
  out.length = evidence.Size();
  if (partition > 0) {
    PartitionTable table = ReadPartitionTable(evidence);
    const PartitionEntry* found = nullptr;
    for (const auto& p : table.partitions)
      if (p.number == partition) found = &p;
    if (!found) {
      if (error) {
        *error = table.kind == PartitionTable::Kind::kNone ? path + " holds no partition table"
                                                           : path + " has no partition " + std::to_string(partition);
        for (const auto& e : table.errors) *error += "; " + e;
      }
      return std::nullopt;
    }
    out.start = found->offset;
    out.length = found->length;
  } else if (offset) {
    if (*offset >= evidence.Size()) {
      if (error) *error = "offset " + std::to_string(*offset) + " lies past the end of " + path;
      return std::nullopt;
    }
    out.start = *offset;
    out.length = evidence.Size() - out.start;
  }
  out.label = partition > 0 ? PartitionLabel(path, partition) : offset ? path + " at offset " + std::to_string(out.start) : path;
  std::string kind = BootContent(evidence, out.start);
  if (kind != "ntfs") {
    if (error) {
      *error = kind == "bitlocker" ? out.label + " is a BitLocker volume, which can't be read without its key"
               : partition == 0 && !offset && ReadPartitionTable(evidence).kind != PartitionTable::Kind::kNone
                   ? path + " holds a partition table: name the volume with --partition N"
                   : out.label + " does not hold an NTFS volume";
    }
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::unique_ptr<NtfsImageSource> OpenEvidenceVolume(const std::string& path, int partition,
                                                    std::optional<uint64_t> offset, std::string* error) {
  std::optional<LocatedVolume> volume = LocateVolume(path, partition, offset, error);
  if (!volume) return nullptr;
  auto source = OpenNtfsInEvidence(std::move(volume->evidence), volume->start, volume->length, partition, error);
  if (source && partition == 0 && volume->start > 0) source->SetUnlistedOffset(volume->start);
  return source;
}

std::unique_ptr<NtfsImageSource> OpenShadowCopyVolume(const std::string& path, int partition,
                                                      std::optional<uint64_t> offset, int store, std::string* error) {
  std::optional<LocatedVolume> volume = LocateVolume(path, partition, offset, error);
  if (!volume) return nullptr;
  ShadowCopies copies =
      OpenShadowCopies(EvidenceWindow(volume->evidence, volume->start, volume->length), volume->label);
  if (!copies.present || (copies.error.empty() && copies.stores.empty())) {
    if (error) *error = volume->label + " has no shadow copies";
    return nullptr;
  }
  if (!copies.error.empty()) {
    if (error) *error = copies.error;
    return nullptr;
  }
  if (store < 1 || size_t(store) > copies.stores.size()) {
    if (error) *error = volume->label + " has no shadow copy " + std::to_string(store) + " (it has " +
                        std::to_string(copies.stores.size()) + ")";
    return nullptr;
  }
  const ShadowStore& chosen = copies.stores[size_t(store - 1)];
  if (!chosen.range) {
    if (error) *error = chosen.error;
    return nullptr;
  }
  std::unique_ptr<NtfsImageSource> source = OpenNtfsInEvidence(chosen.range, 0, chosen.range->Size(), partition, error);
  if (source) {
    source->SetShadow(std::make_shared<ShadowOrigin>(chosen.number, chosen.id, FiletimeIso(chosen.created_filetime),
                                                     FiletimeShort(chosen.created_filetime)));
  }
  return source;
}

}  // namespace tessivar
