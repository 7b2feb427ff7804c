#pragma once
// The scan of an NTFS volume read directly: every file record once, in MFT order, instead of a
// walk of folders. Rows, counters, options, Stop and the analyzer are the engine's, so the result
// equals a walk of a mount of the same volume, with paths inside the volume ("/a/b:name").

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ntfs/ntfs_image.h"
#include "scan/scan_engine.h"

namespace tessivar {

struct ImageScanResult {
  bool complete = false;      // every record of the chosen tree was read and listed
  std::vector<std::string> problems;  // why not, one reason each: a failure, unreadable or damaged records
  uint64_t records_read = 0;  // file records read from the $MFT
  uint64_t unreadable = 0;    // records the device would not deliver
  uint64_t damaged = 0;       // records marked in use that failed their checks, skipped

  // The reasons as one text, "; " between them.
  std::string Error() const;
};

// A mounted volume scanned through the device behind it: rows under the mount's paths, read through
// `reader` (which takes those paths) and holding `owner`, the mount's own source.
struct MountView {
  std::string mount_point;
  std::string root = "/";  // the volume's folder the mount shows (a bind mount's)
  StreamSource* reader = nullptr;
  StreamSource* owner = nullptr;
  // Folders inside the volume that other mounts cover: nothing at or below them is listed.
  std::vector<std::string> excluded;
  // "ROOT/a/b" -> "MOUNT/a/b"; ROOT itself -> "MOUNT/", as a walk names it.
  std::string PathOf(const std::string& inside) const {
    std::string rest = root == "/" ? inside : inside.size() > root.size() ? inside.substr(root.size()) : "/";
    return mount_point == "/" ? rest : mount_point + rest;
  }
};

// Keeps only the named streams of the file at `path` that are to be listed (a scan of a shadow
// copy lists those the live volume no longer holds alike).
using StreamListFilter = std::function<void(const std::string& path, std::vector<ListedStream>& streams)>;

// Lists the named streams of `folder_inside` ("" or "/" for the whole volume, "/$OrphanFiles" for
// the records whose parents are lost) and, with ScanSubfolders, everything below it. Each file's
// rows go through engine.EnumStreams, so the analyzer sees them as in a walk. Runs on the calling
// thread; the caller resets, marks start and end as around ScanEngine::WalkLocation.
// With `mount`, rows are reported as a walk of that mount would report them.
ImageScanResult ScanNtfsImage(ScanEngine& engine, NtfsImageSource& source, const std::string& folder_inside,
                              const MountView* mount = nullptr, const StreamListFilter& filter = {});

}  // namespace tessivar
