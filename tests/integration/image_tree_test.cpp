// How an image scan names records whose place in the tree is unusual: hard links, DOS aliases,
// parents that are gone, parent chains that loop.

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>

#include "image_helpers.h"

namespace tessivar::test {
namespace {

// Type code of the NTFS $FILE_NAME attribute. Its value begins with the 8-byte reference to the
// parent folder, which is what the loop test overwrites.
constexpr uint32_t kFileNameAttribute = 0x30;

// Keeps the rows in the order the scan returned them, so comparing the result with a whole vector
// checks the order as well.
std::vector<std::string> StreamPaths(const ScanOutcome& scan) {
  std::vector<std::string> paths;
  for (const auto& r : scan.rows) paths.push_back(r.cells[kColStreamPath]);
  return paths;
}

// A failed open comes back as its message in angle brackets, so an EXPECT_EQ on the content prints
// the cause. A negative read ends the loop just as the end of the stream does and would show as
// short text.
std::string ReadAll(NtfsImageSource& source, const std::string& base, const std::string& name) {
  OpError error;
  auto reader = source.OpenStream(base, name, &error);
  if (!reader) return "<" + error.message + ">";
  std::string out;
  char buffer[256];
  ssize_t n = 0;
  while ((n = reader->Read(buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
  return out;
}

class ImageTree : public ::testing::Test {
 protected:
  // The windows interface lets the tests create a stream by writing to "file:stream" like any
  // other path.
  void SetUp() override {
    TESSIVAR_REQUIRE_NTFS();
    volume_ = std::make_unique<NtfsVolume>(dir_.path(), 8);
    ASSERT_TRUE(volume_->created());
    ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
  }
  // volume_ is still null when SetUp ended before creating it. The tests unmount by themselves
  // too, so Unmount has to bear a second call.
  void TearDown() override {
    if (volume_) volume_->Unmount();
  }
  // Declared before volume_ and therefore destroyed after it: the folder has to outlive the volume
  // that lives in it.
  TempDir dir_;
  std::unique_ptr<NtfsVolume> volume_;
};

TEST_F(ImageTree, HardLinkedFileIsListedOnceAndDosAliasIsNeverUsed) {
  auto& v = *volume_;
  std::filesystem::create_directories(v.Path("sub"));
  WriteFile(v.Path("linked"), "l");
  WriteFile(v.Path("linked:hs"), "hard");
  std::filesystem::create_hard_link(v.Path("linked"), v.Path("sub/second name"));
  WriteFile(v.Path("Long File Name.txt"), "d");
  WriteFile(v.Path("Long File Name.txt:ds"), "dos");
  const char dos[] = "LONGFI~1.TXT";
  // The value is the 12 characters of the alias; sizeof counts the closing null as a 13th, which
  // must not become part of the name.
  ASSERT_EQ(setxattr(v.Path("Long File Name.txt").c_str(), "system.ntfs_dos_name", dos, sizeof dos - 1, 0), 0)
      << std::strerror(errno);
  v.Unmount();

  auto source = OpenImage(v.image());
  ASSERT_TRUE(source);
  ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
  ASSERT_TRUE(scan.image.complete) << scan.image.Error();
  auto paths = StreamPaths(scan);
  int links = 0;
  // Either name may be the one listed. The sum is 1 for one of them, 2 if the record were listed
  // under both and 0 if it were lost.
  for (const auto& p : paths) links += p == "/linked:hs" || p == "/sub/second name:hs";
  EXPECT_EQ(links, 1) << "one path per record";
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/Long File Name.txt:ds"), 1);
  // "linked" has two names but counts as one file; "Long File Name.txt" is the second, whatever
  // its alias.
  EXPECT_EQ(scan.files, 2);
}

TEST_F(ImageTree, RecordsWhoseParentIsGoneAreListedAsOrphans) {
  auto& v = *volume_;
  std::filesystem::create_directories(v.Path("lost"));
  WriteFile(v.Path("lost/f.txt"), "f");
  WriteFile(v.Path("lost/f.txt:s"), "orphaned");
  WriteFile(v.Path("kept.txt"), "k");
  WriteFile(v.Path("kept.txt:k"), "kept");
  v.Unmount();

  uint64_t lost = 0, file = 0;
  {
    auto source = OpenImage(v.image());
    ASSERT_TRUE(source);
    // Both numbers are looked up by path now, because "/lost" stops resolving once its record is
    // freed. The block closes this source before the image is edited.
    lost = RecordOf(*source, "/lost");
    file = RecordOf(*source, "/lost/f.txt");
  }
  // The folder's record is freed; the file still names it as parent.
  EditMftRecord(v.image(), lost, [](unsigned char* record) { record[22] &= static_cast<unsigned char>(~1); });

  // An orphan is named by record number and file name: record 70 would give "#70-f.txt" under the
  // orphan folder.
  std::string orphan = std::string(kOrphanFolder) + "/#" + std::to_string(file) + "-f.txt";
  auto source = OpenImage(v.image());
  ASSERT_TRUE(source);
  ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
  EXPECT_TRUE(scan.image.complete) << scan.image.Error();
  EXPECT_EQ(StreamPaths(scan), (std::vector<std::string>{orphan + ":s", "/kept.txt:k"}));
  EXPECT_EQ(ReadAll(*source, orphan, "s"), "orphaned");

  ScanOutcome orphans_only = ScanImage(*source, kOrphanFolder, ScanOptions{});
  EXPECT_EQ(StreamPaths(orphans_only), std::vector<std::string>{orphan + ":s"});

  auto fresh = OpenImage(v.image());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(ReadAll(*fresh, orphan, "s"), "orphaned") << "an orphan path resolves without a scan";
  // The record number is right and the name is wrong, so a lookup that went by the number alone
  // would wrongly succeed here.
  EXPECT_FALSE(fresh->ResolvePath(std::string(kOrphanFolder) + "/#" + std::to_string(file) + "-other.txt", nullptr))
      << "the name must match the record";
}

TEST_F(ImageTree, ParentChainThatLoopsEndsUnderTheOrphanFolder) {
  auto& v = *volume_;
  std::filesystem::create_directories(v.Path("loopA/loopB"));
  WriteFile(v.Path("loopA/loopB/g.txt"), "g");
  WriteFile(v.Path("loopA/loopB/g.txt:t"), "in a loop");
  WriteFile(v.Path("loopA:a"), "on A");
  v.Unmount();

  uint64_t a = 0, b = 0;
  {
    auto source = OpenImage(v.image());
    ASSERT_TRUE(source);
    a = RecordOf(*source, "/loopA");
    b = RecordOf(*source, "/loopA/loopB");
    // The expected paths below hang the loop from A, the record with the lower number, so the test
    // depends on this order.
    ASSERT_LT(a, b);
  }
  uint16_t b_sequence = 0;
  // Bytes 16 and 17 of a file record hold its sequence number, low byte first. This call reads
  // them and changes nothing.
  EditMftRecord(v.image(), b, [&](unsigned char* record) { b_sequence = uint16_t(record[16] | record[17] << 8); });
  // A's parent becomes B, B's parent is A: no way up to the root.
  EditMftRecord(v.image(), a, [&](unsigned char* record) {
    unsigned char* name = FirstAttributeValue(record, kFileNameAttribute);
    ASSERT_TRUE(name);
    // A reference joins the record number with its sequence number. With a stale sequence it would
    // name an earlier use of B's record: a parent that is gone, not a loop.
    uint64_t reference = MakeMftReference(b, b_sequence);
    // Stored low byte first: name[0] takes bits 0 to 7 of the reference, name[7] bits 56 to 63.
    for (int i = 0; i < 8; ++i) name[i] = static_cast<unsigned char>(reference >> (8 * i));
  });

  auto source = OpenImage(v.image());
  ASSERT_TRUE(source);
  ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
  EXPECT_TRUE(scan.image.complete) << scan.image.Error();
  // The loop is cut at A, which moves directly under the orphan folder, while B stays below it as
  // an ordinary child.
  std::string root = std::string(kOrphanFolder) + "/#" + std::to_string(a) + "-loopA";
  EXPECT_EQ(StreamPaths(scan), (std::vector<std::string>{root + "/loopB/g.txt:t", root + ":a"}));
  EXPECT_EQ(scan.folders, 3);  // the root, A and B
  EXPECT_EQ(scan.files, 1);

  auto fresh = OpenImage(v.image());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(ReadAll(*fresh, root + "/loopB/g.txt", "t"), "in a loop");
}

TEST(ImageOpen, NonNtfsFilesAreRefusedWithAReason) {
  TempDir dir;
  WriteFile(dir.path() + "/text", std::string(4096, 'x'));
  WriteFile(dir.path() + "/empty", "");
  std::string fake(4096, '\0');
  std::memcpy(fake.data() + 3, "NTFS    ", 8);  // the signature alone, nothing behind it
  WriteFile(dir.path() + "/fake", fake);
  // "missing" is not written above, so it covers a file that can't be opened at all.
  for (const std::string name : {"text", "empty", "fake", "missing"}) {
    std::string error;
    EXPECT_FALSE(OpenNtfsImage(dir.path() + "/" + name, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  EXPECT_FALSE(IsNtfsImage(dir.path()));
  EXPECT_FALSE(IsNtfsImage(dir.path() + "/text"));
  // The signature is enough for IsNtfsImage, while OpenNtfsImage refused the same file above: a
  // true answer here does not promise that the image opens.
  EXPECT_TRUE(IsNtfsImage(dir.path() + "/fake"));
}

}  // namespace
}  // namespace tessivar::test
