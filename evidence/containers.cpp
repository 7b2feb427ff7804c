// VHD and VHDX (libvhdi), and the signatures of every container (E01, VMDK and QCOW2 have files
// of their own).

#include "evidence/containers.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <libewf.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include "evidence/container_evidence.h"
#include "evidence/library_text.h"
#include "platform/random_access_file.h"

namespace tessivar::evidence {

namespace {

std::string VhdiText(libvhdi_error_t*& e) { return TakeText(e, libvhdi_error_sprint, libvhdi_error_free); }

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
  if (IsEwfVersion2(path)) return path + " is an Ex01 (EWF version 2) image, which this libewf can't open";
  if (std::memcmp(head, "LVF\x09\x0d\x0a\xff\x00", 8) == 0)
    return path + " is a logical evidence file (L01), which holds files, not a disk";
  return {};
}

std::shared_ptr<EvidenceRange> OpenVhdi(const std::string& path, std::string* error) { return OpenAs<VhdiEvidence>(path, error); }

}  // namespace tessivar::evidence
