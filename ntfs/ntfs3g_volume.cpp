#include "ntfs/ntfs3g_volume.h"

#include "ntfs/ntfs3g_device.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/backup_records.h"
#include "ntfs/ntfs_image.h"

namespace tessivar::ntfs3g {

namespace {

thread_local std::string t_library_error;
thread_local std::string t_evidence_error;

int CaptureLibraryLog(const char*, const char*, int, u32 level, void*, const char* format, va_list args) {
  if (!(level & (NTFS_LOG_LEVEL_ERROR | NTFS_LOG_LEVEL_PERROR | NTFS_LOG_LEVEL_CRITICAL))) return 0;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  t_library_error = std::move(message);
  return 0;
}

// Mounting touches process-wide state (device probing, the mount table): one at a time.
std::mutex& MountMutex() {
  static std::mutex m;
  return m;
}

// `units` UTF-16LE code units at `bytes`, which need not be aligned.
std::string NameOf(const u8* bytes, size_t units) {
  std::u16string text(units, u'\0');
  for (size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return ImageStreamNameText(text);  // as the scan shows it: a lone surrogate as \uD800
}

// True when `name` is one of the record's names: any but a DOS alias, or the alias when the
// record has nothing else (as the scan chose it). An empty name matches a record without names.
bool HasName(ntfs_inode* ni, const std::string& name) {
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (!ctx) return false;
  bool found = false, any_long = false;
  std::string dos_alias;
  while (!found && ntfs_attr_lookup(AT_FILE_NAME, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) == 0) {
    const ATTR_RECORD* a = ctx->attr;
    if (a->non_resident) continue;
    uint32_t length = le32_to_cpu(a->length), size = le32_to_cpu(a->value_length);
    uint32_t offset = le16_to_cpu(a->value_offset);
    if (uint64_t(offset) + size > length || size < sizeof(FILE_NAME_ATTR)) continue;
    auto* fn = reinterpret_cast<const FILE_NAME_ATTR*>(reinterpret_cast<const u8*>(a) + offset);
    if (sizeof(FILE_NAME_ATTR) + 2u * fn->file_name_length > size) continue;
    std::string text = NameOf(reinterpret_cast<const u8*>(fn) + offsetof(FILE_NAME_ATTR, file_name), fn->file_name_length);
    if (fn->file_name_type == FILE_NAME_DOS) {
      if (dos_alias.empty()) dos_alias = text;
      continue;
    }
    any_long = true;
    found = text == name;
  }
  ntfs_attr_put_search_ctx(ctx);
  if (name.empty()) return !any_long && dos_alias.empty();
  return found || (!any_long && !dos_alias.empty() && dos_alias == name);
}

}  // namespace

void SilenceLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    ntfs_log_set_handler(CaptureLibraryLog);
    ntfs_log_clear_levels(NTFS_LOG_LEVEL_DEBUG | NTFS_LOG_LEVEL_TRACE | NTFS_LOG_LEVEL_ENTER |
                          NTFS_LOG_LEVEL_LEAVE | NTFS_LOG_LEVEL_VERBOSE | NTFS_LOG_LEVEL_QUIET |
                          NTFS_LOG_LEVEL_INFO | NTFS_LOG_LEVEL_PROGRESS);
  });
}

void ClearLibraryError() {
  t_library_error.clear();
  t_evidence_error.clear();
}

void NoteEvidenceError(const std::string& text) { t_evidence_error = text; }

std::string Explain(const std::string& what, int code) {
  std::string text = what + ": " + std::strerror(code ? code : EIO);
  if (!t_library_error.empty()) text += " (" + t_library_error + ")";
  if (!t_evidence_error.empty()) text += ": " + t_evidence_error;
  return text;
}

std::shared_ptr<Volume> Volume::Mount(const std::string& path, bool read_only, std::shared_ptr<std::mutex> lock,
                                      std::string* error) {
  SilenceLibrary();
  ClearLibraryError();
  ntfs_volume* vol = nullptr;
  {
    std::lock_guard mount_guard(MountMutex());
    // Read-only never replays or touches the log; for writing, a volume another system left
    // unclean or hibernated is refused by the library rather than repaired.
    vol = ntfs_mount(path.c_str(), read_only ? NTFS_MNT_RDONLY : NTFS_MNT_EXCLUSIVE);
  }
  if (!vol) {
    int code = errno;
    if (error) {
      *error = Explain("Can't open " + path + (read_only ? " as an NTFS volume" : " for writing"), code);
    }
    errno = code;
    return nullptr;
  }
  return std::shared_ptr<Volume>(new Volume(vol, std::move(lock)));
}

std::shared_ptr<Volume> Volume::MountRange(std::shared_ptr<EvidenceRange> range, bool read_only,
                                           std::shared_ptr<std::mutex> lock, std::string* error) {
  SilenceLibrary();
  ClearLibraryError();
  std::string name = range->Path();
  std::shared_ptr<void> state;
  ntfs_volume* vol = nullptr;
  {
    std::lock_guard mount_guard(MountMutex());
    ntfs_device* dev = NewEvidenceDevice(std::move(range), state);
    if (dev) {
      vol = ntfs_device_mount(dev, read_only ? NTFS_MNT_RDONLY : NTFS_MNT_EXCLUSIVE);
      if (vol) {
        ntfs_create_lru_caches(vol);
      } else {
        int code = errno;
        ntfs_device_free(dev);
        errno = code;
      }
    }
  }
  if (!vol) {
    int code = errno;
    if (error) *error = Explain("Can't open " + name + (read_only ? " as an NTFS volume" : " for writing"), code);
    errno = code;
    return nullptr;
  }
  auto volume = std::shared_ptr<Volume>(new Volume(vol, std::move(lock)));
  volume->device_state_ = std::move(state);
  return volume;
}

