// How much of a deleted file's stream the volume still holds as its own: runs split where their
// clusters turn from free to taken, taken clusters never read, and the verdict on each layout.

#include <gtest/gtest.h>

#include "ntfs/record_streams.h"

namespace tessivar {
namespace {

// Clusters 0-15, the set bits in use.
ClusterMap MapOf(const std::string& used) {
  ClusterMap map;
  map.cluster_size = 4096;
  map.bits.assign(2, 0);
  for (size_t c = 0; c < used.size(); ++c)
    if (used[c] == '#') map.bits[c / 8] |= uint8_t(1u << (c % 8));
  return map;
}

StreamLayout Runs(std::vector<MftRun> runs, int64_t size) {
  StreamLayout layout;
  layout.resident = false;
  layout.size = layout.initialized = size;
  layout.runs = std::move(runs);
  return layout;
}

TEST(RecordRecovery, RatesEachLayoutFromTheClustersStillFree) {
  struct Case {
    const char* what;
    StreamLayout layout;
    std::string used;  // 16 clusters, '#' in use
    std::string recovery;
    std::vector<MftRun> kept;  // the runs read afterwards
  };
  StreamLayout resident;
  resident.value = "in the record";
  resident.size = resident.initialized = 13;
  std::vector<Case> cases = {
      {"resident", resident, "################", "whole", {}},
      {"every cluster free", Runs({{0, 4, 3}}, 3 * 4096), "####............", "whole", {{0, 4, 3}}},
      {"every cluster taken", Runs({{0, 2, 2}}, 2 * 4096), "..##............", "none", {{0, -1, 2}}},
      {"the middle taken", Runs({{0, 4, 3}}, 3 * 4096), ".....#..........", "partial", {{0, 4, 1}, {1, -1, 1}, {2, 6, 1}}},
      {"a sparse run between", Runs({{0, 8, 1}, {1, -1, 4}, {5, 9, 1}}, 6 * 4096), "................", "whole",
       {{0, 8, 1}, {1, -1, 4}, {5, 9, 1}}},
      {"past the bitmap counts as taken", Runs({{0, 15, 2}}, 2 * 4096), "................", "partial",
       {{0, 15, 1}, {1, -1, 1}}},
      {"past the initialized size nothing is asked", Runs({{0, 0, 4}}, 1 * 4096), ".###............", "whole",
       {{0, 0, 1}, {1, 1, 3}}},
      {"whole bytes of the bitmap at once", Runs({{0, 0, 16}}, 16 * 4096), "........########", "partial",
       {{0, 0, 8}, {8, -1, 8}}},
      // A hostile record's run of 2^40 clusters: past the bitmap at once, never cluster by cluster.
      {"a run far past the volume", Runs({{0, 8, uint64_t(1) << 40}}, int64_t(1) << 52), "................", "partial",
       {{0, 8, 8}, {8, -1, (uint64_t(1) << 40) - 8}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    StreamLayout layout = c.layout;
    EXPECT_EQ(KeepFreeClusters(layout, MapOf(c.used)), c.recovery);
    if (layout.resident) continue;
    ASSERT_EQ(layout.runs.size(), c.kept.size());
    for (size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(layout.runs[i].vcn, c.kept[i].vcn) << i;
      EXPECT_EQ(layout.runs[i].lcn, c.kept[i].lcn) << i;
      EXPECT_EQ(layout.runs[i].length, c.kept[i].length) << i;
    }
  }
}

}  // namespace
}  // namespace tessivar
