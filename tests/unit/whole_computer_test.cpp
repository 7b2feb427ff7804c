// Which volumes a whole-computer scan covers, from the mount table and the NTFS volumes found on
// the block devices.

#include <gtest/gtest.h>

#include "scan/whole_computer.h"

namespace tessivar {
namespace {

// Feeds PlanWholeComputer hand-built mounts and NTFS volumes, one table row at a time, and
// compares the three lists in the plan it returns. Mounted() and Ntfs() supply defaults for a
// fixed, readable volume with named streams, so a row spells out just what it varies. The rows
// share no state, so a new one can go anywhere in the table.
MountFacts Mounted(const std::string& point, const std::string& device, const std::string& type = "fuseblk",
                   bool streams = true, bool removable = false) {
  // An empty device is replaced in the mount table line alone; the facts returned below keep it
  // empty. That is how a row describes a mount with no block device behind it.
  MountEntry line{point, type, device.empty() ? "server:/share" : device, true, "/", "8:1"};
  return {line, device, removable, streams};
}

BlockVolume Ntfs(const std::string& device, bool readable = true, bool removable = false) {
  // The initializer takes removable before readable, the reverse of the parameters. Both are bool,
  // so a mix-up would still compile.
  return {device, removable, readable};
}

struct Case {
  const char* what;
  std::vector<MountFacts> mounts;
  std::vector<BlockVolume> volumes;
  std::vector<std::string> mount_points;
  std::vector<std::string> devices;
  // Wider than mount_points: "/again", "/media/stick" and "/boot" are expected here although the
  // plan does not scan them as mount points.
  std::vector<std::string> separate_roots;
};

TEST(WholeComputerPlan, ChoosesEachFixedVolumeOnce) {
  const std::vector<Case> cases = {
      {"fixed NTFS, mounted", {Mounted("/win", "/dev/sda2")}, {Ntfs("/dev/sda2")}, {"/win"}, {}, {"/win"}},
      {"mounted at two places: the first", {Mounted("/win", "/dev/sda2"), Mounted("/again", "/dev/sda2")},
       {Ntfs("/dev/sda2")}, {"/win"}, {}, {"/win", "/again"}},
      {"unmounted and readable: its device", {}, {Ntfs("/dev/sdb1")}, {}, {"/dev/sdb1"}, {}},
      {"unmounted, not readable", {}, {Ntfs("/dev/sdb1", false)}, {}, {}, {}},
      {"found twice, listed once", {}, {Ntfs("/dev/sdb1"), Ntfs("/dev/sdb1")}, {}, {"/dev/sdb1"}, {}},
      {"removable, unmounted", {}, {Ntfs("/dev/sdc1", true, true)}, {}, {}, {}},
      {"removable, mounted: kept out of walks too", {Mounted("/", "/dev/sda1", "ext4"),
       Mounted("/media/stick", "/dev/sdc1", "fuseblk", true, true)}, {Ntfs("/dev/sdc1", true, true)},
       {"/"}, {}, {"/", "/media/stick"}},
      {"network file systems never", {Mounted("/net", "", "cifs"), Mounted("/nfs", "/dev/sdd1", "nfs4")}, {}, {}, {},
       {"/nfs"}},
      {"an image file mounted: no block device", {Mounted("/img", "")}, {}, {}, {}, {}},
      {"no named streams on it", {Mounted("/boot", "/dev/sda1", "vfat", false)}, {}, {}, {}, {"/boot"}},
      {"other file systems with streams stay", {Mounted("/", "/dev/sda1", "ext4")}, {}, {"/"}, {}, {"/"}},
      {"mounted where streams can't be read: not read as an unmounted one",
       {Mounted("/odd", "/dev/sdb1", "fuseblk", false)}, {Ntfs("/dev/sdb1")}, {}, {}, {"/odd"}},
      {"loop device, mounted and not", {Mounted("/mnt/a", "/dev/loop0")}, {Ntfs("/dev/loop0"), Ntfs("/dev/loop1")},
       {"/mnt/a"}, {"/dev/loop1"}, {"/mnt/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WholeComputerPlan plan = PlanWholeComputer(c.mounts, c.volumes);
    // Vector equality also checks order and repeats, so a volume listed twice fails the row.
    EXPECT_EQ(plan.mount_points, c.mount_points);
    EXPECT_EQ(plan.devices, c.devices);
    EXPECT_EQ(plan.separate_roots, c.separate_roots);
  }
}

}  // namespace
}  // namespace tessivar
