// The row store, the size text and the small conversions the rows depend on.

#include <gtest/gtest.h>

#include <thread>

#include "platform/mounts.h"
#include "results/result_list.h"
#include "scan/scan_engine.h"
#include "scan/thread_count.h"

namespace tessivar {
namespace {

TEST(SizeText, FormatsAndParsesBack) {
  struct Case {
    int64_t size;
    const char* text;
  } cases[] = {{0, "0 B"},           {999, "999 B"},           {1000, "1,000 B"},
               {1005, "1,005 B"},     {1234567, "1234,567 B"},  {10000000000LL, "10000000,000 B"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FormatSizeText(c.size), c.text);
    EXPECT_EQ(ParseSizeText(c.text), c.size) << c.text;
  }
  EXPECT_EQ(ParseSizeText(""), 0);
}

TEST(DefaultThreadCount, FromAvailableMemory) {
  struct Case {
    std::optional<uint64_t> kb;
    uint32_t count;
  } cases[] = {{std::nullopt, 150}, {524288, 150},  {1048576, 240},   {2097152, 490},
               {8388608, 1960},     {25165824, 5000}, {0, 150}};
  for (const auto& c : cases) EXPECT_EQ(DefaultThreadCountFor(c.kb), c.count);
}

TEST(ElapsedTime, Format) {
  EXPECT_EQ(FormatElapsedTime(59999), " 00 hrs 00 min 59 sec");
  EXPECT_EQ(FormatElapsedTime(3723000), " 01 hrs 02 min 03 sec");
  EXPECT_EQ(FormatElapsedTime(360000000), " 100 hrs 00 min 00 sec");
}

TEST(ResultList, ConcurrentAppendsGetDistinctRowsAndCountEach) {
  ResultList list;
  std::atomic<int32_t> total{0};
  constexpr int kPerThread = 2000;
  auto work = [&](int id) {
    for (int i = 0; i < kPerThread; ++i) {
      ResultRow r;
      r.cells[kColStreamName] = std::to_string(id) + ":" + std::to_string(i);
      int index = list.Append(std::move(r), total);
      list.SetCell(index, kColThreatLevel, "Z-Normal");
      (void)list.Row(index / 2);  // a reader at the same time
    }
  };
  std::thread a(work, 1), b(work, 2);
  a.join();
  b.join();
  EXPECT_EQ(total, 2 * kPerThread);
  auto rows = list.Snapshot();
  ASSERT_EQ(rows.size(), 2u * kPerThread);
  std::set<std::string> names;
  for (const auto& r : rows) {
    names.insert(r.cells[kColStreamName]);
    EXPECT_EQ(r.cells[kColThreatLevel], "Z-Normal");
  }
  EXPECT_EQ(names.size(), 2u * kPerThread);
}

TEST(MountInfo, ParsesEscapesAndKinds) {
  auto mounts = ParseMountInfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "45 22 0:40 / /mnt/my\\040disk rw,relatime - fuseblk /dev/sdb1 rw,user_id=0\n"
      "46 22 0:41 / /proc rw - proc proc rw\n"
      "garbage line\n");
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[1].mount_point, "/mnt/my disk");
  EXPECT_EQ(mounts[1].fs_type, "fuseblk");
  EXPECT_EQ(mounts[1].source, "/dev/sdb1");
  SourceRegistry registry(mounts);
  EXPECT_EQ(registry.MountOf("/mnt/my disk/a/b")->mount_point, "/mnt/my disk");
  EXPECT_EQ(registry.MountOf("/mnt/my diskette")->mount_point, "/");
  EXPECT_EQ(registry.KindOf(mounts[2]), SourceKind::kNone);
  EXPECT_EQ(registry.SourceFor("/proc/self"), nullptr);
  EXPECT_TRUE(IsPseudoOrNetworkFs("nfs4"));
  EXPECT_FALSE(IsPseudoOrNetworkFs("ext4"));
}

}  // namespace
}  // namespace tessivar
