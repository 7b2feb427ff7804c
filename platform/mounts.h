#pragma once
// The mount table, and which named-stream source serves a path.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/stream_source.h"

namespace tessivar {

struct MountEntry {
  std::string mount_point;  // absolute, unescaped
  std::string fs_type;      // "ext4", "fuseblk", "fuse", "ntfs3", ...
  std::string source;       // "/dev/sda1", an image path, "proc", ...
  bool read_only = false;   // mounted "ro"
  std::string root = "/";   // the folder of the volume seen at the mount point (a bind mount's)
  std::string device_number;  // "major:minor" of the mounted file system, as the kernel gives it
};

// A loop device's backing file and the window of it the device shows (sysfs).
struct LoopFacts {
  std::string device;        // "/dev/loop3"
  std::string backing_file;  // empty when the device has none
  uint64_t offset = 0;
  uint64_t size_limit = 0;   // 0: up to the end of the file
  bool device_readable = false;
  bool window_known = true;  // offset and size limit could be read
};

// What the system says of a file, folder or device node; empty when it can't be looked at.
struct NodeFacts {
  uint64_t inode = 0;
  std::string device_number;  // "major:minor" of the file system holding it
  std::string rdev;           // "major:minor" of a device node, else empty
  bool folder = false;
  bool regular = false;
  int64_t size = 0;
};

// Parses /proc/self/mountinfo text (octal escapes such as \040 undone).
std::vector<MountEntry> ParseMountInfo(const std::string& text);
std::vector<MountEntry> ReadMountTable();

// The loop device `source` names, with its backing file and window; empty when it isn't one.
std::optional<LoopFacts> ReadLoopFacts(const std::string& source);

// The file an ntfs-3g daemon serving `mount` (mounted from an image file) holds open, as
// "/proc/PID/fd/N", which reaches that very file whatever has been renamed over its name since;
// empty when no such daemon can be found or looked at (another user's, say).
std::string HeldImagePath(const MountEntry& mount);

// lstat of `path` (stat with `follow`).
std::optional<NodeFacts> NodeAt(const std::string& path, bool follow = false);

// Writes out what the file system holding `path` keeps in memory (syncfs); false with the
// system's text in `error` when it can't.
bool FlushFileSystem(const std::string& path, std::string* error);

// The name a mount's driver goes by in messages: "ntfs3", "ntfs-3g (streams_interface=none)", ...
std::string DriverName(const MountEntry& mount, SourceKind kind);

// File systems that are never walked, whatever their xattrs say.
bool IsPseudoOrNetworkFs(const std::string& fs_type);

// Which source a mount's file system offers; probes xattrs of the mount point where the type
// alone doesn't tell (an ntfs-3g FUSE mount and its stream interface). The kernel's ntfs3 and ntfs
// drivers and ntfs-3g without a stream interface give kNtfsNoStreams: no walk sees their streams.
SourceKind ProbeSourceKind(const MountEntry& mount);

// One source object per kind of mount; thread-safe.
class SourceRegistry {
 public:
  SourceRegistry();
  explicit SourceRegistry(std::vector<MountEntry> mounts);

  // The mount that holds `path` (the longest mount point that prefixes it).
  const MountEntry* MountOf(const std::string& path) const;
  // The source for `path`, or null when its file system has no named-stream support or shows none
  // (kNtfsNoStreams: only its device can).
  StreamSource* SourceFor(const std::string& path);
  SourceKind KindOf(const MountEntry& mount);
  bool IsMountPoint(const std::string& path) const { return mount_points_.count(path) > 0; }
  const std::vector<MountEntry>& mounts() const { return mounts_; }

 private:
  std::vector<MountEntry> mounts_;
  std::unordered_set<std::string> mount_points_;
  std::mutex mutex_;
  std::unordered_map<std::string, SourceKind> kinds_;  // by mount point
  std::unordered_map<int, std::shared_ptr<StreamSource>> sources_;  // by SourceKind
};

std::unique_ptr<StreamSource> MakeStreamSource(SourceKind kind);

}  // namespace tessivar
