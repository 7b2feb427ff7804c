// How a location on a mount is read (device, walk or incomplete), decided from the mount table,
// the loop table and what trying the device found; and where a mount's paths lie in its volume.

#include <gtest/gtest.h>

#include "scan/location.h"
#include "scan/mft_scan.h"
#include "scan/read_plan.h"

namespace tessivar {
namespace {

MountEntry Line(const std::string& mountinfo_line) {
  auto mounts = ParseMountInfo(mountinfo_line + "\n");
  EXPECT_EQ(mounts.size(), 1u) << mountinfo_line;
  return mounts.empty() ? MountEntry{} : mounts[0];
}

const std::string kNtfs3Rw = "40 22 8:17 / /media/u/USB rw,nosuid - ntfs3 /dev/sdb1 rw,uid=1000,iocharset=utf8";
const std::string kNtfs3Ro = "40 22 8:17 / /media/u/USB ro,nosuid - ntfs3 /dev/sdb1 ro,uid=1000";
const std::string kOldNtfs = "41 22 8:18 / /mnt/old ro - ntfs /dev/sdb2 ro,uid=0";
const std::string kFuseblkRo = "42 22 7:3 / /mnt/part ro,relatime - fuseblk /dev/loop3 ro,user_id=0,allow_other";
const std::string kFuseblkRw = "42 22 7:3 / /mnt/part rw,relatime - fuseblk /dev/loop3 rw,user_id=0,allow_other";
const std::string kImageRo = "43 22 0:41 / /mnt/img ro,relatime - fuse /srv/v.img ro,user_id=0";
const std::string kBindRo = "44 22 0:41 /pub /mnt/pub ro,relatime - fuse /srv/v.img ro,user_id=0";
const std::string kSdaRo = "45 22 8:2 / /win ro,relatime - fuseblk /dev/sda2 ro,user_id=0";

LoopFacts Loop(bool readable, uint64_t offset = 0, uint64_t limit = 0, std::string file = "/srv/disk.img") {
  return {"/dev/loop3", std::move(file), offset, limit, readable};
}

using Outcome = VolumeCheck::Outcome;

struct Expected {
  ReadWay way;
  std::string device;   // when one is chosen
  bool device_number;   // proven by the kernel's device number
  bool flush;
  std::string notice;      // a part of it; empty: none at all
  std::string incomplete;  // a part of it; empty: none at all
};

Expected Is(ReadWay way, std::string device = "", bool device_number = false, bool flush = false,
            std::string notice = "", std::string incomplete = "") {
  return {way, std::move(device), device_number, flush, std::move(notice), std::move(incomplete)};
}

struct Case {
  const char* what;
  std::string line;
  SourceKind kind;
  MountWay way;
  std::optional<LoopFacts> loop;
  VolumeCheck check;
  Expected expected;
};

TEST(ReadPlan, DecidesDeviceWalkOrIncomplete) {
  const auto win = SourceKind::kNtfs3gWindows, xattr = SourceKind::kNtfs3gXattr, hidden = SourceKind::kNtfsNoStreams;
  const VolumeCheck untried, proven{Outcome::kProven, {}};
  const VolumeCheck unreadable{Outcome::kUnreadable, "/dev/sdb1 can't be read by this user"};
  const VolumeCheck mismatch{Outcome::kMismatch, "/srv/v.img does not hold the volume mounted at /mnt/img"};
  const std::vector<Case> cases = {
      // Mounts whose driver shows streams: the device for read-only ones, else the walk.
      {"ntfs-3g read-only: try the image", kImageRo, win, MountWay::kAuto, {}, untried, Is(ReadWay::kTryDevice,
       "/srv/v.img")},
      {"ntfs-3g read-only, proven", kImageRo, xattr, MountWay::kAuto, {}, proven, Is(ReadWay::kDevice, "/srv/v.img")},
      {"ntfs-3g, image replaced: walk and say why", kImageRo, win, MountWay::kAuto, {}, mismatch, Is(ReadWay::kWalk,
       "/srv/v.img", false, false, "walking /mnt/img: /srv/v.img does not hold")},
      {"ntfs-3g read-write: walk", "43 22 0:41 / /mnt/img rw - fuse /srv/v.img rw", win, MountWay::kAuto, {}, untried,
       Is(ReadWay::kWalk)},
      {"ntfs-3g read-write, --via-device", "43 22 0:41 / /mnt/img rw - fuse /srv/v.img rw", win, MountWay::kDevice, {},
       untried, Is(ReadWay::kTryDevice, "/srv/v.img", false, true)},
      {"ntfs-3g read-only, --via-mount", kImageRo, win, MountWay::kMount, {}, untried, Is(ReadWay::kWalk)},
      {"block device: its number proves it", kSdaRo, win, MountWay::kAuto, {}, untried, Is(ReadWay::kTryDevice,
       "/dev/sda2", true)},
      {"not NTFS, --via-device: walk and say so", "22 1 8:1 / / rw - ext4 /dev/sda1 rw", SourceKind::kSambaXattr,
       MountWay::kDevice, {}, untried, Is(ReadWay::kWalk, "", false, false, "it is not on an NTFS mount")},
      // Loop devices: the device itself shows the mounted window of its file.
      {"loop, readable: the loop device, whatever its offset", kFuseblkRo, win, MountWay::kAuto,
       Loop(true, 16 << 20, 16 << 20), untried, Is(ReadWay::kTryDevice, "/dev/loop3", true)},
      {"loop, not readable, whole file: the file", kFuseblkRo, win, MountWay::kAuto, Loop(false), untried,
       Is(ReadWay::kTryDevice, "/srv/disk.img")},
      {"loop, not readable, with an offset: walk", kFuseblkRo, win, MountWay::kAuto, Loop(false, 16 << 20), untried,
       Is(ReadWay::kWalk, "/dev/loop3", false, false, "from offset 16777216")},
      {"loop, not readable, with a size limit: walk", kFuseblkRo, xattr, MountWay::kAuto, Loop(false, 0, 4096),
       untried, Is(ReadWay::kWalk, "/dev/loop3", false, false, "4096 bytes")},
      {"loop, not readable, window unknown: walk", kFuseblkRo, win, MountWay::kAuto,
       LoopFacts{"/dev/loop3", "/srv/disk.img", 0, 0, false, false}, untried,
       Is(ReadWay::kWalk, "/dev/loop3", false, false, "which part of its file /srv/disk.img it shows can't be read")},
      {"loop without a file, not readable: walk", kFuseblkRo, win, MountWay::kAuto, Loop(false, 0, 0, ""), untried,
       Is(ReadWay::kWalk, "/dev/loop3", false, false, "/dev/loop3 can't be read")},
      {"loop read-write, hidden streams, offset, not readable: incomplete", kFuseblkRw, hidden, MountWay::kAuto,
       Loop(false, 1 << 20), untried, Is(ReadWay::kIncomplete, "/dev/loop3", false, false, "",
       "/mnt/part is mounted with ntfs-3g (streams_interface=none)")},
      // Drivers that show no streams: the device whatever the mount's state, else incomplete.
      {"ntfs3 read-write: the device, flushed first", kNtfs3Rw, hidden, MountWay::kAuto, {}, untried,
       Is(ReadWay::kTryDevice, "/dev/sdb1", true, true)},
      {"ntfs3 read-write, proven: said", kNtfs3Rw, hidden, MountWay::kAuto, {}, proven, Is(ReadWay::kDevice, "/dev/sdb1",
       true, true, "read the device /dev/sdb1 of the read-write mount /media/u/USB (ntfs3 shows no named streams)")},
      {"ntfs3 read-only, proven: nothing to say", kNtfs3Ro, hidden, MountWay::kAuto, {}, proven, Is(ReadWay::kDevice,
       "/dev/sdb1", true)},
      {"ntfs3, --via-mount: still the device", kNtfs3Ro, hidden, MountWay::kMount, {}, untried, Is(ReadWay::kTryDevice,
       "/dev/sdb1", true)},
      {"ntfs3, device not readable: incomplete, naming mount, driver, device", kNtfs3Rw, hidden, MountWay::kAuto, {},
       unreadable, Is(ReadWay::kIncomplete, "/dev/sdb1", true, false, "",
       "/media/u/USB is mounted with ntfs3, which shows no named streams, and its device /dev/sdb1 can't be read for "
       "them: /dev/sdb1 can't be read by this user")},
      {"old ntfs driver, not NTFS on the device: incomplete", kOldNtfs, hidden, MountWay::kAuto, {},
       {Outcome::kNotOpened, "not an NTFS volume"}, Is(ReadWay::kIncomplete, "/dev/sdb2", true, false, "",
       "/mnt/old is mounted with ntfs, ")},
      {"hidden streams, image replaced: incomplete, never a walk", kImageRo, hidden, MountWay::kAuto, {}, mismatch,
       Is(ReadWay::kIncomplete, "/srv/v.img", false, false, "", "does not hold the volume")},
      {"bind mount of a folder: the same image", kBindRo, win, MountWay::kAuto, {}, untried, Is(ReadWay::kTryDevice,
       "/srv/v.img")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReadPlan plan = PlanRead(Line(c.line), c.kind, c.way, c.loop, c.check);
    const Expected& e = c.expected;
    EXPECT_EQ(plan.way, e.way);
    if (!e.device.empty()) {
      EXPECT_EQ(plan.device, e.device);
    }
    EXPECT_EQ(plan.device_number, e.device_number);
    EXPECT_EQ(plan.flush, e.flush);
    auto holds = [](const std::string& text, const std::string& part) {
      return part.empty() ? text.empty() : text.find(part) != std::string::npos;
    };
    EXPECT_TRUE(holds(plan.notice, e.notice)) << plan.notice;
    EXPECT_TRUE(holds(plan.incomplete, e.incomplete)) << plan.incomplete;
  }
}

TEST(ReadPlan, MountRootsAndMountsBelow) {
  auto mounts = ParseMountInfo(
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "44 22 0:41 /pub /mnt/pub ro - fuse /srv/v.img ro\n"
      "45 22 0:42 /a\\040b /mnt/ab ro - fuse /srv/w.img ro\n"
      "46 22 0:43 / /mnt/outer ro - fuse /srv/o.img ro\n"
      "47 46 0:44 / /mnt/outer/sub ro - fuse /srv/i.img ro\n"
      "48 47 0:45 / /mnt/outer/sub/deep ro - fuse /srv/d.img ro\n"
      "49 46 0:46 / /mnt/outer/gone ro - fuse /srv/g.img ro\n"
      "50 46 0:47 / /mnt/outer/gone ro - fuse /srv/h.img ro\n"
      "51 22 0:48 / /mnt/outerside ro - fuse /srv/s.img ro\n");
  ASSERT_EQ(mounts.size(), 9u);
  EXPECT_EQ(mounts[1].root, "/pub");
  EXPECT_EQ(mounts[1].device_number, "0:41");
  EXPECT_EQ(mounts[2].root, "/a b");
  EXPECT_EQ(InsideVolume(mounts[1], "/mnt/pub"), "/pub");
  EXPECT_EQ(InsideVolume(mounts[1], "/mnt/pub/x/y"), "/pub/x/y");
  EXPECT_EQ(InsideVolume(mounts[3], "/mnt/outer"), "/");
  EXPECT_EQ(InsideVolume(mounts[3], "/mnt/outer/sub"), "/sub");
  EXPECT_EQ(InsideVolume(mounts[0], "/etc"), "/etc");

  SourceRegistry registry(mounts);
  // Every mount below, once (the later of two at one point), and never a neighbour's.
  EXPECT_EQ(MountsBelow("/mnt/outer", registry),
            (std::vector<std::string>{"/mnt/outer/sub", "/mnt/outer/sub/deep", "/mnt/outer/gone"}));
  EXPECT_EQ(MountsBelow("/mnt/outer/sub/deep", registry), std::vector<std::string>{});
  EXPECT_EQ(MountsBelow("/", registry).size(), 8u - 1u);

  // Rows of a bind mount's device read come out under the mount's paths.
  MountView bind;
  bind.mount_point = "/mnt/pub";
  bind.root = "/pub";
  EXPECT_EQ(bind.PathOf("/pub"), "/mnt/pub/");
  EXPECT_EQ(bind.PathOf("/pub/a.txt"), "/mnt/pub/a.txt");
  MountView whole;
  whole.mount_point = "/mnt/outer";
  EXPECT_EQ(whole.PathOf("/"), "/mnt/outer/");
  EXPECT_EQ(whole.PathOf("/a.txt"), "/mnt/outer/a.txt");
}

TEST(ReadPlan, DriversThatShowNoStreamsAreNeverWalked) {
  auto mounts = ParseMountInfo(kNtfs3Rw + "\n" + kOldNtfs + "\n");
  SourceRegistry registry(mounts);
  for (const auto& m : mounts) {
    SCOPED_TRACE(m.fs_type);
    EXPECT_EQ(registry.KindOf(m), SourceKind::kNtfsNoStreams);
    // Their user attributes are extended attributes: no source may list them as streams.
    EXPECT_EQ(registry.SourceFor(m.mount_point + "/a.txt"), nullptr);
    EXPECT_EQ(DriverName(m, SourceKind::kNtfsNoStreams), m.fs_type);
  }
}

}  // namespace
}  // namespace tessivar
