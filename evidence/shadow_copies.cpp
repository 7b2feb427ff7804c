// Shadow copy stores through libvshadow. The library reads the volume through a libbfio handle
// whose reads go to the volume's EvidenceRange; its handles are not safe to share between
// threads, so every call for one volume runs under that volume's lock.

#include "evidence/shadow_copies.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <libbfio.h>
#include <libvshadow.h>

#include "evidence/library_text.h"
#include "platform/system.h"

namespace tessivar {

namespace {

std::string VshadowText(libvshadow_error_t*& e) {
  return evidence::TakeText(e, libvshadow_error_sprint, libvshadow_error_free);
}

// ---- the volume as libbfio sees it ----

struct RangeIo {
  std::shared_ptr<EvidenceRange> range;
  uint64_t position = 0;
  bool open = false;
};

RangeIo* IoOf(intptr_t* io) { return reinterpret_cast<RangeIo*>(io); }

int IoFree(intptr_t** io, libbfio_error_t**) {
  if (io && *io) {
    delete IoOf(*io);
    *io = nullptr;
  }
  return 1;
}

int IoClone(intptr_t** destination, intptr_t* source, libbfio_error_t**) {
  if (!destination || *destination) return -1;
  *destination = reinterpret_cast<intptr_t*>(new RangeIo{IoOf(source)->range, 0, false});
  return 1;
}

int IoOpen(intptr_t* io, int access_flags, libbfio_error_t**) {
  if (access_flags & LIBBFIO_ACCESS_FLAG_WRITE) return -1;  // only ever read
  IoOf(io)->open = true;
  return 1;
}

int IoClose(intptr_t* io, libbfio_error_t**) {
  IoOf(io)->open = false;
  return 0;
}

ssize_t IoRead(intptr_t* io, uint8_t* buffer, size_t size, libbfio_error_t**) {
  RangeIo& r = *IoOf(io);
  uint64_t total = r.range->Size();
  if (r.position >= total) return 0;
  size_t count = static_cast<size_t>(std::min<uint64_t>(size, total - r.position));
  if (!r.range->ReadAt(buffer, count, r.position, nullptr)) return -1;
  r.position += count;
  return static_cast<ssize_t>(count);
}

ssize_t IoWrite(intptr_t*, const uint8_t*, size_t, libbfio_error_t**) { return -1; }

off64_t IoSeek(intptr_t* io, off64_t offset, int whence, libbfio_error_t**) {
  RangeIo& r = *IoOf(io);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(r.position) : int64_t(r.range->Size());
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  if (offset < 0 && -offset > base) return -1;
  r.position = uint64_t(base + offset);
  return off64_t(r.position);
}

int IoExists(intptr_t*, libbfio_error_t**) { return 1; }
int IoIsOpen(intptr_t* io, libbfio_error_t**) { return IoOf(io)->open ? 1 : 0; }

int IoSize(intptr_t* io, size64_t* size, libbfio_error_t**) {
  *size = IoOf(io)->range->Size();
  return 1;
}

// ---- the library's volume, shared by its stores ----

// Why the volume's boot sector can't give libvshadow its sector and cluster sizes, or "".
std::string BootSectorGeometryProblem(EvidenceRange& range) {
  unsigned char boot[512];
  std::string error;
  if (!range.ReadAt(boot, sizeof boot, 0, &error)) return "its boot sector can't be read (" + error + ")";
  unsigned bytes_per_sector = unsigned(boot[11]) | unsigned(boot[12]) << 8;
  unsigned sectors_per_cluster = boot[13];
  bool power_of_two = bytes_per_sector >= 256 && bytes_per_sector <= 4096 && (bytes_per_sector & (bytes_per_sector - 1)) == 0;
  if (!power_of_two || sectors_per_cluster == 0)
    return "its boot sector gives no usable sector or cluster size, which the shadow copies are read by";
  return "";
}

class VshadowVolume {
 public:
  ~VshadowVolume() {
    if (volume_) {
      libvshadow_volume_close(volume_, nullptr);
      libvshadow_volume_free(&volume_, nullptr);
    }
    if (io_) libbfio_handle_free(&io_, nullptr);
  }

  // 0: no shadow copy header; 1: opened; -1: a header the library could not read (`why`).
  int Open(std::shared_ptr<EvidenceRange> range, std::string* why) {
    std::lock_guard guard(lock_);
    std::string geometry = BootSectorGeometryProblem(*range);
    auto* io = new RangeIo{std::move(range), 0, false};
    if (libbfio_handle_initialize(&io_, reinterpret_cast<intptr_t*>(io), IoFree, IoClone, IoOpen, IoClose, IoRead,
                                  IoWrite, IoSeek, IoExists, IoIsOpen, IoSize,
                                  LIBBFIO_FLAG_IO_HANDLE_MANAGED | LIBBFIO_FLAG_IO_HANDLE_CLONE_BY_FUNCTION,
                                  nullptr) != 1) {
      delete io;
      *why = "libbfio could not make a handle";
      return -1;
    }
    libvshadow_error_t* e = nullptr;
    int found = libvshadow_check_volume_signature_file_io_handle(io_, &e);
    if (found != 1) {
      if (found < 0) *why = VshadowText(e);
      return found < 0 ? -1 : 0;
    }
    // The library divides by the boot sector's sizes unchecked: a volume found by its backup boot
    // sector, its own one wiped, would stop the whole scan.
    if (!geometry.empty()) {
      *why = geometry;
      return -1;
    }
    if (libvshadow_volume_initialize(&volume_, &e) != 1 ||
        libvshadow_volume_open_file_io_handle(volume_, io_, LIBVSHADOW_OPEN_READ, &e) != 1) {
      *why = VshadowText(e);
      return -1;
    }
    return 1;
  }

