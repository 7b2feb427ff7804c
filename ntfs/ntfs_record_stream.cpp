/*
 * Finds a named $DATA attribute by walking an inode's file record and builds a reader over its
 * bytes. OpenStreamFromRecord gathers the matching extents, either through the library's attribute
 * lookup or from BaseRecordAttributes, and joins their runs into one list. The resident value or
 * that list goes to a RecordStreamReader, which keeps a share of the volume so that the mount
 * outlives the call. The caller holds the volume's lock while opening, whereas the reader takes
 * the lock itself when it reads clusters.
 */
#include "ntfs/ntfs_record_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <ntfs-3g/runlist.h>
}
#undef min
#undef max

namespace tessivar::ntfs3g {

namespace {

struct FreeRuns {
  void operator()(runlist_element* runs) const { std::free(runs); }
};
using Runs = std::unique_ptr<runlist_element, FreeRuns>;

// Compares the stored name as raw little-endian units, so case counts and nothing is converted.
// The name must first end inside the attribute: at offset 24 with 5 units it ends at 34, which the
// length has to reach.
bool SameName(const ATTR_RECORD* a, const std::vector<ntfschar>& name) {
  if (a->name_length != name.size()) return false;
  uint32_t name_end = uint32_t(le16_to_cpu(a->name_offset)) + 2u * a->name_length;
  if (name_end > le32_to_cpu(a->length)) return false;
  const auto* stored = reinterpret_cast<const u8*>(a) + le16_to_cpu(a->name_offset);
  return std::memcmp(stored, name.data(), 2 * name.size()) == 0;
}

class RecordStreamReader final : public StreamReader {
 public:
  RecordStreamReader(std::shared_ptr<Volume> volume, int64_t size, int64_t initialized, std::string resident, Runs runs)
      : volume_(std::move(volume)), size_(size), initialized_(initialized), resident_(std::move(resident)),
        runs_(std::move(runs)) {}
  ~RecordStreamReader() override {
    runs_.reset();
    volume_.reset();  // the last reference unmounts, which takes the lock
  }

  ssize_t Read(void* buffer, size_t count) override {
    if (pos_ >= size_ || count == 0) return 0;
    int64_t want = static_cast<int64_t>(std::min<uint64_t>(count, uint64_t(size_ - pos_)));
    auto* out = static_cast<char*>(buffer);
    // No run list means a resident value. OpenStreamFromRecord accepts a non-resident stream
    // without runs only at size 0, and that case has already returned above.
    if (!runs_) {
      std::memcpy(out, resident_.data() + pos_, size_t(want));
    } else {
      // Past the initialized size the stream reads as zeros, whatever the clusters hold.
      int64_t stored = std::clamp<int64_t>(initialized_ - pos_, 0, want);
      // With 1000 initialized bytes, a read of 300 at position 900 takes 100 from the clusters and
      // zeroes 200; at position 1200 the clamp gives 0 and the volume isn't touched.
      if (stored > 0) {
        std::lock_guard guard(volume_->lock());
        s64 got = ntfs_rl_pread(volume_->get(), runs_.get(), pos_, stored, out);
        // A short read counts as a failure, and pos_ stays where it was.
        if (got != stored) return -1;
      }
      std::memset(out + stored, 0, size_t(want - stored));
    }
    pos_ += want;
    return static_cast<ssize_t>(want);
  }

