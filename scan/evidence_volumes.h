#pragma once
// The NTFS volumes evidence holds: a bare volume, or every partition of a disk's table whose boot
// sector says NTFS (whatever its type says). Partitions of other kinds are left out silently.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "evidence/disk_layout.h"
#include "evidence/evidence.h"
#include "ntfs/ntfs_image.h"

namespace tessivar {

struct EvidenceVolume {
  int partition = 0;  // 0: the evidence is the volume itself, or (offset > 0) no table lists it
  uint64_t offset = 0;
  uint64_t length = 0;
  std::shared_ptr<NtfsImageSource> image;  // null when it can't be read, with `error` saying why
  std::string error;
};

struct EvidenceDisk {
  std::shared_ptr<EvidenceRange> evidence;
  std::vector<EvidenceVolume> volumes;
  // What the evidence or its partition table could not give: damage the evidence knows of, and
  // what the table reader could not follow.
  std::vector<std::string> errors;
  // Every byte of the evidence, with what the scan reads and why not the rest.
  DiskLayout layout;
};

// How OpenEvidenceDisk searches and what it opens.
struct DiskOpening {
  bool sweep = false;  // search every sector of unallocated space
  SweepProgress progress;
  int partition = 0;                // only this partition, when set
  std::optional<uint64_t> offset;   // only the volume at this byte, when set
};

// How a partition is named in messages and error items: "disk.E01 partition 2"; a volume no
// table lists: "disk.E01 at offset 1048576".
std::string PartitionLabel(const std::string& path, int partition);
std::string VolumeLabel(const std::string& path, const EvidenceVolume& volume);

// Opens the evidence at `path` and every NTFS volume in it, those no table lists as well. False
// with `error` set when the evidence can't be opened (a missing segment is named), holds neither
// a partition table nor an NTFS volume, or lacks the partition or offset `how` names.
bool OpenEvidenceDisk(const std::string& path, EvidenceDisk& out, std::string* error, const DiskOpening& how = {});

// One volume of the evidence at `path`: partition `partition` of its table, or the volume at
// `offset` bytes (one no table lists), or with neither, the volume the evidence is.
std::unique_ptr<NtfsImageSource> OpenEvidenceVolume(const std::string& path, int partition,
                                                    std::optional<uint64_t> offset, std::string* error);

// Shadow copy `store` (from 1, in the volume's order) of the volume OpenEvidenceVolume would open,
// as an NTFS volume of its own; read only. Null with `error` set when there is no such store.
std::unique_ptr<NtfsImageSource> OpenShadowCopyVolume(const std::string& path, int partition,
                                                      std::optional<uint64_t> offset, int store, std::string* error);

}  // namespace tessivar
