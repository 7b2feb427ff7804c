#include "platform/mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/linux/xattr_sources.h"
#include "platform/system.h"

namespace tessivar {

namespace {

std::string Unescape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
        s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool HasXattr(const std::string& path, const char* name) {
  return lgetxattr(path.c_str(), name, nullptr, 0) >= 0;
}

// ntfs-3g without a stream interface refuses every user attribute outright; with the xattr
// interface an absent one is only "no data".
bool RefusesUserXattrs(const std::string& path) {
  return lgetxattr(path.c_str(), "user.tessivar.probe", nullptr, 0) < 0 && errno == EOPNOTSUPP;
}

std::string NumberText(dev_t number) { return std::to_string(major(number)) + ":" + std::to_string(minor(number)); }

std::optional<uint64_t> ReadSysfsNumber(const std::string& path) {
  std::ifstream in(path);
  uint64_t value = 0;
  in >> value;
  return in ? std::optional<uint64_t>(value) : std::nullopt;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
  std::vector<MountEntry> mounts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string word;
    while (fields >> word) f.push_back(word);
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    size_t dash = 0;
    for (size_t i = 6; i < f.size(); ++i) {
      if (f[i] == "-") {
        dash = i;
        break;
      }
    }
    if (dash == 0 || dash + 2 >= f.size()) continue;
    bool read_only = false;
    std::istringstream options(f[5]);
    for (std::string option; std::getline(options, option, ',');) read_only = read_only || option == "ro";
    mounts.push_back({Unescape(f[4]), f[dash + 1], Unescape(f[dash + 2]), read_only, Unescape(f[3]), f[2]});
  }
  return mounts;
}

std::vector<MountEntry> ReadMountTable() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return ParseMountInfo(text.str());
}

std::optional<LoopFacts> ReadLoopFacts(const std::string& source) {
  if (source.rfind("/dev/loop", 0) != 0 || source.find('/', 5) != std::string::npos) return std::nullopt;
  std::string sys = "/sys/block/" + source.substr(5) + "/loop/";
  std::ifstream in(sys + "backing_file");
  if (!in) return std::nullopt;  // a partition of a loop device, or no loop device at all
  LoopFacts loop;
  loop.device = source;
  std::getline(in, loop.backing_file);
  // The file was removed after it was attached: its old name may now name another file.
  if (loop.backing_file.ends_with(" (deleted)")) loop.backing_file.clear();
  auto offset = ReadSysfsNumber(sys + "offset"), size_limit = ReadSysfsNumber(sys + "sizelimit");
  loop.window_known = offset && size_limit;
  loop.offset = offset.value_or(0);
  loop.size_limit = size_limit.value_or(0);
  loop.device_readable = IsReadable(source);
  return loop;
}

namespace {

std::vector<std::string> CommandLine(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

std::string LinkTarget(const std::string& path) {
  char target[4096];
  ssize_t size = readlink(path.c_str(), target, sizeof target);
  return size > 0 ? std::string(target, static_cast<size_t>(size)) : std::string();
}

}  // namespace

std::string HeldImagePath(const MountEntry& mount) {
  std::string held;
  std::string error;
  ListDirectory("/proc", [&](const std::string& pid, EntryKind) {
    if (pid.find_first_not_of("0123456789") != std::string::npos) return true;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name.rfind("ntfs-3g", 0) != 0) return true;
    bool serves = false;
    for (const auto& arg : CommandLine(pid)) serves = serves || (!arg.empty() && arg[0] == '/' && RealPath(arg) == mount.mount_point);
    if (!serves) return true;
    // Its image: the regular file it holds under the mounted name, renamed or deleted since or not.
    std::string fds = "/proc/" + pid + "/fd";
    ListDirectory(fds, [&](const std::string& fd, EntryKind) {
      std::string target = LinkTarget(fds + "/" + fd);
      struct stat st {};
      if ((target == mount.source || target == mount.source + " (deleted)") && stat((fds + "/" + fd).c_str(), &st) == 0 &&
          S_ISREG(st.st_mode))
        held = fds + "/" + fd;
      return held.empty();
    });
    return held.empty();
  }, &error);
  return held;
}

std::optional<NodeFacts> NodeAt(const std::string& path, bool follow) {
  struct stat st {};
  if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return std::nullopt;
  NodeFacts facts;
  facts.inode = st.st_ino;
  facts.device_number = NumberText(st.st_dev);
  if (S_ISBLK(st.st_mode)) facts.rdev = NumberText(st.st_rdev);
  facts.folder = S_ISDIR(st.st_mode);
  facts.regular = S_ISREG(st.st_mode);
  facts.size = st.st_size;
  return facts;
}

bool FlushFileSystem(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = fd >= 0 && syncfs(fd) == 0;
  if (!ok && error) *error = ErrorText(errno);
  if (fd >= 0) close(fd);
  return ok;
}

