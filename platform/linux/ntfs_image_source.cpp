// NTFS volumes read directly through libntfs-3g. The library is not thread-safe: every call into
// it for one source runs under that source's lock. Its log output never reaches the terminal; the
// last error it logged on this thread is kept to explain a failure in our own words.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/linux/ntfs3g.h"
#include "platform/mounts.h"
#include "platform/ntfs_image.h"
#include "scan/mft_record.h"

namespace tessivar {

namespace {

thread_local std::string t_library_error;

int CaptureLibraryLog(const char*, const char*, int, u32 level, void*, const char* format, va_list args) {
  if (!(level & (NTFS_LOG_LEVEL_ERROR | NTFS_LOG_LEVEL_PERROR | NTFS_LOG_LEVEL_CRITICAL))) return 0;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  t_library_error = std::move(message);
  return 0;
}

void SilenceLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    ntfs_log_set_handler(CaptureLibraryLog);
    ntfs_log_clear_levels(NTFS_LOG_LEVEL_DEBUG | NTFS_LOG_LEVEL_TRACE | NTFS_LOG_LEVEL_ENTER |
                          NTFS_LOG_LEVEL_LEAVE | NTFS_LOG_LEVEL_VERBOSE | NTFS_LOG_LEVEL_QUIET |
                          NTFS_LOG_LEVEL_INFO | NTFS_LOG_LEVEL_PROGRESS);
  });
}

// "what failed: the OS error (what the library said)".
std::string Explain(const std::string& what, int code) {
  std::string text = what + ": " + std::strerror(code ? code : EIO);
  if (!t_library_error.empty()) text += " (" + t_library_error + ")";
  return text;
}

void SetError(OpError* error, int code, const std::string& message) {
  if (error) *error = {code ? code : EIO, message};
}

// Mounting touches process-wide state (the mount table, device probing): one at a time.
std::mutex& MountMutex() {
  static std::mutex m;
  return m;
}

int64_t NtfsTimeToUnix(uint64_t t) { return static_cast<int64_t>(t / 10000000ULL) - 11644473600LL; }

std::u16string ToUtf16(const std::string& utf8) {
  std::string bytes = Utf8ToUtf16Le(utf8);
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  return units;
}

std::vector<ntfschar> ToNtfsName(const std::string& utf8) {
  std::u16string units = ToUtf16(utf8);
  std::vector<ntfschar> name(units.size());
  for (size_t i = 0; i < units.size(); ++i) name[i] = cpu_to_le16(units[i]);
  return name;
}

std::string FromNtfsName(const ntfschar* name, size_t units) {
  std::u16string text(units, u'\0');
  for (size_t i = 0; i < units; ++i) text[i] = le16_to_cpu(name[i]);
  return Utf16LeToUtf8(text.data(), text.size());
}

uint64_t DeviceSize(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  uint64_t size = 0;
  if (fstat(fd, &st) == 0) {
    if (S_ISBLK(st.st_mode)) {
      if (ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
    } else {
      size = static_cast<uint64_t>(st.st_size);
    }
  }
  close(fd);
  return size;
}

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string out = real ? real : path;
  std::free(real);
  return out;
}

// True when the kernel has the image mounted, directly or through a loop device.
bool MountedElsewhere(const std::string& image) {
  std::string target = RealPath(image);
  for (const auto& m : ReadMountTable()) {
    if (m.source.empty() || m.source[0] != '/') continue;
    if (RealPath(m.source) == target) return true;
    if (m.source.compare(0, 9, "/dev/loop") == 0) {
      std::string backing;
      if (FILE* f = std::fopen(("/sys/block/" + m.source.substr(5) + "/loop/backing_file").c_str(), "r")) {
        char line[PATH_MAX];
        if (std::fgets(line, sizeof line, f)) backing = line;
        std::fclose(f);
      }
      while (!backing.empty() && backing.back() == '\n') backing.pop_back();
      if (!backing.empty() && RealPath(backing) == target) return true;
    }
  }
  return false;
}

// One mounted libntfs-3g volume. Readers keep it alive; it is unmounted when the last one goes.
struct Volume {
  ntfs_volume* vol = nullptr;
  std::shared_ptr<std::mutex> lock;
  Volume(ntfs_volume* v, std::shared_ptr<std::mutex> l) : vol(v), lock(std::move(l)) {}
  ~Volume() {
    std::lock_guard guard(*lock);
    std::lock_guard mount_guard(MountMutex());
    ntfs_umount(vol, FALSE);
  }
};

