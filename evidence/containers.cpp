// E01 (libewf) and VHD and VHDX (libvhdi), and the signatures of every container (VMDK and QCOW2
// have files of their own).

#include "evidence/containers.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <libewf.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include "evidence/container_evidence.h"
#include "evidence/library_text.h"
#include "platform/digest.h"
#include "platform/random_access_file.h"

namespace tessivar::evidence {

namespace {

std::string EwfText(libewf_error_t*& e) { return TakeText(e, libewf_error_sprint, libewf_error_free); }
std::string VhdiText(libvhdi_error_t*& e) { return TakeText(e, libvhdi_error_sprint, libvhdi_error_free); }

// True when the file at `path` starts as an Ex01 or Lx01 segment does.
bool EwfVersion2(const std::string& path) {
  std::unique_ptr<RandomAccessFile> file = OpenRandomAccessFile(path, false);
  unsigned char head[8];
  return file && file->ReadAt(head, sizeof head, 0) == int64_t(sizeof head) &&
         (std::memcmp(head, "EVF2\r\n\x81\0", 8) == 0 || std::memcmp(head, "LEF2\r\n\x81\0", 8) == 0);
}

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
      if (error) {
        *error = EwfVersion2(path_) ? path_ + " is an Ex01 (EWF version 2) image, which this libewf can't open: " + why
                                    : "Can't open " + path_ + " as E01: " + why;
      }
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
    ReadStoredFacts();
    // What is left of a segment cut short still reads; the rest would read as zeros.
    if (libewf_handle_segment_files_corrupted(handle_, nullptr) == 1)
      damage_ = path_ + ": a segment file of the set is damaged or cut short, so what it held can't be read";
    return true;
  }

  std::string Damage() const override { return damage_; }
  StoredFacts Stored() const override { return stored_; }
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
    std::optional<std::pair<uint64_t, uint64_t>> damaged = DamagedSectorsIn(offset, count, after);
    if (after != before || damaged) {
      *why = "A chunk of " + path_ + " is damaged (it is missing, can't be decompressed or fails its checksum)";
      if (damaged) {
        uint64_t from = damaged->first * bytes_per_sector_, to = (damaged->first + damaged->second) * bytes_per_sector_;
        *why += ": bytes " + std::to_string(from) + " to " + std::to_string(to) + " of the media can't be read";
      } else {
        *why += " near offset " + std::to_string(offset);
      }
      return false;
    }
    return true;
  }

 private:
  // The first damaged sector range the library has noted that meets the read (first, count).
  std::optional<std::pair<uint64_t, uint64_t>> DamagedSectorsIn(uint64_t offset, size_t count, uint32_t ranges) {
    uint64_t first = offset / bytes_per_sector_, end = (offset + count + bytes_per_sector_ - 1) / bytes_per_sector_;
    for (uint32_t i = 0; i < ranges; ++i) {
      uint64_t start = 0, sectors = 0;
      if (libewf_handle_get_checksum_error(handle_, i, &start, &sectors, nullptr) == 1 && start < end &&
          first < start + sectors)
        return std::pair{start, sectors};
    }
    return std::nullopt;
  }

  // Read once at opening, before any other thread can reach the handle.
  void ReadStoredFacts() {
    uint8_t md5[16], sha1[20];
    if (libewf_handle_get_md5_hash(handle_, md5, sizeof md5, nullptr) == 1) stored_.md5 = HexLower(md5, sizeof md5);
    if (libewf_handle_get_sha1_hash(handle_, sha1, sizeof sha1, nullptr) == 1) stored_.sha1 = HexLower(sha1, sizeof sha1);
    uint32_t count = 0;
    if (libewf_handle_get_number_of_header_values(handle_, &count, nullptr) != 1) return;
    for (uint32_t i = 0; i < count && i < 64; ++i) {
      uint8_t id[64] = {};
      if (libewf_handle_get_header_value_identifier(handle_, i, id, sizeof id, nullptr) != 1) continue;
      std::string key(reinterpret_cast<const char*>(id));
      const char* label = HeaderLabel(key);
      if (!label) continue;
      size_t size = 0;
      if (libewf_handle_get_utf8_header_value_size(handle_, id, key.size(), &size, nullptr) != 1 || size <= 1 ||
          size > 65536)
        continue;
      std::vector<uint8_t> value(size);
      if (libewf_handle_get_utf8_header_value(handle_, id, key.size(), value.data(), size, nullptr) != 1) continue;
      std::string text(reinterpret_cast<const char*>(value.data()));
      if (!text.empty()) stored_.facts.emplace_back(label, text);
    }
  }
  // The acquisition facts shown, by the library's names for them; the password's hash is not.
  static const char* HeaderLabel(const std::string& key) {
    static const std::pair<const char*, const char*> kLabels[] = {
        {"case_number", "Case number"},       {"evidence_number", "Evidence number"},
        {"description", "Description"},       {"examiner_name", "Examiner"},
        {"notes", "Notes"},                   {"acquiry_date", "Acquired"},
        {"system_date", "System date"},       {"acquiry_operating_system", "Acquired on"},
        {"acquiry_software", "Software"},     {"acquiry_software_version", "Software version"},
        {"model", "Model"},                   {"serial_number", "Serial number"},
        {"device_label", "Device label"}};
    for (const auto& [name, label] : kLabels)
      if (key == name) return label;
    return nullptr;
  }

  libewf_handle_t* handle_ = nullptr;
  uint32_t bytes_per_sector_ = 512;
  std::string damage_;
  StoredFacts stored_;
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
      std::string parent =
          LastName(LibraryString(file_, libvhdi_file_get_utf8_parent_filename_size, libvhdi_file_get_utf8_parent_filename));
      if (error)
        *error = path_ + " is a VHD/VHDX differencing disk" + (parent.empty() ? "" : " made on " + parent) +
                 ", which Tessivar can't read: open the disk it was made from";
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

