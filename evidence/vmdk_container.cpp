// VMDK disks through libvmdk. The file named is the evidence: a descriptor embedded in a sparse
// extent describes that file itself, whatever extent name it still carries; a separate extent or
// a snapshot's parent is opened only beside the file that names it, and only once it proves to
// belong (the extent's header and size, the parent's content id).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <libbfio.h>
#include <libvmdk.h>

#include "evidence/container_evidence.h"
#include "evidence/containers.h"
#include "evidence/library_text.h"
#include "evidence/little_endian.h"
#include "platform/random_access_file.h"

namespace tessivar::evidence {

namespace {

std::string VmdkText(libvmdk_error_t*& e) { return TakeText(e, libvmdk_error_sprint, libvmdk_error_free); }

constexpr uint32_t kNoParent = 0xFFFFFFFF;

// The sparse extent header ("KDMV") at the start of `file`: its capacity in sectors and the CID
// of the descriptor embedded in it, when it carries one.
struct SparseHeader {
  uint64_t capacity = 0;
  bool has_cid = false;
  uint32_t cid = 0;
};

std::optional<SparseHeader> ReadSparseHeader(const std::string& path) {
  std::unique_ptr<RandomAccessFile> file = OpenRandomAccessFile(path, false);
  unsigned char h[512];
  if (!file || file->ReadAt(h, sizeof h, 0) != int64_t(sizeof h) || std::memcmp(h, "KDMV", 4) != 0) return std::nullopt;
  SparseHeader out;
  out.capacity = Le64(h + 12);
  uint64_t at = Le64(h + 28), sectors = Le64(h + 36);
  if (at == 0 || sectors == 0 || sectors > 2048 || at > file->Size() / 512) return out;
  std::string text(size_t(sectors * 512), '\0');
  int64_t got = file->ReadAt(text.data(), text.size(), at * 512);
  if (got <= 0) return out;
  text.resize(size_t(got));
  for (size_t line = 0; line < text.size();) {
    size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    if (text.compare(line, 4, "CID=") == 0) {
      out.cid = uint32_t(std::strtoul(text.substr(line + 4, 8).c_str(), nullptr, 16));
      out.has_cid = true;
      break;
    }
    line = end + 1;
  }
  return out;
}

// One file of the chain: its handle and, for an embedded descriptor, the pool that holds the file
// itself as the one extent.
struct Layer {
  libvmdk_handle_t* handle = nullptr;
  libbfio_pool_t* pool = nullptr;
  std::string path;
};

class VmdkEvidence final : public ContainerEvidence {
 public:
  explicit VmdkEvidence(std::string path) : ContainerEvidence(std::move(path), EvidenceFormat::kVmdk) {}
  ~VmdkEvidence() override {
    // The child first: it reads through its parent until it is closed.
    for (Layer& layer : layers_) {
      libvmdk_handle_close(layer.handle, nullptr);
      libvmdk_handle_free(&layer.handle, nullptr);
    }
    for (Layer& layer : layers_)
      if (layer.pool) libbfio_pool_free(&layer.pool, nullptr);
  }

  bool Compressed() const { return compressed_; }