class ImageStreamReader final : public StreamReader {
 public:
  ImageStreamReader(std::shared_ptr<Volume> volume, ntfs_inode* ni, ntfs_attr* na)
      : volume_(std::move(volume)), ni_(ni), na_(na) {}
  ~ImageStreamReader() override {
    {
      std::lock_guard guard(*volume_->lock);
      ntfs_attr_close(na_);
      ntfs_inode_close(ni_);
    }
    volume_.reset();  // outside the lock: the last reference unmounts, which takes it
  }
  ssize_t Read(void* buffer, size_t count) override {
    std::lock_guard guard(*volume_->lock);
    if (pos_ >= na_->data_size || count == 0) return 0;
    s64 want = static_cast<s64>(std::min<uint64_t>(count, uint64_t(na_->data_size - pos_)));
    s64 got = ntfs_attr_pread(na_, pos_, want, buffer);
    if (got < 0) return -1;
    pos_ += got;
    return static_cast<ssize_t>(got);
  }

 private:
  std::shared_ptr<Volume> volume_;
  ntfs_inode* ni_;
  ntfs_attr* na_;
  s64 pos_ = 0;
};

class LibNtfsImageSource final : public NtfsImageSource {
 public:
  explicit LibNtfsImageSource(std::string path)
      : path_(std::move(path)), lock_(std::make_shared<std::mutex>()) {}

  // Mounts at once so that a bad image is reported when it is opened. The size is taken first:
  // closing any descriptor of the image would drop the library's lock on it.
  bool Open(std::string* error) {
    std::lock_guard guard(*lock_);
    device_size_ = DeviceSize(path_);
    std::string why;
    if (!VolumeLocked(&why)) {
      if (error) *error = why;
      return false;
    }
    return true;
  }

  const std::string& ImagePath() const override { return path_; }

  uint32_t MftRecordSize() override {
    std::lock_guard guard(*lock_);
    ntfs_volume* vol = VolumeLocked(nullptr);
    return vol ? vol->mft_record_size : 0;
  }

  uint64_t MftRecordCount() override {
    std::lock_guard guard(*lock_);
    ntfs_volume* vol = VolumeLocked(nullptr);
    if (!vol || !vol->mft_na || vol->mft_record_size == 0) return 0;
    s64 bytes = std::min(vol->mft_na->initialized_size, vol->mft_na->data_size);
    if (bytes <= 0) return 0;
    // A damaged or hostile $MFT may claim more than the device holds.
    uint64_t room = device_size_;
    if (vol->nr_clusters > 0 && uint64_t(vol->nr_clusters) < UINT64_MAX / vol->cluster_size)
      room = std::min<uint64_t>(room, uint64_t(vol->nr_clusters) * vol->cluster_size);
    return std::min<uint64_t>(uint64_t(bytes), room) / vol->mft_record_size;
  }

  uint64_t VolumeBytes() override {
    std::lock_guard guard(*lock_);
    ntfs_volume* vol = VolumeLocked(nullptr);
    if (!vol || vol->nr_clusters <= 0 || uint64_t(vol->nr_clusters) > UINT64_MAX / vol->cluster_size) return 0;
    return uint64_t(vol->nr_clusters) * vol->cluster_size;
  }

  uint64_t DeviceBytes() override { return device_size_; }

  uint64_t ReadMftRecords(uint64_t first, uint64_t count, unsigned char* out, std::string* error) override {
    std::lock_guard guard(*lock_);
    return ReadRecordsLocked(first, count, out, error);
  }

  std::vector<char16_t> UpcaseTable() override {
    std::lock_guard guard(*lock_);
    std::vector<char16_t> table;
    ntfs_volume* vol = VolumeLocked(nullptr);
    if (!vol || !vol->upcase) return table;
    table.resize(vol->upcase_len);
    for (u32 i = 0; i < vol->upcase_len; ++i) table[i] = le16_to_cpu(vol->upcase[i]);
    return table;
  }

  std::optional<ImageRecordFacts> ResolvePath(const std::string& path, std::string* error) override {
    std::lock_guard guard(*lock_);
    std::string why;
    ntfs_inode* ni = OpenInodeLocked(path, &why);
    if (!ni) {
      if (error) *error = why;
      return std::nullopt;
    }
    ImageRecordFacts facts = FactsOf(ni);
    ntfs_inode_close(ni);
    return facts;
  }

  void RememberRecord(const std::string& path, const ImageRecordFacts& facts,
                      std::optional<std::vector<ListedStream>> streams) override {
    std::lock_guard guard(facts_mutex_);
    known_[path] = facts;
    if (streams) pending_[path] = std::move(*streams);
  }