std::string UnreadableFormatOf(const std::string& path) {
  std::unique_ptr<RandomAccessFile> file = OpenRandomAccessFile(path, false);
  unsigned char head[512] = {};
  if (!file || file->ReadAt(head, sizeof head, 0) != int64_t(sizeof head)) return {};
  // A dynamic or differencing VHD keeps a copy of its footer at its start, and its block table
  // is found only through the footer at its end.
  if (std::memcmp(head, "conectix", 8) == 0)
    return path + " is a VHD whose footer is missing (its end was cut off), so its blocks can't be found";
  if (std::memcmp(head, "vhdxfile", 8) == 0) return path + " is a VHDX disk whose headers can't be read";
  if (std::memcmp(head + 64, "\x7f\x10\xda\xbe", 4) == 0)
    return path + " is a VirtualBox disk (VDI), a format Tessivar can't read: convert it to raw first (qemu-img convert -O raw)";
  if (std::memcmp(head, "WithoutFreeSpace", 16) == 0 || std::memcmp(head, "WithouFreSpacExt", 16) == 0)
    return path + " is a Parallels disk, a format Tessivar can't read: convert it to raw first (qemu-img convert -O raw)";
  if (EwfVersion2(path)) return path + " is an Ex01 (EWF version 2) image, which this libewf can't open";
  if (std::memcmp(head, "LVF\x09\x0d\x0a\xff\x00", 8) == 0)
    return path + " is a logical evidence file (L01), which holds files, not a disk";
  return {};
}

std::shared_ptr<EvidenceRange> OpenEwf(const std::string& path, std::string* error) { return OpenAs<EwfEvidence>(path, error); }
std::shared_ptr<EvidenceRange> OpenVhdi(const std::string& path, std::string* error) { return OpenAs<VhdiEvidence>(path, error); }

}  // namespace tessivar::evidence