  bool Open(std::string* error) {
    std::string path = path_;
    for (int depth = 0;; ++depth) {
      if (depth >= kMaxChainDepth) return Refuse(error, path_ + " is a chain of more than " + std::to_string(kMaxChainDepth) + " snapshots");
      layers_.push_back({nullptr, nullptr, path});
      Layer& layer = layers_.back();
      libvmdk_error_t* e = nullptr;
      if (libvmdk_handle_initialize(&layer.handle, &e) != 1 ||
          libvmdk_handle_open(layer.handle, path.c_str(), LIBVMDK_OPEN_READ, &e) != 1) {
        if (layer.handle) libvmdk_handle_free(&layer.handle, nullptr);
        layers_.pop_back();
        return Refuse(error, "Can't open " + path + " as VMDK: " + VmdkText(e));
      }
      if (!OpenExtents(layer, error)) return false;
      uint32_t cid = 0, parent_cid = kNoParent;
      libvmdk_handle_get_content_identifier(layer.handle, &cid, nullptr);
      int has_parent = libvmdk_handle_get_parent_content_identifier(layer.handle, &parent_cid, nullptr);
      if (depth == 0) {
        if (libvmdk_handle_get_media_size(layer.handle, &size_, &e) != 1)
          return Refuse(error, "Can't open " + path + " as VMDK: " + VmdkText(e));
        int type = 0;
        compressed_ = libvmdk_handle_get_disk_type(layer.handle, &type, nullptr) == 1 &&
                      type == LIBVMDK_DISK_TYPE_STREAM_OPTIMIZED;
      } else {
        Layer& child = layers_[layers_.size() - 2];
        if (cid != child_parent_cid_)
          return Refuse(error, child.path + " is a snapshot whose parent's content id is " + Hex(child_parent_cid_) + ", but " +
                                   path + " has " + Hex(cid) + ": it isn't its parent");
        if (libvmdk_handle_set_parent_handle(child.handle, layer.handle, &e) != 1)
          return Refuse(error, "Can't attach " + path + " as the parent of " + child.path + ": " + VmdkText(e));
      }
      if (has_parent != 1 || parent_cid == kNoParent) return true;
      std::string hint = LibraryString(layer.handle, libvmdk_handle_get_utf8_parent_filename_size,
                                       libvmdk_handle_get_utf8_parent_filename),
                  why;
      std::string parent = ParentBeside(path, hint, &why);
      if (parent.empty()) return Refuse(error, path + " is " + why);
      child_parent_cid_ = parent_cid;
      path = parent;
    }
  }

 protected:
  bool ReadLocked(void* buffer, size_t count, uint64_t offset, std::string* why) override {
    libvmdk_error_t* e = nullptr;
    ssize_t got = libvmdk_handle_read_buffer_at_offset(layers_.front().handle, buffer, count, off64_t(offset), &e);
    if (got == ssize_t(count)) return true;
    *why = ReadFailure(offset, got, got < 0 ? VmdkText(e) : "");
    if (e) libvmdk_error_free(&e);
    return false;
  }

 private:
  static std::string Hex(uint32_t v) {
    char text[12];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
  }

  // The extents of `layer`: the file itself when it carries its descriptor, else each file its
  // descriptor names, beside it, once it proves to be that extent.
  bool OpenExtents(Layer& layer, std::string* error) {
    libvmdk_error_t* e = nullptr;
    int count = 0;
    if (libvmdk_handle_get_number_of_extents(layer.handle, &count, &e) != 1 || count < 1)
      return Refuse(error, "Can't open " + layer.path + " as VMDK: " + (e ? VmdkText(e) : "its descriptor names no extent"));
    std::optional<SparseHeader> own = ReadSparseHeader(layer.path);
    std::string folder = layer.path.substr(0, layer.path.size() - LastName(layer.path).size());
    uint32_t cid = 0;
    libvmdk_handle_get_content_identifier(layer.handle, &cid, nullptr);
    for (int i = 0; i < count; ++i) {
      libvmdk_extent_descriptor_t* extent = nullptr;
      int type = 0;
      off64_t start = 0;
      size64_t bytes = 0;
      if (libvmdk_handle_get_extent_descriptor(layer.handle, i, &extent, &e) != 1 ||
          libvmdk_extent_descriptor_get_type(extent, &type, &e) != 1 ||
          libvmdk_extent_descriptor_get_range(extent, &start, &bytes, &e) != 1) {
        if (extent) libvmdk_extent_descriptor_free(&extent, nullptr);
        return Refuse(error, "Can't read the extents of " + layer.path + ": " + VmdkText(e));
      }
      std::string name = LibraryString(extent, libvmdk_extent_descriptor_get_utf8_filename_size,
                                       libvmdk_extent_descriptor_get_utf8_filename);
      libvmdk_extent_descriptor_free(&extent, nullptr);
      if (own) {
        // The descriptor came from inside this file: it describes this file, one sparse extent.
        if (count != 1 || type != LIBVMDK_EXTENT_TYPE_SPARSE)
          return Refuse(error, layer.path + " carries its own descriptor, but that names " + std::to_string(count) +
                                   " extents: it can't be told which file each is");
        if (own->capacity * 512 != bytes)
          return Refuse(error, layer.path + ": its header holds " + std::to_string(own->capacity) +
                                   " sectors, but its descriptor describes " + std::to_string(bytes / 512));
        return OpenItselfAsExtent(layer, error);
      }
      if (type == LIBVMDK_EXTENT_TYPE_ZERO) continue;
      std::string why = ExtentRefusal(folder, name, type, uint64_t(start), bytes, cid);
      if (!why.empty())
        return Refuse(error, layer.path + " names its extent " + (name.empty() ? "(no name)" : name) + ", but " + why +
                                 ": it is not read in its place");
    }
    if (libvmdk_handle_set_extent_data_files_path(layer.handle, folder.empty() ? "." : folder.c_str(),
                                                  folder.empty() ? 1 : folder.size(), &e) != 1 ||
        libvmdk_handle_open_extent_data_files(layer.handle, &e) != 1)
      return Refuse(error, "Can't open the extents of " + layer.path + ": " + VmdkText(e));
    return true;
  }

