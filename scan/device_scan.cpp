#include "scan/device_scan.h"

#include <cerrno>

#include "platform/system.h"
#include "ntfs/mft_record.h"

namespace tessivar {

namespace {

// Entries compared on each side when proving that a device holds the mounted volume.
constexpr int kIdentitySample = 16;

// Reads the volume through the image source by paths under `mount_point`, which shows the volume's
// folder `root`. Behind a mount only listing and reading: a delete never reaches a mounted device.
class MountPathReader final : public StreamSource {
 public:
  MountPathReader(std::shared_ptr<NtfsImageSource> image, std::string mount_point, std::string root, bool mounted,
                  std::string delete_refusal)
      : image_(std::move(image)),
        mount_point_(std::move(mount_point)),
        root_(std::move(root)),
        mounted_(mounted),
        delete_refusal_(std::move(delete_refusal)) {}
  SourceKind Kind() const override { return SourceKind::kNtfsImage; }
  std::unique_ptr<BackupReader> OpenRecords(const std::string& path, bool is_folder) override {
    return image_->OpenRecords(Inside(path), is_folder);
  }
  // The rows carry stream names as the mount shows them; the image takes its own escaped form
  // (the same for a name no mount can show, which is tried as it is when the first finds nothing).
  std::unique_ptr<StreamReader> OpenStream(const std::string& base, const std::string& name,
                                           OpError* error) override {
    OpError first;
    auto stream = image_->OpenStream(Inside(base), ImagePathOfMountPath(name), &first);
    if (!stream && first.code == ENOENT && name.find('\\') != std::string::npos)
      return image_->OpenStream(Inside(base), name, error);
    if (!stream && error) *error = first;
    return stream;
  }
  std::optional<int64_t> StreamSize(const std::string& base, const std::string& name, OpError* error) override {
    OpError first;
    auto size = image_->StreamSize(Inside(base), ImagePathOfMountPath(name), &first);
    if (!size && first.code == ENOENT && name.find('\\') != std::string::npos)
      return image_->StreamSize(Inside(base), name, error);
    if (!size && error) *error = first;
    return size;
  }
  bool DeleteStream(const std::string& base, const std::string& name, OpError* error) override {
    if (!mounted_) return image_->DeleteStream(Inside(base), ImagePathOfMountPath(name), error);
    if (error) *error = {EROFS, delete_refusal_.empty() ? ErrorText(EROFS) : delete_refusal_};
    return false;
  }
  std::optional<int64_t> CreationTime(const std::string& path) override { return image_->CreationTime(Inside(path)); }
  FileTimes Times(const std::string& path) override { return image_->Times(Inside(path)); }

 private:
  std::string Inside(const std::string& path) const { return InsideVolume(mount_point_, root_, path); }

  std::shared_ptr<NtfsImageSource> image_;
  std::string mount_point_;
  std::string root_;
  bool mounted_;
  std::string delete_refusal_;
};

// The mount's own source, standing for the rows of one device read: every action goes to the
// mount, and the rows can be told from those of other volumes on the same kind of mount.
class MountSourceOwner final : public StreamSource {
 public:
  explicit MountSourceOwner(std::shared_ptr<StreamSource> mount) : mount_(std::move(mount)) {}
  SourceKind Kind() const override { return mount_->Kind(); }
  std::unique_ptr<BackupReader> OpenRecords(const std::string& path, bool is_folder) override {
    return mount_->OpenRecords(path, is_folder);
  }
  std::unique_ptr<StreamReader> OpenStream(const std::string& base, const std::string& name,
                                           OpError* error) override {
    return mount_->OpenStream(base, name, error);
  }
  std::optional<int64_t> StreamSize(const std::string& base, const std::string& name, OpError* error) override {
    return mount_->StreamSize(base, name, error);
  }
  bool DeleteStream(const std::string& base, const std::string& name, OpError* error) override {
    return mount_->DeleteStream(base, name, error);
  }
  std::optional<int64_t> CreationTime(const std::string& path) override { return mount_->CreationTime(path); }
  FileTimes Times(const std::string& path) override { return mount_->Times(path); }

