// QCOW2 (and QCOW1) disks through libqcow, compressed clusters included, with their backing files
// when each is beside the one that names it and proves to fit under it.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <libqcow.h>

#include "evidence/container_evidence.h"
#include "evidence/containers.h"
#include "evidence/library_text.h"
#include "evidence/qcow_cut_clusters.h"
#include "platform/random_access_file.h"

namespace tessivar::evidence {

namespace {

std::string QcowText(libqcow_error_t*& e) { return TakeText(e, libqcow_error_sprint, libqcow_error_free); }

class QcowEvidence final : public ContainerEvidence {
 public:
  explicit QcowEvidence(std::string path) : ContainerEvidence(std::move(path), EvidenceFormat::kQcow) {}
  ~QcowEvidence() override {
    // The child first: it reads through its parent until it is closed.
    for (libqcow_file_t*& file : files_) {
      libqcow_file_close(file, nullptr);
      libqcow_file_free(&file, nullptr);
    }
  }

  bool Open(std::string* error) {
    uint64_t child_size = 0;
    std::string path = path_;
    for (int depth = 0;; ++depth) {
      if (depth >= kMaxChainDepth) return Refuse(error, path_ + " is a chain of more than " + std::to_string(kMaxChainDepth) + " snapshots");
      libqcow_file_t* file = nullptr;
      libqcow_error_t* e = nullptr;
      if (libqcow_file_initialize(&file, &e) != 1) return Refuse(error, "Can't open " + path + " as QCOW2: " + QcowText(e));
      if (libqcow_file_open(file, path.c_str(), LIBQCOW_OPEN_READ, &e) != 1) {
        libqcow_file_free(&file, nullptr);
        return Refuse(error, "Can't open " + path + " as QCOW2: " + QcowText(e));
      }
      files_.push_back(file);
      if (std::unique_ptr<RandomAccessFile> raw = OpenRandomAccessFile(path, false)) {
        std::vector<ByteSpan> cut = QcowClustersCutShort(*raw);
        cut_.insert(cut_.end(), cut.begin(), cut.end());
      }
      uint32_t encryption = 0;
      uint64_t size = 0;
      if (libqcow_file_get_encryption_method(file, &encryption, &e) != 1 ||
          libqcow_file_get_media_size(file, &size, &e) != 1)
        return Refuse(error, "Can't open " + path + " as QCOW2: " + QcowText(e));
      if (encryption != LIBQCOW_ENCRYPTION_METHOD_NONE)
        return Refuse(error, path + " is an encrypted QCOW2 disk, which can't be read without its key");
      if (depth == 0) {
        size_ = size;
      } else {
        // A backing file larger than the disk made on it is not its backing file.
        if (size > child_size)
          return Refuse(error, path_ + ": " + path + " is larger than the snapshot made on it, so it isn't its backing file");
        libqcow_file_t* child = files_[files_.size() - 2];
        if (libqcow_file_set_parent_file(child, file, &e) != 1)
          return Refuse(error, "Can't attach " + path + " as the backing file of " + path_ + ": " + QcowText(e));
      }
      child_size = size;
      // The backing file the header names; none ends the chain.
      std::string hint = LibraryString(file, libqcow_file_get_utf8_backing_filename_size, libqcow_file_get_utf8_backing_filename);
      if (hint.empty()) return true;
      std::string why;
      std::string parent = ParentBeside(path, hint, &why);
      if (parent.empty()) return Refuse(error, path + " is a QCOW2 disk and " + why);
      if (libqcow_check_file_signature(parent.c_str(), nullptr) != 1)
        return Refuse(error, path + " is a QCOW2 snapshot of " + LastName(parent) +
                                 ", which is not a QCOW2 disk (a raw backing file can't be attached)");
      path = parent;
    }
  }

 protected:
  // Small reads (a file record, a resident stream) go through a few cached blocks: each would
  // otherwise inflate the whole compressed cluster it lies in again. Large ones go straight.
  bool ReadLocked(void* buffer, size_t count, uint64_t offset, std::string* why) override {
    // Beside a cluster cut short, only what was asked for is read, so the rest still reads.
    if (count >= kBlock || NearCut(offset, count)) return ReadDirect(buffer, count, offset, why);
    char* out = static_cast<char*>(buffer);
    while (count > 0) {
      uint64_t start = offset / kBlock * kBlock;
      const std::vector<char>* block = CachedBlock(start, why);
      if (!block) return false;
      size_t inside = size_t(offset - start), piece = std::min(count, block->size() - inside);
      std::memcpy(out, block->data() + inside, piece);
      out += piece;
      offset += piece;
      count -= piece;
    }
    return true;
  }

 private:
  bool NearCut(uint64_t offset, size_t count) const {
    uint64_t from = offset / kBlock * kBlock, to = offset + count + kBlock;
    for (const ByteSpan& c : cut_)
      if (from < c.offset + c.length && c.offset < to) return true;
    return false;
  }

  bool ReadDirect(void* buffer, size_t count, uint64_t offset, std::string* why) {
    for (const ByteSpan& c : cut_) {
      if (offset < c.offset + c.length && c.offset < offset + count) {
        *why = "Can't read " + path_ + " at " + std::to_string(std::max(offset, c.offset)) +
               ": the cluster it is kept in runs past the end of its file, which is cut short";
        return false;
      }
    }
    libqcow_error_t* e = nullptr;
    ssize_t got = libqcow_file_read_buffer_at_offset(files_.front(), buffer, count, off64_t(offset), &e);
    if (got == ssize_t(count)) return true;
    *why = ReadFailure(offset, got, got < 0 ? QcowText(e) : "");
    if (e) libqcow_error_free(&e);
    return false;
  }

  // The block at `start` (shorter at the media's end), read when it isn't cached; the least
  // recently used one gives way. A block that fails to read is never kept.
  const std::vector<char>* CachedBlock(uint64_t start, std::string* why) {
    ++clock_;
    for (Cached& c : cache_) {
      if (c.start == start && !c.data.empty()) {
        c.used = clock_;
        return &c.data;
      }
    }
    Cached* slot = &cache_[0];
    for (Cached& c : cache_)
      if (c.used < slot->used) slot = &c;
    slot->data.resize(size_t(std::min<uint64_t>(kBlock, size_ - start)));
    if (!ReadDirect(slot->data.data(), slot->data.size(), start, why)) {
      slot->data.clear();
      slot->used = 0;
      return nullptr;
    }
    slot->start = start;
    slot->used = clock_;
    return &slot->data;
  }

  static constexpr size_t kBlock = 64 << 10;  // QCOW2's default cluster size
  struct Cached {
    uint64_t start = 0;
    uint64_t used = 0;  // 0: empty
    std::vector<char> data;
  };
  std::array<Cached, 32> cache_;
  uint64_t clock_ = 0;
  std::vector<libqcow_file_t*> files_;  // the disk named, then its backing files in order
  // What the files map to clusters cut short by their ends: never read through libqcow.
  std::vector<ByteSpan> cut_;
};

}  // namespace

bool IsQcow(const std::string& path) { return libqcow_check_file_signature(path.c_str(), nullptr) == 1; }

std::shared_ptr<EvidenceRange> OpenQcow(const std::string& path, std::string* error) {
  auto evidence = std::make_shared<QcowEvidence>(path);
  if (!evidence->Open(error)) return nullptr;
  return evidence;
}

}  // namespace tessivar::evidence
