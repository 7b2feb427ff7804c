#include "scan/scan_target.h"

#include "ntfs/copied_mft.h"
#include "ntfs/ntfs_image.h"

namespace tessivar {

std::variant<ScanTarget, std::string> ClassifyLocation(const ScanLocation& where, SourceRegistry& sources) {
  if (!where.image.empty()) {
    // A volume's own boot sector at the start means the volume itself; anything else may be a
    // disk or a container, which its opening tells (and says why not).
    if (IsNtfsImage(where.image) || IsCopiedMft(where.image)) return ScanTarget{VolumeTarget{where.image, where.location}};
    return ScanTarget{DiskTarget{where.image, where.location}};
  }
  if (where.whole_computer) return ScanTarget{WholeComputerTarget{where.mount_way}};
  FolderTarget folder;
  folder.where = ResolveLocation(where.location, sources);
  std::string refusal = CheckScanLocation(folder.where);
  if (!refusal.empty()) return refusal;
  folder.way = where.mount_way;
  if (where.subfolders) folder.mounts_below = MountsBelow(folder.where.real, sources);
  return ScanTarget{std::move(folder)};
}

}  // namespace tessivar
