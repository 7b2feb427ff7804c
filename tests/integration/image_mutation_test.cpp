// Damaged images end with an error or a partial listing, never a crash or a hang: a fixed-seed
// run of truncations and random bytes in the boot sector and the $MFT's records.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "image_helpers.h"

namespace tessivar::test {
namespace {

constexpr size_t kRecordSize = 1024;
constexpr int kIterations = 160;
constexpr uint64_t kRecordsMutated = 80;  // the system records and the fixture's own

// Undoes the fixups of a record held in memory, lets `edit` change it, and protects it again, so
// that the damage passes the torn-write check and reaches the attribute decoding.
template <typename Edit>
void EditProtected(unsigned char* record, Edit edit) {
  if (!ApplyMftFixups(record, kRecordSize)) return;
  edit(record);
  size_t usa = record[4] | record[5] << 8;
  for (size_t i = 1; i * 512 <= kRecordSize; ++i) {
    record[usa + 2 * i] = record[i * 512 - 2];
    record[usa + 2 * i + 1] = record[i * 512 - 1];
    record[i * 512 - 2] = record[usa];
    record[i * 512 - 1] = record[usa + 1];
  }
}

class ImageMutation : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSIVAR_REQUIRE_NTFS();
    volume_ = std::make_unique<NtfsVolume>(dir_.path(), 8);
    ASSERT_TRUE(volume_->created());
    ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
    auto& v = *volume_;
    std::filesystem::create_directories(v.Path("a/b/c"));
    WriteFile(v.Path(":root"), "r");
    WriteFile(v.Path("a:folder"), "f");
    WriteFile(v.Path("a/b/c/file.exe"), std::string("MZ") + std::string(300, '\0'));
    WriteFile(v.Path("a/b/c/file.exe:hidden.exe"), std::string("MZ") + std::string(5000, 'x'));
    WriteFile(v.Path("many"), "");
    for (int i = 0; i < 60; ++i) WriteFile(v.Path("many:a-stream-with-a-long-name-" + std::to_string(i)), "v");
    v.Unmount();
    base_ = ReadFile(v.image());
    mft_ = MftOffset(v.image());
    ASSERT_LT(mft_ + kRecordsMutated * kRecordSize, base_.size());
  }

  TempDir dir_;
  std::unique_ptr<NtfsVolume> volume_;
  std::string base_;
  uint64_t mft_ = 0;
};

TEST_F(ImageMutation, DamagedImagesNeverCrashOrHang) {
  std::mt19937_64 random(0x7e551fa2);
  auto below = [&random](uint64_t n) { return n ? random() % n : 0; };
  const std::string image = dir_.path() + "/mutated.img";
  int opened = 0, complete = 0;
  for (int i = 0; i < kIterations; ++i) {
    std::string bytes = base_;
    std::string what;
    bool truncated = false;
    switch (i % 5) {
      case 0: {  // truncated, mostly somewhere around the $MFT
        uint64_t at = i % 2 ? below(bytes.size()) : mft_ + below(kRecordsMutated * kRecordSize);
        bytes.resize(at);
        truncated = true;
        what = "truncated at " + std::to_string(at);
        break;
      }
      case 1: {  // random bytes anywhere in some records, fixups and all
        for (int k = 1 + int(below(8)); k > 0; --k) {
          uint64_t at = mft_ + below(kRecordsMutated) * kRecordSize + below(kRecordSize);
          bytes[at] = static_cast<char>(random());
        }
        what = "raw bytes";
        break;
      }
      case 2:
      case 3: {  // random bytes behind valid fixups, so that the attributes themselves are damaged
        for (int k = 1 + int(below(4)); k > 0; --k) {
          auto* record = reinterpret_cast<unsigned char*>(bytes.data() + mft_ + below(kRecordsMutated) * kRecordSize);
          EditProtected(record, [&](unsigned char* r) {
            for (int n = 1 + int(below(12)); n > 0; --n) r[24 + below(kRecordSize - 24)] = static_cast<unsigned char>(random());
          });
        }
        what = "protected bytes";
        break;
      }
      case 4: {  // the boot sector
        for (int k = 1 + int(below(3)); k > 0; --k) bytes[below(512)] = static_cast<char>(random());
        what = "boot sector";
        break;
      }
    }
    SCOPED_TRACE("iteration " + std::to_string(i) + ": " + what);
    WriteFile(image, bytes);

    std::string error;
    auto source = OpenNtfsImage(image, &error);
    if (!source) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    ++opened;
    ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
    complete += scan.image.complete;
    if (!scan.image.complete) {
      EXPECT_FALSE(scan.image.Error().empty());
    }
    if (truncated) {
      EXPECT_FALSE(scan.image.complete) << "a cut goes unnoticed";
    }
    EXPECT_LE(scan.rows.size(), 70u);
    for (const std::string path : {"/a/b/c/file.exe", "/many", "/a"}) {
      if (auto reader = source->OpenStream(path, "")) {
        char buffer[4096];
        while (reader->Read(buffer, sizeof buffer) > 0) {
        }
      }
      source->OpenRecords(path, false);
    }
  }
  // The run must reach the scan itself often enough to mean something.
  EXPECT_GT(opened, kIterations / 2);
  EXPECT_GT(complete, 0);
}

}  // namespace
}  // namespace tessivar::test
