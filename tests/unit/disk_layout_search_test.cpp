// The search of unallocated space on disks held in memory: boot sectors where no table puts a
// partition, a backup boot sector at a range's end, and a disk with more such volumes than are
// searched for, which must say that the rest was not searched.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <zlib.h>

#include "evidence/disk_layout.h"

namespace tessivar {
namespace {

class MemoryDisk final : public EvidenceRange {
 public:
  explicit MemoryDisk(size_t sectors, uint32_t told = 0) : bytes_(sectors * 512), told_(told) {}
  uint64_t Size() const override { return bytes_.size(); }
  uint32_t SectorSize() const override { return told_; }
  bool ReadAt(void* buffer, size_t count, uint64_t offset, std::string*) override {
    if (offset > bytes_.size() || bytes_.size() - offset < count) return false;
    std::memcpy(buffer, bytes_.data() + offset, count);
    return true;
  }
  bool WriteAt(const void*, size_t, uint64_t, std::string*) override { return false; }
  const std::string& Path() const override { return path_; }
  EvidenceFormat Format() const override { return EvidenceFormat::kRaw; }

  // An NTFS boot sector at `sector` for a volume of `total` sectors and its backup.
  void Boot(size_t sector, uint64_t total, uint64_t serial = 7, uint16_t bytes = 512) {
    unsigned char* b = &bytes_[sector * 512];
    std::memcpy(b + 3, "NTFS    ", 8);
    std::memcpy(b + 11, &bytes, 2);
    b[13] = 1;
    std::memcpy(b + 40, &total, 8);
    std::memcpy(b + 72, &serial, 8);
    b[510] = 0x55, b[511] = 0xAA;
  }

  // An MBR slot (from 0), and the boot record's signature.
  void Slot(int i, uint8_t type, uint32_t first, uint32_t count) {
    unsigned char* e = &bytes_[446 + 16 * i];
    e[4] = type;
    std::memcpy(e + 8, &first, 4);
    std::memcpy(e + 12, &count, 4);
    bytes_[510] = 0x55, bytes_[511] = 0xAA;
  }

  // A GPT copy in `sector`-byte sectors: its header at `lba`, one basic data partition.
  void Gpt(uint32_t sector, uint64_t lba, uint64_t alternate, uint64_t entries_lba, uint64_t first, uint64_t last) {
    unsigned char entries[4 * 128] = {};
    const unsigned char basic_data[16] = {0xa2, 0xa0, 0xd0, 0xeb, 0xe5, 0xb9, 0x33, 0x44,
                                          0x87, 0xc0, 0x68, 0xb6, 0xb7, 0x26, 0x99, 0xc7};
    std::memcpy(entries, basic_data, 16);
    std::memcpy(entries + 32, &first, 8);
    std::memcpy(entries + 40, &last, 8);
    unsigned char h[92] = {};
    std::memcpy(h, "EFI PART", 8);
    uint32_t size = 92, count = 4, entry = 128;
    std::memcpy(h + 12, &size, 4);
    std::memcpy(h + 24, &lba, 8);
    std::memcpy(h + 32, &alternate, 8);
    std::memcpy(h + 72, &entries_lba, 8);
    std::memcpy(h + 80, &count, 4);
    std::memcpy(h + 84, &entry, 4);
    uint32_t crc = uint32_t(crc32(0, entries, sizeof entries));
    std::memcpy(h + 88, &crc, 4);
    crc = uint32_t(crc32(0, h, sizeof h));
    std::memcpy(h + 16, &crc, 4);
    std::memcpy(&bytes_[lba * sector], h, sizeof h);
    std::memcpy(&bytes_[entries_lba * sector], entries, sizeof entries);
  }

 private:
  std::vector<unsigned char> bytes_;
  uint32_t told_;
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

  // A disk that claims more than is searched (a hostile container's header says exabytes): its
  // 1 MiB boundaries stop at their bound, the layout still covers it, and says where they stopped.
  struct ZeroDisk final : EvidenceRange {
    uint64_t Size() const override { return uint64_t(2) << 40; }
    bool ReadAt(void* buffer, size_t count, uint64_t offset, std::string*) override {
      if (offset > Size() || Size() - offset < count) return false;
      std::memset(buffer, 0, count);
      return true;
    }
    bool WriteAt(const void*, size_t, uint64_t, std::string*) override { return false; }
    const std::string& Path() const override { return path; }
    EvidenceFormat Format() const override { return EvidenceFormat::kRaw; }
    std::string path = "huge";
  } huge;
  DiskLayout big = MapDisk(huge, PartitionTable{}, false);
  ASSERT_EQ(big.ranges.size(), 1u);
  EXPECT_EQ(big.ranges[0].end, huge.Size());
  ASSERT_EQ(big.unsearched.size(), 1u);
  EXPECT_NE(big.unsearched[0].find("stopped after 1048576 MiB boundaries, at byte 1099511627776"), std::string::npos)
      << big.unsearched[0];
}

// The table's sector numbers are read in the unit the disk uses: told by the container, by
// where the GPT header sits, or by the boot sectors the MBR's entries reach.
TEST(DiskLayoutSearch, TellsTheSectorSize) {
  struct Case {
    const char* name;
    uint32_t told;  // the container's bytes per sector, 0 for none
    std::function<void(MemoryDisk&)> lay;
    uint32_t sector;
    uint64_t first_offset;  // of partition 1
  };
  const Case cases[] = {
      {"MBR, 512", 0, [](MemoryDisk& d) { d.Slot(0, 0x07, 64, 64), d.Boot(64, 63); }, 512, 64 * 512},
      {"MBR, 4096 told by the boot sector", 0,
       [](MemoryDisk& d) { d.Slot(0, 0x07, 8, 8), d.Boot(64, 7, 7, 4096); }, 4096, 8 * 4096},
      {"MBR, 4096 told by the container", 4096, [](MemoryDisk& d) { d.Slot(0, 0x07, 8, 8); }, 4096, 8 * 4096},
      {"GPT, 4096 told by where its header sits", 0,
       [](MemoryDisk& d) {
         d.Slot(0, 0xEE, 1, 31);
         d.Gpt(4096, 1, 31, 2, 6, 13);
         d.Gpt(4096, 31, 1, 30, 6, 13);
       },
       4096, 6 * 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDisk disk(256, c.told);
    c.lay(disk);
    PartitionTable table = ReadPartitionTable(disk);
    EXPECT_EQ(table.sector_size, c.sector);
    ASSERT_EQ(table.partitions.size(), 1u);
    EXPECT_EQ(table.partitions[0].offset, c.first_offset);
    EXPECT_TRUE(table.notes.empty()) << table.notes[0];
  }
}

}  // namespace
}  // namespace tessivar
