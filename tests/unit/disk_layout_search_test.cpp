// The search of unallocated space on disks held in memory: boot sectors where no table puts a
// partition, a backup boot sector at a range's end, and a disk with more such volumes than are
// searched for, which must say that the rest was not searched.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "evidence/disk_layout.h"

namespace tessivar {
namespace {

class MemoryDisk final : public EvidenceRange {
 public:
  explicit MemoryDisk(size_t sectors) : bytes_(sectors * 512) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(void* buffer, size_t count, uint64_t offset, std::string*) override {
    if (offset > bytes_.size() || bytes_.size() - offset < count) return false;
    std::memcpy(buffer, bytes_.data() + offset, count);
    return true;
  }
  bool WriteAt(const void*, size_t, uint64_t, std::string*) override { return false; }
  const std::string& Path() const override { return path_; }
  EvidenceFormat Format() const override { return EvidenceFormat::kRaw; }

  // An NTFS boot sector at `sector` for a volume of `total` sectors and its backup.
  void Boot(size_t sector, uint64_t total, uint64_t serial = 7) {
    unsigned char* b = &bytes_[sector * 512];
    std::memcpy(b + 3, "NTFS    ", 8);
    b[11] = 0x00, b[12] = 0x02, b[13] = 1;
    std::memcpy(b + 40, &total, 8);
    std::memcpy(b + 72, &serial, 8);
    b[510] = 0x55, b[511] = 0xAA;
  }

 private:
  std::vector<unsigned char> bytes_;
  std::string path_ = "memory";
};

struct Range {
  uint64_t start, end;
  std::string type;
  bool operator==(const Range&) const = default;
};

std::vector<Range> RangesOf(const DiskLayout& layout) {
  std::vector<Range> out;
  for (const auto& r : layout.ranges) out.push_back({r.start / 512, r.end / 512, r.type});
  return out;
}

TEST(DiskLayoutSearch, FindsVolumesNoTableListsAndCoversEveryByte) {
  struct Case {
    const char* name;
    std::function<void(MemoryDisk&)> lay;
    std::vector<Range> want;  // in sectors
  };
  const Case cases[] = {
      {"nothing there", [](MemoryDisk&) {}, {{0, 128, "unallocated"}}},
      {"a volume in the middle", [](MemoryDisk& d) { d.Boot(40, 19); }, {{0, 40, "unallocated"}, {40, 60, "unlisted volume"}, {60, 128, "unallocated"}}},
      // Its own boot sector wiped: the backup in the last sector gives the start.
      {"told by its backup only", [](MemoryDisk& d) { d.Boot(127, 27); }, {{0, 100, "unallocated"}, {100, 128, "unlisted volume"}}},
      {"a volume saying it is larger than the disk", [](MemoryDisk& d) { d.Boot(100, 1000); },
       {{0, 100, "unallocated"}, {100, 128, "unlisted volume"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDisk disk(128);
    c.lay(disk);
    DiskLayout layout = MapDisk(disk, PartitionTable{}, false);
    EXPECT_EQ(RangesOf(layout), c.want);
    EXPECT_TRUE(layout.unsearched.empty());
  }
}

TEST(DiskLayoutSearch, StopsAtItsBoundAndSaysWhatWasNotSearched) {
  MemoryDisk disk(4 * kMaxUnlistedVolumes);
  for (size_t i = 0; i < 2 * kMaxUnlistedVolumes; ++i) disk.Boot(2 * i, 1);
  DiskLayout layout = MapDisk(disk, PartitionTable{}, true);
  size_t volumes = 0;
  uint64_t at = 0;
  for (const auto& r : layout.ranges) {
    EXPECT_EQ(r.start, at);
    at = r.end;
    volumes += r.type == "unlisted volume";
  }
  EXPECT_EQ(at, disk.Size());
  EXPECT_EQ(volumes, kMaxUnlistedVolumes);
  ASSERT_EQ(layout.unsearched.size(), 1u);
  EXPECT_NE(layout.unsearched[0].find("was not searched"), std::string::npos);
}

}  // namespace
}  // namespace tessivar