  // Why the file the descriptor names as an extent is not taken for it; empty when it proves to be.
  static std::string ExtentRefusal(const std::string& folder, const std::string& name, int type, uint64_t start,
                                   uint64_t bytes, uint32_t cid) {
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
      return "only a file beside the descriptor is looked for";
    std::string path = folder + name;
    if (TypeOfFile(path) != FileType::kRegular) return path + " isn't there";
    if (type == LIBVMDK_EXTENT_TYPE_SPARSE || type == LIBVMDK_EXTENT_TYPE_VMFS_SPARSE) {
      std::optional<SparseHeader> header = ReadSparseHeader(path);
      if (!header) return path + " has no sparse extent header";
      if (header->capacity * 512 != bytes)
        return path + " holds " + std::to_string(header->capacity) + " sectors, not the " + std::to_string(bytes / 512) +
               " the descriptor names";
      if (header->has_cid && header->cid != cid) return path + " belongs to another disk (its content id differs)";
      return {};
    }
    std::unique_ptr<RandomAccessFile> file = OpenRandomAccessFile(path, false);
    if (!file) return path + " can't be opened";
    if (file->Size() < start || file->Size() - start < bytes)
      return path + " holds " + std::to_string(file->Size()) + " bytes, fewer than the descriptor names";
    return {};
  }

  static bool OpenItselfAsExtent(Layer& layer, std::string* error) {
    libbfio_handle_t* file = nullptr;
    libbfio_error_t* be = nullptr;
    int entry = 0;
    bool pooled = libbfio_pool_initialize(&layer.pool, 0, 1, &be) == 1 && libbfio_file_initialize(&file, &be) == 1 &&
                  libbfio_file_set_name(file, layer.path.c_str(), layer.path.size(), &be) == 1 &&
                  libbfio_pool_append_handle(layer.pool, &entry, file, LIBBFIO_OPEN_READ, &be) == 1;
    if (!pooled) {
      if (file) libbfio_handle_free(&file, nullptr);
      return Refuse(error, "Can't open " + layer.path + " as its own extent: " +
                               TakeText(be, libbfio_error_sprint, libbfio_error_free));
    }
    libvmdk_error_t* e = nullptr;
    if (libvmdk_handle_open_extent_data_files_file_io_pool(layer.handle, layer.pool, &e) != 1)
      return Refuse(error, "Can't open " + layer.path + " as its own extent: " + VmdkText(e));
    return true;
  }

  std::vector<Layer> layers_;  // the file named, then its parents in order
  uint32_t child_parent_cid_ = kNoParent;
  bool compressed_ = false;  // the file named keeps its grains compressed (streamOptimized)
};

}  // namespace

std::shared_ptr<EvidenceRange> OpenVmdk(const std::string& path, std::string* error, bool* compressed) {
  auto evidence = std::make_shared<VmdkEvidence>(path);
  if (!evidence->Open(error)) return nullptr;
  if (compressed) *compressed = evidence->Compressed();
  return evidence;
}

}  // namespace tessivar::evidence