 private:
  std::shared_ptr<Volume> volume_;
  int64_t size_, initialized_;
  std::string resident_;
  Runs runs_;
  int64_t pos_ = 0;
};

}  // namespace

bool NameNeedsRecordRead(const std::vector<ntfschar>& name) {
  return std::find(name.begin(), name.end(), ntfschar(0)) != name.end();
}

// The attributes of the base record itself, in the order stored, without its attribute list.
std::vector<const ATTR_RECORD*> BaseRecordAttributes(ntfs_inode* ni) {
  // The pointers lead into ni->mrec, so they hold only as long as that record stays loaded.
  std::vector<const ATTR_RECORD*> found;
  const auto* record = reinterpret_cast<const u8*>(ni->mrec);
  uint32_t limit = std::min<uint32_t>(le32_to_cpu(ni->mrec->bytes_in_use), ni->vol->mft_record_size);
  uint32_t at = le16_to_cpu(ni->mrec->attrs_offset);
  while (at + 8 <= limit) {
    const auto* a = reinterpret_cast<const ATTR_RECORD*>(record + at);
    if (a->type == AT_END) break;
    uint32_t length = le32_to_cpu(a->length);
    // A length under 24 can't hold a resident header, and a length of 0 would keep the walk in
    // place forever. The subtraction can't wrap, since the loop condition puts at below limit.
    if (length < 24 || length > limit - at) break;
    if (a->type == AT_DATA) found.push_back(a);
    at += length;
  }
  return found;
}

std::optional<RecordStream> OpenStreamFromRecord(std::shared_ptr<Volume> volume, ntfs_inode* ni,
                                                 const std::vector<ntfschar>& name, bool base_record_only) {
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (!ctx) return std::nullopt;
  bool found = false, resident = false;
  int64_t size = 0, initialized = 0;
  std::string value;
  Runs runs;
  int failure = 0;
  std::vector<const ATTR_RECORD*> own;
  if (base_record_only) own = BaseRecordAttributes(ni);
  size_t next_own = 0;
  auto next = [&]() -> const ATTR_RECORD* {
    if (base_record_only) {
      if (next_own < own.size()) return own[next_own++];
      errno = ENOENT;
      return nullptr;
    }
    return ntfs_attr_lookup(AT_DATA, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) == 0 ? ctx->attr : nullptr;
  };
  // The extents come in VCN order; the first one holds the sizes and the flags.
  while (failure == 0) {
    const ATTR_RECORD* a = next();
    if (!a) break;
    if (a->name_length == 0 || !SameName(a, name)) continue;
    // In the base record alone a later extent may turn up without the first, which holds the
    // sizes, so it is passed over until the extent at VCN 0 is found.
    if (base_record_only && a->non_resident && sle64_to_cpu(a->lowest_vcn) != 0 && !found) continue;
    if (found && (resident || !a->non_resident)) {
      failure = EIO;  // a resident value has no further extents
    } else if (!found) {
      found = true;
      resident = !a->non_resident;
      if (a->flags & (ATTR_COMPRESSION_MASK | ATTR_IS_ENCRYPTED)) {
        failure = EOPNOTSUPP;
      } else if (resident) {
        uint32_t offset = le16_to_cpu(a->value_offset), length = le32_to_cpu(a->value_length);
        // Summed in 64 bits: an offset of 24 plus a length of 0xFFFFFFF0 would wrap to 8 in 32
        // bits and pass.
        if (uint64_t(offset) + length > le32_to_cpu(a->length)) failure = EIO;
        else value.assign(reinterpret_cast<const char*>(a) + offset, length);
        size = initialized = length;
      } else {
        size = sle64_to_cpu(a->data_size);
        initialized = std::min<int64_t>(sle64_to_cpu(a->initialized_size), size);
        if (size < 0 || initialized < 0) failure = EIO;
      }
    }
    // A resident stream goes round again too, so that a second match is caught as damage above.
    if (failure != 0 || resident) continue;
    // On success the library has taken the old list into the new one; on failure the old list
    // still belongs to runs, hence the release only after the null check.
    runlist_element* merged = ntfs_mapping_pairs_decompress(volume->get(), a, runs.get());
    if (!merged) {
      failure = errno ? errno : EIO;
      continue;
    }
    (void)runs.release();  // merged into the new list, which may have moved it
    runs.reset(merged);
  }
  if (failure == 0 && errno != ENOENT) failure = errno ? errno : EIO;  // the lookup itself failed
  ntfs_attr_put_search_ctx(ctx);
  if (failure == 0 && !found) failure = ENOENT;
  if (failure == 0 && !resident && !runs && size > 0) failure = EIO;
  if (failure != 0) {
    errno = failure;
    return std::nullopt;
  }
  RecordStream stream;
  stream.size = size;
  stream.reader = std::make_unique<RecordStreamReader>(std::move(volume), size, initialized, std::move(value),
                                                       std::move(runs));
  return stream;
}

}  // namespace tessivar::ntfs3g