 private:
  std::shared_ptr<StreamSource> mount_;
};

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string DeleteRefusal(const ResolvedLocation& where, const std::string& device) {
  const MountEntry& mount = *where.mount;
  return mount.mount_point + " is mounted with " + DriverName(mount, where.kind) +
         ", which shows no named streams, so Tessivar won't delete one through it: unmount it and use "
         "`tessivar-cli delete --image " + device + " /inner/path:name`, or mount it with ntfs-3g "
         "(-o streams_interface=windows) and delete through that mount";
}

// The folder `real` (the mount's path of the volume's `inside`) and a sample of its entries carry
// the same record numbers, and its files the same sizes, through the mount and on the device.
// Entries other mounts cover are another volume's and are left out. Empty when they do.
std::string SameFolder(const std::string& real, const std::string& inside, NtfsImageSource& image) {
  auto here = NodeAt(real);
  if (!here) return real + " can't be looked at";
  std::string why;
  auto folder = image.ResolvePath(ImagePathOfMountPath(inside), &why);
  if (!folder) return inside + ": " + why;
  if (MftRecordNumber(folder->reference) != here->inode)
    return real + " is record " + std::to_string(here->inode) + " of the mounted volume, " + inside + " record " +
           std::to_string(MftRecordNumber(folder->reference)) + " on the device";
  std::string differs;
  auto same = [&](const std::string& name, const uint64_t* device_record) {
    auto node = NodeAt(Join(real, name));
    if (node && node->device_number != here->device_number) return true;
    std::string path = Join(inside, name);
    uint64_t record = 0;
    if (device_record) {
      record = *device_record;
    } else {
      auto facts = image.ResolvePath(ImagePathOfMountPath(path), nullptr);
      if (!facts) return node.has_value() ? (differs = name, false) : true;  // gone in between
      record = MftRecordNumber(facts->reference);
    }
    bool same_file = node && node->inode == record;
    if (same_file && node->regular) same_file = image.StreamSize(ImagePathOfMountPath(path), "", nullptr) == node->size;
    if (!same_file) differs = name;
    return same_file;
  };
  int seen = 0;
  ListDirectory(real, [&](const std::string& name, EntryKind) { return ++seen <= kIdentitySample && same(name, nullptr); });
  if (!differs.empty()) return Join(real, differs) + " is not the same file there";
  auto index = image.ReadFolderIndex(folder->reference, &why);
  if (!index) return why;
  seen = 0;
  for (const auto& entry : *index) {
    uint64_t record = MftRecordNumber(entry.reference);
    std::string name = ImageStreamNameText(entry.name);
    // The volume's own files are not shown through a mount; names no path can carry aren't asked.
    if (record < kMftFirstOrdinaryRecord || name.find_first_of("\\/") != std::string::npos) continue;
    if (++seen > kIdentitySample || !same(name, &record)) break;
  }
  if (!differs.empty()) return Join(inside, differs) + " on the device is not there";
  return {};
}

}  // namespace

std::string ProveSameVolume(const ResolvedLocation& where, const ReadPlan& read, NtfsImageSource& image) {
  const MountEntry& mount = *where.mount;
  auto here = NodeAt(where.real);
  if (!here) return where.real + " can't be looked at";
  if (!mount.device_number.empty() && here->device_number != mount.device_number)
    return where.real + " is not on the mount " + mount.mount_point + " the mount table names";
  const std::string not_it = read.device + " does not hold the volume mounted at " + mount.mount_point;
  if (read.device_number) {
    std::string node_path = RealPath(read.device);
    auto node = node_path.empty() ? std::nullopt : NodeAt(node_path);
    if (!node || node->rdev != mount.device_number)
      return not_it + " (it is not the device " + mount.device_number + " the kernel mounted)";
  }
  if (!read.device_number) {
    // An image file: the one its ntfs-3g daemon holds open must be the one named.
    std::string held = HeldImagePath(mount);
    auto held_file = NodeAt(held, true), named_file = NodeAt(read.device, true);
    bool same = held_file && named_file && held_file->inode == named_file->inode &&
                held_file->device_number == named_file->device_number;
    if (!held.empty() && !same) return not_it + " (another file has taken its name since it was mounted)";
  }
  std::string wrong = SameFolder(where.real, where.inside, image);
  // The mount's own folder too: a location deep down may look alike on two volumes.
  if (wrong.empty() && where.real != mount.mount_point) wrong = SameFolder(mount.mount_point, InsideVolume(mount, mount.mount_point), image);
  return wrong.empty() ? wrong : not_it + " (" + wrong + ")";
}

DevicePlan PlanDeviceScan(const ResolvedLocation& where, MountWay way, SourceRegistry& sources,
                          const std::vector<std::string>& mounts_below) {
  DevicePlan plan;
  plan.where = where;
  if (!where.mount) return plan;
  const MountEntry& mount = *where.mount;
  bool hidden = where.kind == SourceKind::kNtfsNoStreams;
  plan.read = PlanRead(mount, where.kind, way, where.loop, {});
  std::string flush_error;
  if (plan.read.way == ReadWay::kTryDevice) {
    if (plan.read.flush && !FlushFileSystem(where.real, &flush_error)) flush_error = "; flushing it failed: " + flush_error;
    VolumeCheck check;
    const std::string& device = plan.read.device;
    if (!IsReadable(device)) {
      check = {VolumeCheck::Outcome::kUnreadable,
               device + " can't be read by this user; root or a member of the disk group can read it directly" +
                   (hidden ? "" : ", which is much faster")};
    } else {
      std::string why;
      // A device the library refuses is not salvaged here: its mount is walked instead.
      std::shared_ptr<NtfsImageSource> image = OpenNtfsImage(device, &why, false);
      if (!image) {
        check = {VolumeCheck::Outcome::kNotOpened, why};
      } else {
        std::string wrong = ProveSameVolume(where, plan.read, *image);
        check = wrong.empty() ? VolumeCheck{VolumeCheck::Outcome::kProven, {}}
                              : VolumeCheck{VolumeCheck::Outcome::kMismatch, wrong};
        if (wrong.empty()) plan.image = std::move(image);
      }
    }
    plan.read = PlanRead(mount, where.kind, way, where.loop, check);
  }
  plan.notice = plan.read.notice;
  plan.incomplete = plan.read.incomplete;
  if (plan.read.way != ReadWay::kDevice) {
    plan.image.reset();
    return plan;
  }
  // A failed flush is said even where reading the device needed no word of its own.
  if (!flush_error.empty())
    plan.notice += plan.notice.empty() ? "reading the device behind " + mount.mount_point + flush_error : flush_error;
  plan.where.device = plan.read.device;
  auto reader = std::make_shared<MountPathReader>(plan.image, mount.mount_point, mount.root, true,
                                                  hidden ? DeleteRefusal(where, plan.read.device) : std::string());
  plan.reader = reader;
  if (hidden) {
    plan.owner = reader;  // the driver shows nothing: the rows are read through the device
  } else {
    StreamSource* own = sources.SourceFor(where.real);
    plan.owner = std::make_shared<MountSourceOwner>(own ? own->shared_from_this() : reader);
  }
  plan.view.mount_point = mount.mount_point;
  plan.view.root = mount.root.empty() ? "/" : mount.root;
  plan.view.reader = plan.reader.get();
  plan.view.owner = plan.owner.get();
  for (const auto& below : mounts_below) plan.view.excluded.push_back(InsideVolume(mount, below));
  plan.inside = where.inside;
  return plan;
}

DevicePlan PlanUnmountedVolume(const std::string& device, std::string* error) {
  DevicePlan plan;
  plan.image = OpenNtfsImage(device, error);
  if (!plan.image) return plan;
  plan.reader = std::make_shared<MountPathReader>(plan.image, device, "/", false, std::string());
  plan.owner = plan.reader;
  plan.view.mount_point = device;
  plan.view.reader = plan.reader.get();
  plan.view.owner = plan.reader.get();
  plan.inside.assign(1, '/');  // a literal here sets off GCC 12's false -Wrestrict alarm
  return plan;
}

}  // namespace tessivar
