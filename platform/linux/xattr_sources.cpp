/*
 * Reads, sizes, lists and deletes named streams on mounted file systems, and gathers file times.
 * One source reaches a stream as the path "file:stream"; the others map stream names to extended
 * attributes, with subclasses supplying the mapping both ways. OpenRecords lists names and sizes,
 * and OpenStream then returns a reader over an open file or over an attribute value held in
 * memory. An empty stream name opens the file's own content. Failures travel through errno into
 * the optional OpError, so errno must be read before another call can change it.
 */
#include "platform/linux/xattr_sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/backup_records.h"
#include "platform/system.h"

namespace tessivar {

namespace {

void SetError(OpError* error, int code) {
  if (error) *error = {code, std::strerror(code)};
}

// Owns the descriptor: it is closed with the reader, so whoever passes it in must not close it
// too.
class FdStreamReader final : public StreamReader {
 public:
  explicit FdStreamReader(int fd) : fd_(fd) {}
  ~FdStreamReader() override { close(fd_); }
  ssize_t Read(void* buffer, size_t count) override {
    for (;;) {
      ssize_t n = read(fd_, buffer, count);
      // Only an interrupted read is repeated; 0 at the end and -1 with errno on failure go to the
      // caller.
      if (n >= 0 || errno != EINTR) return n;
    }
  }

