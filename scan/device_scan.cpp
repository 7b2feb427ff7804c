#include "scan/device_scan.h"

#include <cerrno>

#include "platform/system.h"

namespace tessivar {

namespace {

// Reads the volume through the image source by paths under `mount_point`. Behind a mount only
// listing and reading: a delete never reaches a device that is mounted.
class MountPathReader final : public StreamSource {
 public:
  MountPathReader(std::shared_ptr<NtfsImageSource> image, std::string mount_point, bool mounted)
      : image_(std::move(image)), mount_point_(std::move(mount_point)), mounted_(mounted) {}
  SourceKind Kind() const override { return SourceKind::kNtfsImage; }
  std::unique_ptr<BackupReader> OpenRecords(const std::string& path, bool is_folder) override {
    return image_->OpenRecords(Inside(path), is_folder);
  }
  std::unique_ptr<StreamReader> OpenStream(const std::string& base, const std::string& name,
                                           OpError* error) override {
    return image_->OpenStream(Inside(base), name, error);
  }
  std::optional<int64_t> StreamSize(const std::string& base, const std::string& name, OpError* error) override {
    return image_->StreamSize(Inside(base), name, error);
  }
  bool DeleteStream(const std::string& base, const std::string& name, OpError* error) override {
    if (!mounted_) return image_->DeleteStream(Inside(base), name, error);
    if (error) *error = {EROFS, ErrorText(EROFS)};
    return false;
  }
  std::optional<int64_t> CreationTime(const std::string& path) override { return image_->CreationTime(Inside(path)); }
  FileTimes Times(const std::string& path) override { return image_->Times(Inside(path)); }

 private:
  // "MOUNT/a/b" -> "/a/b"; "MOUNT" and "MOUNT/" -> "/".
  std::string Inside(const std::string& path) const {
    if (mount_point_ == "/") return path;
    std::string rest = path.compare(0, mount_point_.size(), mount_point_) == 0 ? path.substr(mount_point_.size()) : path;
    return rest.empty() ? "/" : rest;
  }

  std::shared_ptr<NtfsImageSource> image_;
  std::string mount_point_;
  bool mounted_;
};

}  // namespace

DevicePlan PlanDeviceScan(const std::string& location, MountWay way, SourceRegistry& sources) {
  DevicePlan plan;
  if (way == MountWay::kMount) return plan;
  std::string real = RealPath(location);
  if (real.empty()) real = location;
  const MountEntry* mount = sources.MountOf(real);
  SourceKind kind = mount ? sources.KindOf(*mount) : SourceKind::kNone;
  bool ntfs = kind == SourceKind::kNtfs3gWindows || kind == SourceKind::kNtfs3gXattr;
  if (!ntfs) {
    if (way == MountWay::kDevice) plan.notice = "walking " + location + ": it is not on an NTFS mount";
    return plan;
  }
  if (way == MountWay::kAuto && !mount->read_only) return plan;

  std::string device = VolumeBehind(*mount);
  std::string why;
  if (!IsReadable(device)) {
    why = device + " can't be read by this user; root or a member of the disk group can read it directly, "
          "which is much faster";
  } else {
    auto image = OpenNtfsImage(device, &why);
    if (image) plan.image = std::move(image);
  }
  if (!plan.image) {
    plan.notice = "walking " + mount->mount_point + ": " + why;
    return plan;
  }
  plan.view.mount_point = mount->mount_point;
  plan.reader = std::make_shared<MountPathReader>(plan.image, mount->mount_point, true);
  plan.view.reader = plan.reader.get();
  plan.view.owner = sources.SourceFor(real);
  plan.inside = real == mount->mount_point ? "/" : mount->mount_point == "/" ? real : real.substr(mount->mount_point.size());
  return plan;
}

DevicePlan PlanUnmountedVolume(const std::string& device, std::string* error) {
  DevicePlan plan;
  plan.image = OpenNtfsImage(device, error);
  if (!plan.image) return plan;
  plan.reader = std::make_shared<MountPathReader>(plan.image, device, false);
  plan.view.mount_point = device;
  plan.view.reader = plan.reader.get();
  plan.view.owner = plan.reader.get();
  plan.inside.assign(1, '/');  // a literal here sets off GCC 12's false -Wrestrict alarm
  return plan;
}

}  // namespace tessivar