  int StoreCount(std::string* why) {
    std::lock_guard guard(lock_);
    int count = 0;
    libvshadow_error_t* e = nullptr;
    if (libvshadow_volume_get_number_of_stores(volume_, &count, &e) != 1) {
      *why = VshadowText(e);
      return -1;
    }
    return count;
  }

  std::mutex& lock() { return lock_; }
  libvshadow_volume_t* volume() { return volume_; }

 private:
  std::mutex lock_;
  libbfio_handle_t* io_ = nullptr;
  libvshadow_volume_t* volume_ = nullptr;
};

// One store as a byte range: the volume at the time the copy was made.
class StoreRange final : public EvidenceRange {
 public:
  StoreRange(std::shared_ptr<VshadowVolume> volume, libvshadow_store_t* store, uint64_t size, std::string path)
      : volume_(std::move(volume)), store_(store), size_(size), path_(std::move(path)) {}
  ~StoreRange() override {
    std::lock_guard guard(volume_->lock());
    libvshadow_store_free(&store_, nullptr);
  }
  uint64_t Size() const override { return size_; }
  const std::string& Path() const override { return path_; }
  EvidenceFormat Format() const override { return EvidenceFormat::kShadowCopy; }
  bool ReadAt(void* buffer, size_t count, uint64_t offset, std::string* error) override {
    std::lock_guard guard(volume_->lock());
    std::string why;
    if (offset > size_ || count > size_ - offset) {
      why = "Read past the end of the shadow copy in " + path_ + " at " + std::to_string(offset);
    } else {
      libvshadow_error_t* e = nullptr;
      ssize_t got = libvshadow_store_read_buffer_at_offset(store_, buffer, count, off64_t(offset), &e);
      if (got == ssize_t(count)) return true;
      why = "Can't read the shadow copy in " + path_ + " at " + std::to_string(offset) + ": " +
            (got < 0 ? VshadowText(e) : "short read");
      if (e) libvshadow_error_free(&e);
    }
    if (error) *error = std::move(why);
    errno = EIO;
    return false;
  }
  bool WriteAt(const void*, size_t, uint64_t, std::string* error) override {
    if (error) *error = "A shadow copy is only ever read";
    errno = EROFS;
    return false;
  }

 private:
  std::shared_ptr<VshadowVolume> volume_;
  libvshadow_store_t* store_;
  uint64_t size_;
  std::string path_;
};

}  // namespace

ShadowCopies OpenShadowCopies(std::shared_ptr<EvidenceRange> volume, const std::string& label) {
  ShadowCopies out;
  auto handle = std::make_shared<VshadowVolume>();
  std::string why;
  int opened = handle->Open(volume, &why);
  if (opened == 0) return out;
  out.present = true;
  if (opened < 0) {
    out.error = label + ": its shadow copies can't be listed (" + why + ")";
    return out;
  }
  int count = handle->StoreCount(&why);
  if (count < 0) {
    out.error = label + ": its shadow copies can't be listed (" + why + ")";
    return out;
  }
  for (int i = 0; i < count; ++i) {
    ShadowStore s;
    s.number = i + 1;
    std::string name = label + " shadow copy " + std::to_string(s.number);
    std::lock_guard guard(handle->lock());
    libvshadow_error_t* e = nullptr;
    libvshadow_store_t* store = nullptr;
    size64_t size = 0;
    uint8_t guid[16] = {};
    if (libvshadow_volume_get_store(handle->volume(), i, &store, &e) != 1) {
      s.error = name + " can't be read: " + VshadowText(e);
      out.stores.push_back(std::move(s));
      continue;
    }
    if (libvshadow_store_get_identifier(store, guid, sizeof guid, &e) == 1) s.id = evidence::GuidText(guid, true);
    else libvshadow_error_free(&e);
    if (libvshadow_store_get_creation_time(store, &s.created_filetime, &e) != 1) {
      s.created_filetime = 0;
      libvshadow_error_free(&e);
    }
    // A store whose data lies on another volume, or whose size can't be read, gives nothing here.
    int in_volume = libvshadow_store_has_in_volume_data(store, &e);
    if (in_volume != 1 || libvshadow_store_get_volume_size(store, &size, &e) != 1 || size == 0) {
      s.error = name + " can't be read: " +
                (in_volume == 0 ? std::string("its data is kept on another volume") : VshadowText(e));
      libvshadow_store_free(&store, nullptr);
      out.stores.push_back(std::move(s));
      continue;
    }
    s.range = std::make_shared<StoreRange>(handle, store, size, name);
    out.stores.push_back(std::move(s));
  }
  return out;
}

std::string FiletimeIso(uint64_t filetime) {
  if (filetime == 0) return {};
  return UtcTimestampText(FiletimeToUnix(filetime));
}

std::string FiletimeShort(uint64_t filetime) {
  std::string iso = FiletimeIso(filetime);  // "2019-06-04T23:43:01Z"
  if (iso.size() < 16) return iso;
  iso[10] = ' ';
  return iso.substr(0, 16);
}

}  // namespace tessivar
