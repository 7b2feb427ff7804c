/*
 * Decides from a mount's facts how its NTFS volume gets read, without touching the device itself.
 * ChooseDevice settles what could be opened, and PlanRead combines that with the wanted way and
 * the result of a check. It is meant to run twice where a device comes into play: with an untried
 * check it returns kTryDevice, and with that check's outcome it settles on the device, the walk or
 * an incomplete scan.
 */
#include "scan/read_plan.h"

namespace tessivar {

namespace {

struct DeviceChoice {
  std::string path;  // empty: none can be read
  bool by_number = false;
  std::string why_not;
};

// The loop device itself shows exactly the window of its file that was mounted; its backing file
// is read only where that window is the whole file.
DeviceChoice ChooseDevice(const MountEntry& mount, const std::optional<LoopFacts>& loop) {
  // With these two types a user-space process opens the source, so no device number can be
  // demanded. Other types count as held by the kernel, but a plain source must also start with
  // "/dev/".
  bool kernel_holds_device = mount.fs_type != "fuse" && mount.fs_type != "fuse.ntfs-3g";
  if (!loop) return {mount.source, kernel_holds_device && mount.source.rfind("/dev/", 0) == 0, {}};
  if (loop->device_readable) return {loop->device, kernel_holds_device, {}};
  if (!loop->backing_file.empty() && loop->window_known && loop->offset == 0 && loop->size_limit == 0)
    return {loop->backing_file, false, {}};
  std::string why = loop->device + " can't be read by this user; root or a member of the disk group can read it";
  if (loop->backing_file.empty()) return {{}, false, why};
  if (!loop->window_known) return {{}, false, why + " (which part of its file " + loop->backing_file + " it shows can't be read)"};
  return {{}, false, why + " (its file " + loop->backing_file + " is mounted from offset " + std::to_string(loop->offset) +
                         (loop->size_limit ? ", " + std::to_string(loop->size_limit) + " bytes" : std::string()) + ")"};
}

}  // namespace

ReadPlan PlanRead(const MountEntry& mount, SourceKind kind, MountWay way, const std::optional<LoopFacts>& loop,
                  const VolumeCheck& check) {
  ReadPlan plan;
  bool hidden = kind == SourceKind::kNtfsNoStreams;
  bool ntfs = hidden || kind == SourceKind::kNtfs3gWindows || kind == SourceKind::kNtfs3gXattr;
  if (!ntfs) {
    if (way == MountWay::kDevice) plan.notice = "walking " + mount.mount_point + ": it is not on an NTFS mount";
    return plan;
  }
  // A driver that shows no streams leaves a walk blind: only the device can show them.
  if (!hidden && (way == MountWay::kMount || (way == MountWay::kAuto && !mount.read_only))) return plan;

  DeviceChoice choice = ChooseDevice(mount, loop);
  plan.device = choice.path.empty() ? (loop ? loop->device : mount.source) : choice.path;
  plan.device_number = choice.by_number;
  plan.flush = !mount.read_only;
  std::string why = choice.path.empty() ? choice.why_not : check.why;
  // With no readable device the passed check is overridden. An untried check therefore can't lead
  // to kTryDevice with nothing to open, and the reason comes from ChooseDevice.
  VolumeCheck::Outcome outcome = choice.path.empty() ? VolumeCheck::Outcome::kUnreadable : check.outcome;
  if (outcome == VolumeCheck::Outcome::kNotTried) {
    plan.way = ReadWay::kTryDevice;
    return plan;
  }
  if (outcome == VolumeCheck::Outcome::kProven) {
    plan.way = ReadWay::kDevice;
    if (hidden && !mount.read_only) {
      plan.notice = "read the device " + plan.device + " of the read-write mount " + mount.mount_point + " (" +
                    DriverName(mount, kind) + " shows no named streams); changes not yet written may be missing";
    }
    return plan;
  }
  // From here on no device is read, so there is nothing to write out first. A mount that shows
  // streams can fall back to the walk; a hidden one can't.
  plan.flush = false;
  if (!hidden) {
    plan.way = ReadWay::kWalk;
    plan.notice = "walking " + mount.mount_point + ": " + why;
    return plan;
  }
  plan.way = ReadWay::kIncomplete;
  plan.incomplete = mount.mount_point + " is mounted with " + DriverName(mount, kind) +
                    ", which shows no named streams, and its device " + plan.device + " can't be read for them: " + why;
  return plan;
}

}  // namespace tessivar
