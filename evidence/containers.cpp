// E01 (libewf), VHD and VHDX (libvhdi) and VMDK (libvmdk). The libraries' handles are not safe to
// share between threads: every call on one runs under its container's lock.

#include "evidence/containers.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <libewf.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include "evidence/container_evidence.h"
#include "evidence/library_text.h"
#include "platform/random_access_file.h"

namespace tessivar::evidence {

namespace {

std::string EwfText(libewf_error_t*& e) { return TakeText(e, libewf_error_sprint, libewf_error_free); }
std::string VhdiText(libvhdi_error_t*& e) { return TakeText(e, libvhdi_error_sprint, libvhdi_error_free); }
std::string VmdkText(libvmdk_error_t*& e) { return TakeText(e, libvmdk_error_sprint, libvmdk_error_free); }

// True when the EWF segment file at `path` ends in a "next" section, so that another segment
// must follow it. Its sections are a chain: each descriptor names the offset of the next one, and
// the last names itself. Bounded by the file's size and a count.
bool EwfSegmentWantsNext(const std::string& path) {
  std::unique_ptr<RandomAccessFile> file = OpenRandomAccessFile(path, false);
  if (!file) return false;
  uint64_t size = file->Size();
  uint64_t at = 13;  // after the file header
  bool wants_next = false;
  for (int i = 0; i < 100000 && at + 76 <= size; ++i) {
    unsigned char d[32];
    if (file->ReadAt(d, sizeof d, at) != int64_t(sizeof d)) break;
    uint64_t next = 0;
    for (int b = 7; b >= 0; --b) next = next << 8 | d[16 + b];
    if (next == at || next <= at) {
      wants_next = std::memcmp(d, "next", 5) == 0;
      break;
    }
    at = next;
  }
  return wants_next;
}

class EwfEvidence final : public ContainerEvidence {
 public:
  explicit EwfEvidence(std::string path) : ContainerEvidence(std::move(path), EvidenceFormat::kEwf) {}
  ~EwfEvidence() override {
    if (!handle_) return;
    libewf_handle_close(handle_, nullptr);
    libewf_handle_free(&handle_, nullptr);
  }

  bool Open(std::string* error) {
    libewf_error_t* e = nullptr;
    char** names = nullptr;
    int count = 0;
    if (libewf_glob(path_.c_str(), path_.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &e) != 1 || count < 1) {
      if (error) *error = "Can't find the segments of " + path_ + ": " + EwfText(e);
      return false;
    }
    std::string last = names[count - 1];
    bool opened = libewf_handle_initialize(&handle_, &e) == 1 &&
                  libewf_handle_open(handle_, names, count, LIBEWF_OPEN_READ, &e) == 1 &&
                  libewf_handle_get_media_size(handle_, &size_, &e) == 1;
    std::string why = opened ? std::string() : EwfText(e);
    libewf_glob_free(names, count, nullptr);
    if (!opened) {
      if (error) *error = "Can't open " + path_ + " as E01: " + why;
      return false;
    }
    // The library reads a set with its last segments missing as zeros: the chain of the last
    // segment found tells.
    if (EwfSegmentWantsNext(last)) {
      std::string missing = NextSegmentName(last);
      if (error) *error = "A segment of " + path_ + " is missing: " + (missing.empty() ? "the one after " + last : missing);
      return false;
    }
    if (libewf_handle_get_bytes_per_sector(handle_, &bytes_per_sector_, nullptr) != 1 || bytes_per_sector_ == 0)
      bytes_per_sector_ = 512;
    // What is left of a segment cut short still reads; the rest would read as zeros.
    if (libewf_handle_segment_files_corrupted(handle_, nullptr) == 1)
      damage_ = path_ + ": a segment file of the set is damaged or cut short, so what it held can't be read";
    return true;
  }

  std::string Damage() const override { return damage_; }
  uint32_t SectorSize() const override { return bytes_per_sector_; }

 protected:
  bool ReadLocked(void* buffer, size_t count, uint64_t offset, std::string* why) override {
    libewf_error_t* e = nullptr;
    uint32_t before = 0, after = 0;
    libewf_handle_get_number_of_checksum_errors(handle_, &before, nullptr);
    ssize_t got = libewf_handle_read_random(handle_, buffer, count, off64_t(offset), &e);
    libewf_handle_get_number_of_checksum_errors(handle_, &after, nullptr);
    if (got != ssize_t(count)) {
      *why = ReadFailure(offset, got, got < 0 ? EwfText(e) : "");
      if (e) libewf_error_free(&e);
      return false;
    }
    // A chunk that fails its checksum, can't be decompressed or is missing comes back as zeros.
    // The library notes its sectors once, when first read: a later read of them only matches.
    if (after != before || InDamagedSectors(offset, count, after)) {
      *why = "A chunk of " + path_ + " near offset " + std::to_string(offset) +
             " is damaged (it is missing, can't be decompressed or fails its checksum)";
      return false;
    }
    return true;
  }

 private:
  bool InDamagedSectors(uint64_t offset, size_t count, uint32_t ranges) {
    uint64_t first = offset / bytes_per_sector_, end = (offset + count + bytes_per_sector_ - 1) / bytes_per_sector_;
    for (uint32_t i = 0; i < ranges; ++i) {
      uint64_t start = 0, sectors = 0;
      if (libewf_handle_get_checksum_error(handle_, i, &start, &sectors, nullptr) == 1 && start < end &&
          first < start + sectors)
        return true;
    }
    return false;
  }