  void ForgetPendingStreams() override {
    std::lock_guard guard(facts_mutex_);
    pending_.clear();
  }

  std::unique_ptr<BackupReader> OpenRecords(const std::string& path, bool) override {
    {
      std::lock_guard guard(facts_mutex_);
      auto it = pending_.find(path);
      if (it != pending_.end()) {
        auto reader = std::make_unique<ListedStreamReader>(it->second);
        pending_.erase(it);
        return reader;
      }
    }
    std::lock_guard guard(*lock_);
    ntfs_inode* ni = OpenInodeLocked(path, nullptr);
    if (!ni) return nullptr;
    std::vector<ListedStream> streams;
    bool ok = ListNamedData(ni, streams);
    ntfs_inode_close(ni);
    if (!ok) return nullptr;
    return std::make_unique<ListedStreamReader>(streams);
  }

  std::unique_ptr<StreamReader> OpenStream(const std::string& base, const std::string& name,
                                           OpError* error) override {
    std::shared_ptr<Volume> volume;
    ntfs_inode* ni = nullptr;
    ntfs_attr* na = nullptr;
    {
      std::lock_guard guard(*lock_);
      std::string why;
      ni = OpenInodeLocked(base, &why);
      if (!ni) {
        SetError(error, errno, why);
        return nullptr;
      }
      na = OpenDataLocked(ni, name);
      if (!na) {
        int code = errno;
        SetError(error, code, Explain("Can't open the stream " + base + ":" + name, code));
        ntfs_inode_close(ni);
        return nullptr;
      }
      volume = current_;
    }
    return std::make_unique<ImageStreamReader>(std::move(volume), ni, na);
  }

  std::optional<int64_t> StreamSize(const std::string& base, const std::string& name, OpError* error) override {
    std::lock_guard guard(*lock_);
    std::string why;
    ntfs_inode* ni = OpenInodeLocked(base, &why);
    if (!ni) {
      SetError(error, errno, why);
      return std::nullopt;
    }
    ntfs_attr* na = OpenDataLocked(ni, name);
    if (!na) {
      int code = errno;
      SetError(error, code, Explain("Can't open the stream " + base + ":" + name, code));
      ntfs_inode_close(ni);
      return std::nullopt;
    }
    int64_t size = na->data_size;
    ntfs_attr_close(na);
    ntfs_inode_close(ni);
    return size;
  }

  bool DeleteStream(const std::string& base, const std::string& name, OpError* error) override;

  std::optional<int64_t> CreationTime(const std::string& path) override {
    {
      std::lock_guard guard(facts_mutex_);
      auto it = known_.find(path);
      if (it != known_.end()) return it->second.creation_time;
    }
    auto facts = ResolvePath(path, nullptr);
    if (!facts) return std::nullopt;
    return facts->creation_time;
  }

 private:
  // The read-only volume, mounted on first use and after a delete.
  ntfs_volume* VolumeLocked(std::string* error) {
    if (current_) return current_->vol;
    SilenceLibrary();
    t_library_error.clear();
    ntfs_volume* vol = nullptr;
    {
      std::lock_guard mount_guard(MountMutex());
      vol = ntfs_mount(path_.c_str(), NTFS_MNT_RDONLY);
    }
    if (!vol) {
      if (error) *error = Explain("Can't open " + path_ + " as an NTFS volume", errno);
      return nullptr;
    }
    current_ = std::make_shared<Volume>(vol, lock_);
    return vol;
  }

  uint64_t ReadRecordsLocked(uint64_t first, uint64_t count, unsigned char* out, std::string* error) {
    ntfs_volume* vol = VolumeLocked(error);
    if (!vol || !vol->mft_na || count == 0) return 0;
    uint64_t size = vol->mft_record_size;
    if (size == 0 || first > uint64_t(INT64_MAX) / size || count > uint64_t(INT64_MAX) / size - first) {
      if (error) *error = "MFT record numbers out of range";
      return 0;
    }
    t_library_error.clear();
    errno = 0;
    s64 got = ntfs_attr_pread(vol->mft_na, s64(first * size), s64(count * size), out);
    uint64_t whole = got > 0 ? uint64_t(got) / size : 0;
    if (whole < count && error) {
      *error = Explain("Can't read MFT record " + std::to_string(first + whole) + " of " + path_, errno);
    }
    return whole;
  }

  static ImageRecordFacts FactsOf(ntfs_inode* ni) {
    ImageRecordFacts facts;
    facts.reference = MakeMftReference(ni->mft_no, le16_to_cpu(ni->mrec->sequence_number));
    facts.is_folder = (ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) != 0;
    facts.creation_time = NtfsTimeToUnix(static_cast<uint64_t>(sle64_to_cpu(ni->creation_time)));
    return facts;
  }

