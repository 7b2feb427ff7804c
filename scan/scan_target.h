#pragma once
// What a scan's location is, decided once at the door: a folder (walked, or read through the
// device behind its mount), an NTFS volume read directly (an image file or a device), a disk with
// a partition table or a container of evidence, or every volume of the computer. The scan run
// dispatches on it. Deciding opens no evidence: that takes the scan thread, since an E01 of many
// segments can take seconds.

#include <string>
#include <variant>
#include <vector>

#include "platform/mounts.h"
#include "scan/location.h"
#include "scan/read_plan.h"

namespace tessivar {

struct FolderTarget {
  ResolvedLocation where;
  MountWay way = MountWay::kAuto;
  std::vector<std::string> mounts_below;  // with subfolders: mounts under it, each read by its own way
};

// An NTFS volume read directly: an image file or a block device.
struct VolumeTarget {
  std::string path;
  std::string inside;  // the folder inside the volume; "" for all of it
};

// A disk image with a partition table, or a container of evidence: every NTFS volume in it.
struct DiskTarget {
  std::string path;
  std::string inside;  // the folder inside each volume; "" for all of it
};

struct WholeComputerTarget {
  MountWay way = MountWay::kAuto;
};

using ScanTarget = std::variant<FolderTarget, VolumeTarget, DiskTarget, WholeComputerTarget>;

// Where the scan reads: `image` (read directly, `location` then a folder inside it), else
// `location` on the mounted file systems, else, with `whole_computer`, every volume.
struct ScanLocation {
  std::string location;
  std::string image;
  bool whole_computer = false;
  MountWay mount_way = MountWay::kAuto;
  bool subfolders = true;
};

// The target `where` names, or the message that refuses it (a folder that is missing or can't
// hold named streams). Quick: a look at the mount table and at most a boot sector's first bytes.
std::variant<ScanTarget, std::string> ClassifyLocation(const ScanLocation& where, SourceRegistry& sources);

}  // namespace tessivar