  libewf_handle_t* handle_ = nullptr;
  uint32_t bytes_per_sector_ = 512;
  std::string damage_;
};

class VhdiEvidence final : public ContainerEvidence {
 public:
  explicit VhdiEvidence(std::string path) : ContainerEvidence(std::move(path), EvidenceFormat::kVhd) {}
  ~VhdiEvidence() override {
    if (!file_) return;
    libvhdi_file_close(file_, nullptr);
    libvhdi_file_free(&file_, nullptr);
  }
  bool Open(std::string* error) {
    libvhdi_error_t* e = nullptr;
    uint32_t type = 0;
    bool opened = libvhdi_file_initialize(&file_, &e) == 1 &&
                  libvhdi_file_open(file_, path_.c_str(), LIBVHDI_OPEN_READ, &e) == 1 &&
                  libvhdi_file_get_disk_type(file_, &type, &e) == 1 &&
                  libvhdi_file_get_media_size(file_, &size_, &e) == 1;
    if (!opened) {
      if (error) *error = "Can't open " + path_ + " as VHD/VHDX: " + VhdiText(e);
      return false;
    }
    if (type == LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
      if (error) *error = path_ + " is a differencing disk: open the disk it was made from";
      return false;
    }
    return true;
  }

 protected:
  bool ReadLocked(void* buffer, size_t count, uint64_t offset, std::string* why) override {
    libvhdi_error_t* e = nullptr;
    ssize_t got = libvhdi_file_read_buffer_at_offset(file_, buffer, count, off64_t(offset), &e);
    if (got == ssize_t(count)) return true;
    *why = ReadFailure(offset, got, got < 0 ? VhdiText(e) : "");
    if (e) libvhdi_error_free(&e);
    return false;
  }

 private:
  libvhdi_file_t* file_ = nullptr;
};

class VmdkEvidence final : public ContainerEvidence {
 public:
  explicit VmdkEvidence(std::string path) : ContainerEvidence(std::move(path), EvidenceFormat::kVmdk) {}
  ~VmdkEvidence() override {
    if (!handle_) return;
    libvmdk_handle_close(handle_, nullptr);
    libvmdk_handle_free(&handle_, nullptr);
  }
  bool Open(std::string* error) {
    libvmdk_error_t* e = nullptr;
    bool opened = libvmdk_handle_initialize(&handle_, &e) == 1 &&
                  libvmdk_handle_open(handle_, path_.c_str(), LIBVMDK_OPEN_READ, &e) == 1 &&
                  libvmdk_handle_open_extent_data_files(handle_, &e) == 1 &&
                  libvmdk_handle_get_media_size(handle_, &size_, &e) == 1;
    if (!opened) {
      if (error) *error = "Can't open " + path_ + " as VMDK: " + VmdkText(e);
      return false;
    }
    int type = 0;
    compressed_ = libvmdk_handle_get_disk_type(handle_, &type, nullptr) == 1 && type == LIBVMDK_DISK_TYPE_STREAM_OPTIMIZED;
    return true;
  }
  bool Compressed() const { return compressed_; }

 protected:
  bool ReadLocked(void* buffer, size_t count, uint64_t offset, std::string* why) override {
    libvmdk_error_t* e = nullptr;
    ssize_t got = libvmdk_handle_read_buffer_at_offset(handle_, buffer, count, off64_t(offset), &e);
    if (got == ssize_t(count)) return true;
    *why = ReadFailure(offset, got, got < 0 ? VmdkText(e) : "");
    if (e) libvmdk_error_free(&e);
    return false;
  }

 private:
  libvmdk_handle_t* handle_ = nullptr;
  bool compressed_ = false;
};

template <typename T>
std::shared_ptr<EvidenceRange> OpenAs(const std::string& path, std::string* error) {
  auto evidence = std::make_shared<T>(path);
  if (!evidence->Open(error)) return nullptr;
  return evidence;
}

}  // namespace

bool ContainerFormatOf(const std::string& path, EvidenceFormat& format) {
  if (libewf_check_file_signature(path.c_str(), nullptr) == 1) format = EvidenceFormat::kEwf;
  else if (libvhdi_check_file_signature(path.c_str(), nullptr) == 1) format = EvidenceFormat::kVhd;
  else if (libvmdk_check_file_signature(path.c_str(), nullptr) == 1) format = EvidenceFormat::kVmdk;
  else if (IsQcow(path)) format = EvidenceFormat::kQcow;
  else return false;
  return true;
}

std::shared_ptr<EvidenceRange> OpenEwf(const std::string& path, std::string* error) { return OpenAs<EwfEvidence>(path, error); }
std::shared_ptr<EvidenceRange> OpenVhdi(const std::string& path, std::string* error) { return OpenAs<VhdiEvidence>(path, error); }
std::shared_ptr<EvidenceRange> OpenVmdk(const std::string& path, std::string* error, bool* compressed) {
  auto evidence = std::make_shared<VmdkEvidence>(path);
  if (!evidence->Open(error)) return nullptr;
  if (compressed) *compressed = evidence->Compressed();
  return evidence;
}

}  // namespace tessivar::evidence
