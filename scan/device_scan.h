#pragma once
// A location on a mounted NTFS volume scanned through the device (or image file) behind the mount:
// every MFT record read in order instead of a round trip to the file system per file. The rows are
// those a walk of the mount gives. On a mount whose driver shows streams they hold the mount's
// source, so nothing is ever written to the device while it is mounted; on one that shows none
// they are read through the device and never deleted.

#include <memory>
#include <string>
#include <vector>

#include "platform/mounts.h"
#include "ntfs/ntfs_image.h"
#include "scan/location.h"
#include "scan/mft_scan.h"
#include "scan/read_plan.h"

namespace tessivar {

struct DevicePlan {
  ResolvedLocation where;
  ReadPlan read;
  std::shared_ptr<NtfsImageSource> image;  // null: walk the mount (or nothing, when incomplete)
  std::shared_ptr<StreamSource> reader;    // reads the device by the mount's paths
  std::shared_ptr<StreamSource> owner;     // what the rows hold: this plan's own, so they can be found
  MountView view;
  std::string inside;      // the location inside the volume ("/" for the volume's root)
  std::string notice;      // said on stderr and in the status: why the walk, or that a device was read
  std::string incomplete;  // why this volume's streams can't be seen at all
};

// Decides how a scan of `where` (a folder that passed CheckScanLocation) goes, and opens the
// device when that is the way. `mounts_below` are mount points under the location: their paths are
// another volume's and are left out of the device's listing.
DevicePlan PlanDeviceScan(const ResolvedLocation& where, MountWay way, SourceRegistry& sources,
                          const std::vector<std::string>& mounts_below = {});

// Shows that `image` holds the volume mounted at `where`: the device's number is the mount's (where
// the kernel holds it), and the location and a sample of the entries on both sides carry the same
// record numbers (NTFS drivers give the record number as the inode number). Empty when it holds.
std::string ProveSameVolume(const ResolvedLocation& where, const ReadPlan& read, NtfsImageSource& image);

// An NTFS volume nobody has mounted, read from `device` with its rows under "DEVICE/inner/path:name":
// they act on the volume as `--image DEVICE` does. No image, with `error` set, when it can't be opened.
DevicePlan PlanUnmountedVolume(const std::string& device, std::string* error);

}  // namespace tessivar