 private:
  int fd_;
};

class MemoryStreamReader final : public StreamReader {
 public:
  explicit MemoryStreamReader(std::string data) : data_(std::move(data)) {}
  ssize_t Read(void* buffer, size_t count) override {
    // `pos_` never passes the size, so the subtraction can't wrap; at the end n is 0, which reads
    // as end of stream.
    size_t n = std::min(count, data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Reads an attribute's whole value; a small first try saves the size query in the common case.
// Returns -1 with errno set on failure.
ssize_t GetAttribute(const std::string& path, const char* name, std::string& value) {
  value.resize(4096);
  // The value may grow between the size query and the next read, so the pair is repeated, but only
  // a few times. A 5000-byte value fails with ERANGE at 4096, gets a buffer of 5001 and is then
  // cut to 5000.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t n = lgetxattr(path.c_str(), name, value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<size_t>(n));
      return n;
    }
    if (errno != ERANGE) return -1;
    ssize_t need = lgetxattr(path.c_str(), name, nullptr, 0);
    if (need < 0) return -1;
    // The extra byte keeps the buffer from being empty: with size 0 lgetxattr would only report
    // the length and copy nothing.
    value.resize(static_cast<size_t>(need) + 1);
  }
  // Set again because the last call, the size query, succeeded and callers take the reason from
  // errno.
  errno = ERANGE;
  return -1;
}

// "a\0b\0" gives "a" and "b". Empty names are dropped, and a last name without its NUL is still
// taken.
std::vector<std::string> SplitNulList(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\0', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) names.emplace_back(list, start, end - start);
    start = end + 1;
  }
  return names;
}

// O_NOFOLLOW makes the open fail when the last component is a link, so the callers never read a
// link's target.
int OpenReadOnly(const std::string& path, int extra_flags = 0) {
  // O_NOATIME keeps access times as they are; only the owner or root may ask for it.
  int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | extra_flags;
  int fd = open(path.c_str(), flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(path.c_str(), flags);
  return fd;
}

// The base file's own content (stream name ""): a regular file only, never a folder, link,
// device or pipe. The second look after the open catches a swap in between.
std::unique_ptr<StreamReader> OpenBaseContent(const std::string& base, OpError* error) {
  struct stat st {};
  if (lstat(base.c_str(), &st) != 0) {
    SetError(error, errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    SetError(error, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return nullptr;
  }
  // If a pipe or terminal took the file's place after lstat, O_NONBLOCK keeps the open from
  // waiting for a writer and O_NOCTTY keeps the terminal from becoming the controlling one.
  int fd = OpenReadOnly(base, O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    SetError(error, errno);
    return nullptr;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    SetError(error, EINVAL);
    return nullptr;
  }
  return std::make_unique<FdStreamReader>(fd);
}

// NTFS times count 100 ns steps since 1601-01-01.
uint32_t Ticks(const struct statx_timestamp& t) { return t.tv_nsec / 100; }

}  // namespace

std::optional<int64_t> BirthTime(const std::string& path, uint32_t* ticks) {
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0) return std::nullopt;
  // statx can succeed on a file system that has no birth time; only the returned mask tells
  // whether the field was filled. `ticks` is left alone when nothing is returned.
  if (!(sx.stx_mask & STATX_BTIME)) return std::nullopt;
  if (ticks) *ticks = Ticks(sx.stx_btime);
  return static_cast<int64_t>(sx.stx_btime.tv_sec);
}

FileTimes StatTimes(const std::string& path, std::optional<int64_t> created, uint32_t created_ticks) {
  FileTimes times;
  times.created = created;
  // Steps without a creation time would mean nothing, so they are zeroed.
  times.created_ticks = created ? created_ticks : 0;
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_ATIME | STATX_MTIME | STATX_CTIME, &sx) != 0) return times;
  // Seconds and steps are joined by a comma so that both depend on the mask bit; a time not
  // supplied keeps what FileTimes starts with.
  if (sx.stx_mask & STATX_MTIME) times.modified = sx.stx_mtime.tv_sec, times.modified_ticks = Ticks(sx.stx_mtime);
  if (sx.stx_mask & STATX_ATIME) times.accessed = sx.stx_atime.tv_sec, times.accessed_ticks = Ticks(sx.stx_atime);
  if (sx.stx_mask & STATX_CTIME) times.changed = sx.stx_ctime.tv_sec, times.changed_ticks = Ticks(sx.stx_ctime);
  return times;
}

FileTimes NtfsStatTimes(const std::string& path) {
  // Seconds and steps come from the same lookup, so they belong to one and the same time.
  uint32_t ticks = 0;
  std::optional<int64_t> created = NtfsCreationTime(path, &ticks);
  return StatTimes(path, created, ticks);
}

std::optional<int64_t> NtfsCreationTime(const std::string& path, uint32_t* ticks) {
  unsigned char raw[8];
  // Only a value of exactly eight bytes is taken; an absent attribute or another length falls back
  // to the birth time.
  if (lgetxattr(path.c_str(), "system.ntfs_crtime", raw, sizeof raw) == sizeof raw) {
    uint64_t t = 0;
    // Starts at raw[7] and so takes raw[0] as the lowest byte: 01 02 followed by zeros gives
    // 0x0201, or 513.
    for (int i = 7; i >= 0; --i) t = t << 8 | raw[i];
    // A second holds 10,000,000 steps, so the remainder is the part past it: 25,000,000 is 2.5
    // seconds and leaves 5,000,000.
    if (ticks) *ticks = static_cast<uint32_t>(t % 10000000ULL);
    return FiletimeToUnix(t);
  }
  return BirthTime(path, ticks);
}

// ---- ntfs-3g, windows interface ----

std::unique_ptr<BackupReader> NtfsWindowsSource::OpenRecords(const std::string& path, bool) {
  std::string list;
  if (GetAttribute(path, "ntfs.streams.list", list) < 0) {
    // A missing list or a file system without such attributes means no streams, so an empty reader
    // is returned. Null is kept for real failures, with errno still set.
    if (errno == ENODATA || errno == ENOTSUP) return std::make_unique<ListedStreamReader>(std::vector<ListedStream>{});
    return nullptr;
  }
  std::vector<ListedStream> streams;
  for (auto& name : SplitNulList(list)) {
    struct stat st {};
    // A stream that can't be examined is listed with size -1 rather than left out.
    int64_t size = lstat((path + ":" + name).c_str(), &st) == 0 ? st.st_size : -1;
    streams.push_back({std::move(name), size});
  }
  return std::make_unique<ListedStreamReader>(streams);
}

std::unique_ptr<StreamReader> NtfsWindowsSource::OpenStream(const std::string& base,
                                                            const std::string& name, OpError* error) {
  // The empty name takes a stricter way, which refuses anything but a regular file.
  if (name.empty()) return OpenBaseContent(base, error);
  int fd = OpenReadOnly(base + ":" + name);
  if (fd < 0) {
    SetError(error, errno);
    return nullptr;
  }
  return std::make_unique<FdStreamReader>(fd);
}

std::optional<int64_t> NtfsWindowsSource::StreamSize(const std::string& base, const std::string& name,
                                                     OpError* error) {
  // The size comes from the path alone, so the stream needn't be opened or be readable.
  struct stat st {};
  if (lstat((base + ":" + name).c_str(), &st) != 0) {
    SetError(error, errno);
    return std::nullopt;
  }
  return st.st_size;
}

bool NtfsWindowsSource::DeleteStream(const std::string& base, const std::string& name, OpError* error) {
  // With an empty name or a slash in it, the joined path would no longer name a stream of `base`.
  if (name.empty() || name.find('/') != std::string::npos) {
    SetError(error, EINVAL);
    return false;
  }
  if (unlink((base + ":" + name).c_str()) != 0) {
    SetError(error, errno);
    return false;
  }
  return true;
}

std::optional<int64_t> NtfsWindowsSource::CreationTime(const std::string& path) {
  // Passes no `ticks`, so the result holds whole seconds; Times delivers the steps as well.
  return NtfsCreationTime(path);
}

// ---- xattr interfaces ----

bool XattrStreamSource::ReadValue(const std::string& base, const std::string& attribute,
                                  std::string& value, OpError* error) const {
  if (GetAttribute(base, attribute.c_str(), value) < 0) {
    SetError(error, errno);
    return false;
  }
  // Takes off one NUL at most: "abc\0" becomes "abc", while "abc\0\0" keeps one.
  if (TrimsTrailingNul() && !value.empty() && value.back() == '\0') value.pop_back();
  return true;
}

std::unique_ptr<BackupReader> XattrStreamSource::OpenRecords(const std::string& path, bool) {
  std::string list(4096, '\0');
  ssize_t n = llistxattr(path.c_str(), list.data(), list.size());
  // The list didn't fit in 4096 bytes: its length is asked for and the call repeated once. If the
  // list grows again in between, the second call fails and null is returned.
  if (n < 0 && errno == ERANGE) {
    ssize_t need = llistxattr(path.c_str(), nullptr, 0);
    if (need >= 0) {
      list.resize(static_cast<size_t>(need));
      n = llistxattr(path.c_str(), list.data(), list.size());
    }
  }
  if (n < 0) {
    if (errno == ENOTSUP) return std::make_unique<ListedStreamReader>(std::vector<ListedStream>{});
    return nullptr;
  }
  // Cuts the list to the bytes actually written, which may be fewer than the buffer holds.
  list.resize(static_cast<size_t>(n));
  std::vector<ListedStream> streams;
  for (const auto& attribute : SplitNulList(list)) {
    std::string name = StreamNameOf(attribute);
    // The list also holds attributes that are no streams; StreamNameOf marks them with an empty
    // name.
    if (name.empty()) continue;
    // -1 when the size can't be asked for (a name longer than the xattr calls take): the stream
    // is still listed, never mistaken for an empty one.
    int64_t size = -1;
    // Whether a final NUL must be taken off shows only in the value itself, so it is read whole;
    // otherwise the length query is enough.
    if (TrimsTrailingNul()) {
      std::string value;
      if (ReadValue(path, attribute, value, nullptr)) size = static_cast<int64_t>(value.size());
    } else {
      ssize_t s = lgetxattr(path.c_str(), attribute.c_str(), nullptr, 0);
      if (s >= 0) size = s;
    }
    streams.push_back({std::move(name), size});
  }
  return std::make_unique<ListedStreamReader>(streams);
}

std::unique_ptr<StreamReader> XattrStreamSource::OpenStream(const std::string& base,
                                                            const std::string& name, OpError* error) {
  if (name.empty()) return OpenBaseContent(base, error);
  std::string value;
  if (!ReadValue(base, AttributeOf(name), value, error)) return nullptr;
  // The reader keeps its own copy, so changing or deleting the attribute later doesn't affect a
  // stream already opened.
  return std::make_unique<MemoryStreamReader>(std::move(value));
}

std::optional<int64_t> XattrStreamSource::StreamSize(const std::string& base, const std::string& name,
                                                     OpError* error) {
  // Counts after trimming, so the size agrees with the bytes OpenStream delivers.
  if (TrimsTrailingNul()) {
    std::string value;
    if (!ReadValue(base, AttributeOf(name), value, error)) return std::nullopt;
    return static_cast<int64_t>(value.size());
  }
  ssize_t s = lgetxattr(base.c_str(), AttributeOf(name).c_str(), nullptr, 0);
  if (s < 0) {
    SetError(error, errno);
    return std::nullopt;
  }
  return s;
}

bool XattrStreamSource::DeleteStream(const std::string& base, const std::string& name, OpError* error) {
  // Acts on the link itself when `base` is one, like the other attribute calls here.
  if (lremovexattr(base.c_str(), AttributeOf(name).c_str()) != 0) {
    SetError(error, errno);
    return false;
  }
  return true;
}

std::string NtfsXattrSource::StreamNameOf(const std::string& attribute) const {
  static const std::string kPrefix = "user.";
  // The `<=` also refuses the bare prefix, which would leave an empty stream name: "user.a" gives
  // "a", "user." gives nothing.
  if (attribute.size() <= kPrefix.size() || attribute.compare(0, kPrefix.size(), kPrefix) != 0) return {};
  return attribute.substr(kPrefix.size());
}

std::optional<int64_t> NtfsXattrSource::CreationTime(const std::string& path) {
  return NtfsCreationTime(path);
}

std::string SambaXattrSource::StreamNameOf(const std::string& attribute) const {
  static const std::string kPrefix = "user.DosStream.";
  if (attribute.size() <= kPrefix.size() || attribute.compare(0, kPrefix.size(), kPrefix) != 0) return {};
  // Samba stores "NAME:$DATA" (or NAME alone without stream types); NAME itself may hold ':'.
  static const std::string kType = ":$DATA";
  std::string rest = attribute.substr(kPrefix.size());
  // Only a suffix at the very end goes: "a:b:$DATA" becomes "a:b". A rest that is just ":$DATA"
  // stays whole, since cutting it would leave the empty name that means no stream.
  if (rest.size() > kType.size() && rest.compare(rest.size() - kType.size(), kType.size(), kType) == 0)
    rest.resize(rest.size() - kType.size());
  return rest;
}

// Uses the birth time directly, without looking for the ntfs-3g attribute as the NTFS sources do.
std::optional<int64_t> SambaXattrSource::CreationTime(const std::string& path) { return BirthTime(path); }

FileTimes SambaXattrSource::Times(const std::string& path) {
  uint32_t ticks = 0;
  std::optional<int64_t> created = BirthTime(path, &ticks);
  // StatTimes doesn't query the creation time itself, so it is fetched first and handed in with
  // its steps.
  return StatTimes(path, created, ticks);
}

}  // namespace tessivar