  ntfs_inode* OpenInodeLocked(const std::string& path, std::string* error);
  ntfs_inode* OpenOrphanLocked(const std::string& path, std::string* error);

  // The named $DATA attributes, in the order the volume keeps them.
  static bool ListNamedData(ntfs_inode* ni, std::vector<ListedStream>& streams) {
    ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
    if (!ctx) return false;
    while (ntfs_attr_lookup(AT_DATA, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) == 0) {
      const ATTR_RECORD* a = ctx->attr;
      uint32_t length = le32_to_cpu(a->length);
      uint32_t name_end = uint32_t(le16_to_cpu(a->name_offset)) + 2u * a->name_length;
      if (a->name_length == 0 || name_end > length) continue;
      if (a->non_resident && sle64_to_cpu(a->lowest_vcn) != 0) continue;  // a later extent
      auto* name = reinterpret_cast<const ntfschar*>(reinterpret_cast<const u8*>(a) + le16_to_cpu(a->name_offset));
      int64_t size = a->non_resident ? sle64_to_cpu(a->data_size) : int64_t(le32_to_cpu(a->value_length));
      streams.push_back({FromNtfsName(name, a->name_length), size >= 0 ? size : -1});
    }
    bool ok = errno == ENOENT;
    ntfs_attr_put_search_ctx(ctx);
    return ok;
  }

  // "" is the unnamed main stream.
  static ntfs_attr* OpenDataLocked(ntfs_inode* ni, const std::string& name) {
    if (name.empty()) return ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    std::vector<ntfschar> uname = ToNtfsName(name);
    if (uname.size() > 255) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    return ntfs_attr_open(ni, AT_DATA, uname.data(), static_cast<u32>(uname.size()));
  }

  std::string path_;
  std::shared_ptr<std::mutex> lock_;  // every libntfs-3g call for this image
  std::shared_ptr<Volume> current_;
  uint64_t device_size_ = 0;

  std::mutex facts_mutex_;
  std::unordered_map<std::string, ImageRecordFacts> known_;
  std::unordered_map<std::string, std::vector<ListedStream>> pending_;
};

ntfs_inode* LibNtfsImageSource::OpenInodeLocked(const std::string& path, std::string* error) {
  ntfs_volume* vol = VolumeLocked(error);
  if (!vol) return nullptr;
  std::optional<ImageRecordFacts> known;
  {
    std::lock_guard guard(facts_mutex_);
    auto it = known_.find(path);
    if (it != known_.end()) known = it->second;
  }
  t_library_error.clear();
  if (known) {
    ntfs_inode* ni = ntfs_inode_open(vol, known->reference);  // checks the sequence number too
    if (!ni && error) *error = Explain("Can't open " + path + " in " + path_, errno);
    return ni;
  }
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
    errno = EINVAL;
    if (error) *error = "Not a path inside the volume: " + path;
    return nullptr;
  }
  ntfs_inode* ni = path == "/" ? ntfs_inode_open(vol, FILE_root) : ntfs_pathname_to_inode(vol, nullptr, path.c_str());
  if (ni) return ni;
  int code = errno;
  std::string prefix = std::string(kOrphanFolder) + "/#";
  if (path.compare(0, prefix.size(), prefix) == 0) return OpenOrphanLocked(path, error);
  errno = code;
  if (error) *error = Explain("Can't find " + path + " in " + path_, code);
  return nullptr;
}

// "/$OrphanFiles/#<record>-<name>[/rest]": the record, if its primary name still matches, then
// the rest looked up from there.
ntfs_inode* LibNtfsImageSource::OpenOrphanLocked(const std::string& path, std::string* error) {
  auto fail = [&](int code) -> ntfs_inode* {
    errno = code;
    if (error) *error = Explain("Can't find " + path + " in " + path_, code);
    return nullptr;
  };
  size_t at = std::strlen(kOrphanFolder) + 2;
  uint64_t record = 0;
  size_t digits = 0;
  while (at < path.size() && path[at] >= '0' && path[at] <= '9' && digits < 15) {
    record = record * 10 + uint64_t(path[at++] - '0');
    ++digits;
  }
  if (digits == 0) return fail(ENOENT);
  size_t slash = path.find('/', at);
  std::string head = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
  std::string name;
  if (!head.empty()) {
    if (head[0] != '-') return fail(ENOENT);
    name = head.substr(1);
  }

  ntfs_volume* vol = current_->vol;
  std::vector<unsigned char> raw(vol->mft_record_size);
  MftRecordModel model;
  if (ReadRecordsLocked(record, 1, raw.data(), nullptr) != 1 ||
      ParseMftRecord(raw.data(), raw.size(), model) != MftRecordStatus::kValid || model.base_reference != 0) {
    return fail(ENOENT);
  }
  std::string primary = model.has_name ? Utf16LeToUtf8(model.name.data(), model.name.size()) : std::string();
  if (primary != name) return fail(ENOENT);
  ntfs_inode* ni = ntfs_inode_open(vol, MakeMftReference(record, model.sequence));
  if (!ni) return fail(errno);
  if (slash == std::string::npos || slash + 1 >= path.size()) return ni;
  ntfs_inode* child = ntfs_pathname_to_inode(vol, ni, path.c_str() + slash + 1);
  int code = errno;
  ntfs_inode_close(ni);
  return child ? child : fail(code);
}