std::string DriverName(const MountEntry& mount, SourceKind kind) {
  if (mount.fs_type == "ntfs3" || mount.fs_type == "ntfs") return mount.fs_type;
  switch (kind) {
    case SourceKind::kNtfs3gWindows: return "ntfs-3g (streams_interface=windows)";
    case SourceKind::kNtfs3gXattr: return "ntfs-3g (streams_interface=xattr)";
    case SourceKind::kNtfsNoStreams: return "ntfs-3g (streams_interface=none)";
    default: return mount.fs_type;
  }
}

bool IsPseudoOrNetworkFs(const std::string& t) {
  static const std::unordered_set<std::string> kNever = {
      "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "debugfs",
      "tracefs", "configfs", "fusectl", "pstore", "bpf", "mqueue", "hugetlbfs", "autofs",
      "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs", "ramfs", "squashfs", "iso9660", "overlay",
      "nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "afs", "ceph", "glusterfs", "sshfs",
      "fuse.sshfs", "davfs", "fuse.gvfsd-fuse", "fuse.portal"};
  return kNever.count(t) > 0;
}

SourceKind ProbeSourceKind(const MountEntry& m) {
  const std::string& t = m.fs_type;
  if (IsPseudoOrNetworkFs(t)) return SourceKind::kNone;
  if (t == "fuse" || t == "fuseblk" || t == "fuse.ntfs-3g" || t == "fuseblk.ntfs-3g") {
    // ntfs-3g answers for its own system.ntfs_* attributes; other FUSE file systems don't.
    if (HasXattr(m.mount_point, "ntfs.streams.list")) return SourceKind::kNtfs3gWindows;
    if (HasXattr(m.mount_point, "system.ntfs_attrib"))
      return RefusesUserXattrs(m.mount_point) ? SourceKind::kNtfsNoStreams : SourceKind::kNtfs3gXattr;
    return SourceKind::kNone;
  }
  // Their user attributes are NTFS extended attributes, never streams.
  if (t == "ntfs3" || t == "ntfs") return SourceKind::kNtfsNoStreams;
  static const std::unordered_set<std::string> kUserXattrFs = {
      "ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "jfs", "reiserfs", "zfs", "bcachefs", "tmpfs"};
  if (kUserXattrFs.count(t)) return SourceKind::kSambaXattr;
  return SourceKind::kNone;
}

std::unique_ptr<StreamSource> MakeStreamSource(SourceKind kind) {
  switch (kind) {
    case SourceKind::kNtfs3gWindows: return std::make_unique<NtfsWindowsSource>();
    case SourceKind::kNtfs3gXattr: return std::make_unique<NtfsXattrSource>();
    case SourceKind::kSambaXattr: return std::make_unique<SambaXattrSource>();
    default: return nullptr;
  }
}

SourceRegistry::SourceRegistry() : SourceRegistry(ReadMountTable()) {}

SourceRegistry::SourceRegistry(std::vector<MountEntry> mounts) : mounts_(std::move(mounts)) {
  for (const auto& m : mounts_) mount_points_.insert(m.mount_point);
}

const MountEntry* SourceRegistry::MountOf(const std::string& path) const {
  const MountEntry* best = nullptr;
  // Later lines of the table stack over earlier ones at the same point: the last match wins.
  for (const auto& m : mounts_) {
    const std::string& mp = m.mount_point;
    bool under = mp == "/" || path == mp ||
                 (path.size() > mp.size() && path.compare(0, mp.size(), mp) == 0 && path[mp.size()] == '/');
    if (under && (!best || mp.size() >= best->mount_point.size())) best = &m;
  }
  return best;
}

SourceKind SourceRegistry::KindOf(const MountEntry& mount) {
  std::lock_guard lock(mutex_);
  auto it = kinds_.find(mount.mount_point);
  if (it != kinds_.end()) return it->second;
  SourceKind kind = ProbeSourceKind(mount);
  kinds_[mount.mount_point] = kind;
  return kind;
}

StreamSource* SourceRegistry::SourceFor(const std::string& path) {
  const MountEntry* mount = MountOf(path);
  if (!mount) return nullptr;
  SourceKind kind = KindOf(*mount);
  if (kind == SourceKind::kNone) return nullptr;
  std::lock_guard lock(mutex_);
  auto& slot = sources_[static_cast<int>(kind)];
  if (!slot) slot = MakeStreamSource(kind);
  return slot.get();
}

const char* SourceKindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::kNtfs3gWindows: return "ntfs-3g (windows stream interface)";
    case SourceKind::kNtfs3gXattr: return "ntfs-3g (xattr stream interface)";
    case SourceKind::kSambaXattr: return "user xattrs (Samba convention)";
    case SourceKind::kBackupRecords: return "backup records";
    case SourceKind::kNtfsImage: return "NTFS image";
    case SourceKind::kNtfsNoStreams: return "NTFS mount without streams";
    case SourceKind::kNone: break;
  }
  return "none";
}

}  // namespace tessivar
