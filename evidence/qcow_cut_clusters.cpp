#include "evidence/qcow_cut_clusters.h"

#include <cstring>

namespace tessivar::evidence {

namespace {

uint64_t Be(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

constexpr uint64_t kOffsetMask = 0x00fffffffffffe00ULL;  // an L1 or L2 entry's cluster offset
constexpr uint64_t kCompressed = 1ULL << 62;

}  // namespace

std::vector<ByteSpan> QcowClustersCutShort(RandomAccessFile& file) {
  std::vector<ByteSpan> cut;
  unsigned char header[48];
  if (file.ReadAt(header, sizeof header, 0) != int64_t(sizeof header) || std::memcmp(header, "QFI\xfb", 4) != 0)
    return cut;
  uint64_t version = Be(header + 4, 4), bits = Be(header + 20, 4);
  if ((version != 2 && version != 3) || bits < 9 || bits > 21) return cut;
  const uint64_t cluster = uint64_t(1) << bits, size = file.Size();
  if (size % cluster == 0) return cut;
  // Both tables must lie in the file, so what is read here is bounded by its size.
  uint64_t l1_entries = Be(header + 36, 4), l1_at = Be(header + 40, 8);
  if (l1_at > size || l1_entries > (size - l1_at) / 8) return cut;
  std::vector<unsigned char> l1(static_cast<size_t>(l1_entries * 8)), l2(static_cast<size_t>(cluster));
  if (!l1.empty() && file.ReadAt(l1.data(), l1.size(), l1_at) != int64_t(l1.size())) return cut;
  const uint64_t per_table = cluster / 8;
  for (uint64_t i = 0; i < l1_entries; ++i) {
    uint64_t l2_at = Be(&l1[i * 8], 8) & kOffsetMask;
    if (l2_at == 0 || l2_at + cluster > size || file.ReadAt(l2.data(), l2.size(), l2_at) != int64_t(l2.size())) continue;
    if (i > UINT64_MAX / cluster / per_table - 1) break;  // past any disk a header can describe
    for (uint64_t j = 0; j < per_table; ++j) {
      uint64_t entry = Be(&l2[j * 8], 8), at = entry & kOffsetMask;
      if ((entry & kCompressed) || at == 0 || at + cluster <= size) continue;
      uint64_t guest = (i * per_table + j) * cluster;
      if (!cut.empty() && cut.back().offset + cut.back().length == guest) cut.back().length += cluster;
      else cut.push_back({guest, cluster});
    }
  }
  return cut;
}

}  // namespace tessivar::evidence
