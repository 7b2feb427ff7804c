#include "scan/evidence_volumes.h"

#include <cstring>

#include "evidence/partition_table.h"
#include "evidence/shadow_copies.h"

namespace tessivar {

namespace {

// kOther: another file system names itself (FAT, exFAT, ReFS); kUnnamed: nothing does.
enum class BootKind { kOther, kUnnamed, kNtfs, kBitLocker, kUnreadable };

BootKind BootKindAt(EvidenceRange& evidence, uint64_t offset) {
  unsigned char boot[90];
  if (offset > evidence.Size() || evidence.Size() - offset < sizeof boot) return BootKind::kUnreadable;
  if (!evidence.ReadAt(boot, sizeof boot, offset, nullptr)) return BootKind::kUnreadable;
  if (std::memcmp(boot + 3, "NTFS    ", 8) == 0) return BootKind::kNtfs;
  if (std::memcmp(boot + 3, "-FVE-FS-", 8) == 0) return BootKind::kBitLocker;
  bool named = std::memcmp(boot + 3, "EXFAT   ", 8) == 0 || std::memcmp(boot + 3, "ReFS", 4) == 0 ||
               std::memcmp(boot + 54, "FAT", 3) == 0 || std::memcmp(boot + 82, "FAT", 3) == 0;
  return named ? BootKind::kOther : BootKind::kUnnamed;
}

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

}  // namespace

std::string PartitionLabel(const std::string& path, int partition) {
  return partition > 0 ? path + " partition " + std::to_string(partition) : path;
}

bool OpenEvidenceDisk(const std::string& path, EvidenceDisk& out, std::string* error) {
  out = {};
  out.evidence = OpenEvidence(path, false, error);
  if (!out.evidence) return false;
  EvidenceRange& evidence = *out.evidence;
  if (!evidence.Damage().empty()) out.errors.push_back(evidence.Damage());
  BootKind whole = BootKindAt(evidence, 0);
  if (whole == BootKind::kNtfs) {
    out.volumes.push_back(OpenVolumeAt(out.evidence, 0, 0, evidence.Size()));
    NameMissingPieces(path, out.volumes.back(), evidence.Size(), out);
    return true;
  }
  if (whole == BootKind::kBitLocker) {
    if (error) *error = path + " holds a BitLocker volume, which can't be read without its key";
    return false;
  }
  PartitionTable table = ReadPartitionTable(evidence);
  if (table.kind == PartitionTable::Kind::kNone) {
    // On damaged evidence that says nothing of what was held: the damage is the reason.
    if (error) *error = evidence.Damage().empty() ? NotHeld(path) : evidence.Damage() + ", and no NTFS volume or partition table could be read";
    return false;
  }
  for (const auto& e : table.errors) out.errors.push_back(path + ": " + e);
  for (const auto& p : table.partitions) {
    switch (BootKindAt(evidence, p.offset)) {
      case BootKind::kNtfs:
        out.volumes.push_back(OpenVolumeAt(out.evidence, p.number, p.offset, p.length));
        break;
      case BootKind::kBitLocker:
        out.volumes.push_back({p.number, p.offset, p.length, nullptr,
                               "a BitLocker volume (-FVE-FS-), which can't be read without its key"});
        break;
      case BootKind::kUnreadable:
        out.volumes.push_back({p.number, p.offset, p.length, nullptr, "its boot sector can't be read"});
        break;
      case BootKind::kUnnamed:
        // A wiped NTFS boot sector must not make its volume vanish from a clean-looking scan.
        if (TypedForNtfs(p))
          out.volumes.push_back({p.number, p.offset, p.length, nullptr,
                                 "typed " + p.type + " for NTFS, but its boot sector names no file system"});
        break;
      case BootKind::kOther:
        break;
    }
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
  BootKind kind = BootKindAt(evidence, out.start);
  if (kind != BootKind::kNtfs) {
    if (error) {
      *error = kind == BootKind::kBitLocker ? out.label + " is a BitLocker volume, which can't be read without its key"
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
  return OpenNtfsInEvidence(std::move(volume->evidence), volume->start, volume->length, partition, error);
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