Volume::Volume(ntfs_volume* vol, std::shared_ptr<std::mutex> lock) : vol_(vol), lock_(std::move(lock)) {
  // Records the library holds open itself are shared like any other, and never closed by us.
  for (ntfs_inode* ni : {vol->mft_ni, vol->mftmirr_ni, vol->lcnbmp_ni, vol->vol_ni, vol->secure_ni}) {
    if (ni) open_[ni->mft_no] = {ni, 1};
  }
}

Volume::~Volume() {
  if (!vol_) return;  // nobody else can reach this object any more: no lock needed to look
  std::lock_guard guard(*lock_);
  Unmount();
}

bool Volume::Unmount() {
  if (!vol_) return true;
  std::lock_guard mount_guard(MountMutex());
  int result = ntfs_umount(vol_, FALSE);
  vol_ = nullptr;
  open_.clear();
  return result == 0;
}

ntfs_inode* Volume::Acquire(uint64_t reference) {
  uint64_t record = MREF(reference);
  auto it = open_.find(record);
  if (it != open_.end()) {
    uint16_t sequence = MSEQNO(reference);
    if (sequence != 0 && sequence != le16_to_cpu(it->second.ni->mrec->sequence_number)) {
      errno = EIO;  // the record was reused for another file
      return nullptr;
    }
    ++it->second.users;
    return it->second.ni;
  }
  ntfs_inode* ni = ntfs_inode_open(vol_, reference);
  if (ni) open_[ni->mft_no] = {ni, 1};
  return ni;
}

bool Volume::Release(ntfs_inode* ni) {
  auto it = open_.find(ni->mft_no);
  if (it == open_.end() || it->second.ni != ni) return true;
  if (--it->second.users > 0) return true;
  open_.erase(it);
  return ntfs_inode_close(ni) == 0;
}

ntfs_inode* Volume::AcquirePath(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return nullptr;
  }
  ntfs_inode* root = Acquire(FILE_root);
  if (!root) return nullptr;
  ntfs_inode* ni = Walk(root, path);
  if (ni) return ni;
  int code = errno;
  std::string prefix = std::string(kOrphanFolder) + "/#";
  if (path.compare(0, prefix.size(), prefix) == 0) return AcquireOrphan(path);
  errno = code;
  return nullptr;
}

// Down from `from` (acquired; released here) along the names of `rest`.
ntfs_inode* Volume::Walk(ntfs_inode* from, const std::string& rest) {
  ntfs_inode* ni = from;
  size_t at = 0;
  while (at < rest.size()) {
    size_t end = rest.find('/', at);
    if (end == std::string::npos) end = rest.size();
    std::string name = rest.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    // Names are looked up by their units, so that an escaped lone surrogate finds its file.
    std::u16string units = ImageStreamNameUnits(name);
    std::vector<ntfschar> uname(units.size());
    for (size_t i = 0; i < units.size(); ++i) uname[i] = cpu_to_le16(static_cast<u16>(units[i]));
    errno = 0;
    u64 reference = (ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) && !uname.empty() && uname.size() <= 255
                        ? ntfs_inode_lookup_by_name(ni, uname.data(), int(uname.size()))
                        : u64(-1);
    int code = errno ? errno : ENOENT;
    Release(ni);
    if (reference == u64(-1)) {
      errno = code;
      return nullptr;
    }
    ni = Acquire(MREF(reference));
    if (!ni) return nullptr;
  }
  return ni;
}

// "/$OrphanFiles/#<record>-<name>": the record, while it still bears that name, then the rest
// of the path looked up from there.
ntfs_inode* Volume::AcquireOrphan(const std::string& path) {
  size_t at = std::strlen(kOrphanFolder) + 2;
  uint64_t record = 0;
  size_t digits = 0;
  while (at < path.size() && path[at] >= '0' && path[at] <= '9' && digits < 15) {
    record = record * 10 + uint64_t(path[at++] - '0');
    ++digits;
  }
  size_t slash = path.find('/', at);
  std::string head = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
  if (digits == 0 || (!head.empty() && head[0] != '-')) {
    errno = ENOENT;
    return nullptr;
  }
  std::string name = head.empty() ? std::string() : head.substr(1);
  ntfs_inode* ni = Acquire(record);
  if (!ni) return nullptr;
  // The library opens only records holding $STANDARD_INFORMATION, which the scan takes for base
  // records whatever their base reference says.
  if (!HasName(ni, name)) {
    Release(ni);
    errno = ENOENT;
    return nullptr;
  }
  return slash == std::string::npos ? ni : Walk(ni, path.substr(slash));
}

}  // namespace tessivar::ntfs3g