bool LibNtfsImageSource::DeleteStream(const std::string& base, const std::string& name, OpError* error) {
  if (name.empty() || name.find_first_of(std::string("/:\0", 3)) != std::string::npos) {
    SetError(error, EINVAL, "Not a named stream: \"" + name + "\"");
    return false;
  }
  std::optional<ImageRecordFacts> facts;
  std::shared_ptr<Volume> read_only;
  {
    std::lock_guard guard(*lock_);
    std::string why;
    ntfs_inode* ni = OpenInodeLocked(base, &why);
    if (!ni) {
      SetError(error, errno, why);
      return false;
    }
    facts = FactsOf(ni);
    ntfs_inode_close(ni);
    if (MountedElsewhere(path_)) {
      SetError(error, EBUSY, path_ + " is mounted; unmount it before deleting streams from it");
      return false;
    }
    // The read-only view goes stale once the volume is written; the next call mounts afresh.
    read_only = std::move(current_);
  }
  read_only.reset();  // outside the lock: unmounting takes it (readers may still hold it open)

  std::lock_guard guard(*lock_);
  t_library_error.clear();
  ntfs_volume* vol = nullptr;
  {
    std::lock_guard mount_guard(MountMutex());
    vol = ntfs_mount(path_.c_str(), NTFS_MNT_EXCLUSIVE);
  }
  if (!vol) {
    int code = errno;
    SetError(error, code, Explain("Can't open " + path_ + " for writing", code));
    return false;
  }
  std::vector<ntfschar> uname = ToNtfsName(name);
  int code = 0;
  std::string failure;
  ntfs_inode* ni = ntfs_inode_open(vol, facts->reference);  // checks the sequence number too
  if (!ni) {
    code = errno;
    failure = Explain("Can't open " + base + " in " + path_, code);
  } else if (uname.size() > 255 || !ntfs_attr_exist(ni, AT_DATA, uname.data(), u32(uname.size()))) {
    code = ENOENT;
    failure = "No stream " + base + ":" + name + " in " + path_;
  } else if (ntfs_attr_remove(ni, AT_DATA, uname.data(), u32(uname.size())) != 0) {
    code = errno;
    failure = Explain("Can't delete " + base + ":" + name, code);
  }
  if (ni && ntfs_inode_close(ni) != 0 && failure.empty()) {
    code = errno;
    failure = Explain("Can't write the file record of " + base, code);
  }
  int unmounted = 0;
  {
    std::lock_guard mount_guard(MountMutex());
    unmounted = ntfs_umount(vol, FALSE);
  }
  if (unmounted != 0 && failure.empty()) {
    code = errno;
    failure = Explain("Can't close " + path_ + " cleanly after deleting " + base + ":" + name, code);
  }
  if (!failure.empty()) {
    SetError(error, code, failure);
    return false;
  }
  return true;
}

}  // namespace

bool IsNtfsImage(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool candidate = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
  unsigned char boot[11] = {};
  bool ntfs = candidate && pread(fd, boot, sizeof boot, 0) == ssize_t(sizeof boot) &&
              std::memcmp(boot + 3, "NTFS    ", 8) == 0;
  close(fd);
  return ntfs;
}

std::unique_ptr<NtfsImageSource> OpenNtfsImage(const std::string& path, std::string* error) {
  if (!IsNtfsImage(path)) {
    if (error) {
      struct stat st {};
      *error = stat(path.c_str(), &st) != 0 ? "Can't open " + path + ": " + std::strerror(errno)
                                            : path + " does not hold an NTFS volume";
    }
    return nullptr;
  }
  auto source = std::make_unique<LibNtfsImageSource>(path);
  if (!source->Open(error)) return nullptr;
  return source;
}

}  // namespace tessivar
