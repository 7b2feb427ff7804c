#pragma once
// The checks a location passes before a scan starts, and what it resolves to: worked out once, at
// the door, and read by every later step.

#include <optional>
#include <string>
#include <vector>

#include "platform/mounts.h"

namespace tessivar {

inline constexpr const char* kMsgInvalidLocation = "Please specify valid drive or directory to scan.";
inline constexpr const char* kMsgFolderMissing =
    "Specified folder does not exist. Make sure you have selected valid drive or directory.";
inline constexpr const char* kMsgNoStreamSupport =
    "Specified drive does not support Streams since it is not of NTFS file type.";

// A folder to scan, as the system shows it now.
struct ResolvedLocation {
  std::string given;
  std::string real;                  // links and "." ".." resolved
  std::optional<MountEntry> mount;   // the mount that holds it
  SourceKind kind = SourceKind::kNone;
  std::string inside;                // the folder inside the mounted volume, through the mount's root
  std::optional<LoopFacts> loop;     // when the mount's source is a loop device
  // Filled in once a device is chosen: what is read.
  std::string device;
};

ResolvedLocation ResolveLocation(const std::string& location, SourceRegistry& sources);

// `path` (at or below `mount_point`) as a path inside the mounted volume, through the mount's
// `root` (the volume's folder it shows; "" or "/" for all of it): "MOUNT/a/b" -> "ROOT/a/b",
// "MOUNT" and "MOUNT/" -> "ROOT". A path not below the mount point is taken as under it already.
std::string InsideVolume(const std::string& mount_point, const std::string& root, const std::string& path);
inline std::string InsideVolume(const MountEntry& mount, const std::string& path) {
  return InsideVolume(mount.mount_point, mount.root, path);
}

// Empty when the location may be scanned, else the message that refuses it.
std::string CheckScanLocation(const ResolvedLocation& where);
std::string CheckScanLocation(const std::string& location, SourceRegistry& sources);

// True when the file system holding `path` supports named streams (shown or not by its driver).
bool IsNTFSDrive(const std::string& path, SourceRegistry& sources);

// The mount points strictly below `folder` that a scan of it reaches (the last mount at a point
// hides the ones before it), in mount table order.
std::vector<std::string> MountsBelow(const std::string& folder, const SourceRegistry& sources);

}  // namespace tessivar
