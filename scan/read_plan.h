#pragma once
// How a location on a mount is read: through the device behind the mount, by a walk, or not at all
// (the scan then ends incomplete). A pure rule over the mount's line of the table, the loop device
// behind it and what trying that device found, so every case can be laid out in a table.

#include <optional>
#include <string>

#include "platform/mounts.h"

namespace tessivar {

enum class MountWay {
  kAuto,    // the device for a read-only mount, else the walk
  kDevice,  // the device also for a read-write mount (ntfs-3g may not have written everything yet)
  kMount,   // always the walk
};

// What trying the chosen device found.
struct VolumeCheck {
  enum class Outcome {
    kNotTried,
    kUnreadable,  // this user may not open it
    kNotOpened,   // opened, but not as NTFS, or it failed
    kMismatch,    // it does not hold the volume the mount shows
    kProven,      // it holds the mounted volume
  };
  Outcome outcome = Outcome::kNotTried;
  std::string why;  // for every outcome but kNotTried and kProven
};

enum class ReadWay {
  kWalk,        // list through the mount
  kTryDevice,   // check `device` and decide again with what the check found
  kDevice,      // read `device`: it holds the mounted volume
  kIncomplete,  // nothing can show this volume's streams: the scan ends incomplete
};

struct ReadPlan {
  ReadWay way = ReadWay::kWalk;
  std::string device;           // what to read: a block device, loop device or image file
  bool device_number = false;   // the kernel holds `device`: its number must be the mount's
  bool flush = false;           // a read-write mount: write out what it holds before reading
  std::string notice;           // a line for stderr and the window's status
  std::string incomplete;       // why the volume can't be seen
};

// `kind` is what the mount offers (SourceRegistry::KindOf); `loop` the loop device the mount's
// source names, if it is one.
ReadPlan PlanRead(const MountEntry& mount, SourceKind kind, MountWay way, const std::optional<LoopFacts>& loop,
                  const VolumeCheck& check);

}  // namespace tessivar
