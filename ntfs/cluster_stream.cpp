#include "ntfs/cluster_stream.h"

#include <algorithm>
#include <cstring>

namespace tessivar {

namespace {

constexpr uint16_t kAttrCompressed = 0x00FF, kAttrEncrypted = 0x4000;

class RangeStreamReader final : public StreamReader {
 public:
  RangeStreamReader(std::shared_ptr<EvidenceRange> range, uint64_t cluster_size, StreamLayout layout)
      : range_(std::move(range)), cluster_size_(cluster_size), layout_(std::move(layout)) {}
  ssize_t Read(void* buffer, size_t count) override {
    if (pos_ >= layout_.size || count == 0) return 0;
    size_t want = static_cast<size_t>(std::min<uint64_t>(count, uint64_t(layout_.size - pos_)));
    auto* out = static_cast<char*>(buffer);
    if (layout_.resident) {
      if (uint64_t(pos_) + want > layout_.value.size()) return -1;
      std::memcpy(out, layout_.value.data() + pos_, want);
    } else {
      std::memset(out, 0, want);
      for (size_t done = 0; done < want;) {
        uint64_t at = uint64_t(pos_) + done;
        uint64_t vcn = at / cluster_size_;
        size_t piece = want - done;
        if (int64_t(at) < layout_.initialized) {
          const MftRun* run = nullptr;
          for (const auto& r : layout_.runs)
            if (vcn >= r.vcn && vcn - r.vcn < r.length) run = &r;
          if (!run) return -1;  // a hole in the runs: damage
          // As far as the run and the initialized bytes go, in one read.
          uint64_t clusters_left = run->vcn + run->length - vcn;
          uint64_t run_left = clusters_left > UINT64_MAX / cluster_size_ ? UINT64_MAX
                                                                         : clusters_left * cluster_size_ - at % cluster_size_;
          piece = static_cast<size_t>(std::min<uint64_t>({piece, run_left, uint64_t(layout_.initialized) - at}));
          if (run->lcn >= 0) {
            uint64_t cluster = uint64_t(run->lcn) + (vcn - run->vcn);
            if (cluster > (UINT64_MAX - cluster_size_) / cluster_size_) return -1;  // no such place
            uint64_t offset = cluster * cluster_size_ + at % cluster_size_;
            std::string error;
            if (!range_->ReadAt(out + done, piece, offset, &error)) return -1;
          }
        }
        done += piece;
      }
    }
    pos_ += int64_t(want);
    return static_cast<ssize_t>(want);
  }
  uint64_t SkipSparseStart() override {
    if (pos_ != 0 || layout_.resident) return 0;
    // The runs in the order of their clusters: up to the first one stored, each must be sparse.
    std::vector<const MftRun*> runs;
    for (const auto& r : layout_.runs) runs.push_back(&r);
    std::sort(runs.begin(), runs.end(), [](const MftRun* a, const MftRun* b) { return a->vcn < b->vcn; });
    uint64_t vcn = 0;
    for (const MftRun* r : runs) {
      if (r->vcn != vcn || r->lcn >= 0) break;
      vcn += r->length;
    }
    if (vcn > uint64_t(layout_.size) / cluster_size_) vcn = uint64_t(layout_.size) / cluster_size_;
    pos_ = int64_t(vcn * cluster_size_);
    return uint64_t(pos_);
  }

 private:
  std::shared_ptr<EvidenceRange> range_;
  uint64_t cluster_size_;
  StreamLayout layout_;
  int64_t pos_ = 0;
};

}  // namespace

LayoutFault LayoutFromExtents(const std::vector<MftAttribute>& extents, StreamLayout& layout) {
  const MftAttribute& first = extents.front();
  if (first.flags & (kAttrCompressed | kAttrEncrypted)) return LayoutFault::kPacked;
  layout.resident = first.resident;
  layout.size = first.data_size;
  if (first.resident) {
    layout.value = first.value;
    layout.initialized = layout.size;
    return LayoutFault::kNone;
  }
  layout.initialized = std::min(first.initialized_size, first.data_size);
  for (const auto& e : extents) {
    if (e.resident || !e.runs_ok) return LayoutFault::kDamagedRuns;
    layout.runs.insert(layout.runs.end(), e.runs.begin(), e.runs.end());
  }
  if (layout.size < 0 || layout.initialized < 0) return LayoutFault::kDamagedSize;
  return LayoutFault::kNone;
}

std::unique_ptr<StreamReader> OpenLayoutReader(std::shared_ptr<EvidenceRange> range, uint64_t cluster_size,
                                               StreamLayout layout) {
  if (!layout.resident && (!range || cluster_size == 0)) return nullptr;
  return std::make_unique<RangeStreamReader>(std::move(range), cluster_size, std::move(layout));
}

}  // namespace tessivar
