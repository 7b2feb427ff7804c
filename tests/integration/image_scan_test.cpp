// A scan of an NTFS image read directly gives the rows a walk of an ntfs-3g mount of the same
// image gives: same names, sizes, base types, dates, content types and threat levels, the paths
// differing only by the mount point.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "image_helpers.h"

namespace tessivar::test {
namespace {

// Volume-relative path of a folder 42 levels down: docs/deep, then level-0 to level-39. It has no
// leading slash, so it can go to NtfsVolume::Path as it is, while image lookups prepend "/". Its
// depth enters the folder count of 45 checked below.
std::string DeepFolder() {
  std::string path = "docs/deep";
  for (int i = 0; i < 40; ++i) path += "/level-" + std::to_string(i);
  return path;
}

// Must stay at 150 or more, since tests look up stream 149 by number, and high enough that the
// record of "many" needs an attribute list, which a test asserts.
constexpr int kManyStreams = 150;

// Setup and checks both build the names here, so a stream is found again by its number alone.
std::string ManyName(int i) { return "stream-with-a-longish-name-" + std::to_string(i); }

// The suite shares one volume, built once. Tests find it unmounted and must leave its contents
// unchanged, because later tests count its files and compare exact sizes.
class ImageScan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves both pointers null. TearDown tests for that, and deleting null in TearDownTestSuite
    // does nothing.
    if (!NtfsUnavailableReason().empty()) return;
    dir_ = new TempDir();
    volume_ = new NtfsVolume(dir_->path());
    ASSERT_TRUE(volume_->created());
    ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
    auto& v = *volume_;
    std::filesystem::create_directories(v.Path(DeepFolder()));
    std::filesystem::create_directories(v.Path("empty folder"));
    std::filesystem::create_directories(v.Path("ünïcødé folder"));
    WriteFile(v.Path(":at the root"), "root");
    WriteFile(v.Path("docs:folder stream"), "on a folder");
    WriteFile(v.Path("docs/a.txt"), "main content");
    // The explicit length 4 keeps the NUL byte, at which a plain literal would end. With the 200
    // bytes after it the stream has 204 bytes, the size other tests expect.
    WriteFile(v.Path("docs/a.txt:payload"), std::string("MZ\x90\0", 4) + std::string(200, 'p'));
    WriteFile(v.Path("docs/a.txt:Zone.Identifier"), std::string(26, 'z'));
    WriteFile(v.Path("docs/b.txt"), "b");
    WriteFile(v.Path("docs/b.txt:Zone.Identifier"), std::string(60, 'z'));
    WriteFile(v.Path("docs/b.txt:empty"), "");
    WriteFile(v.Path("docs/b.txt:picture.jpg"), "\xFF\xD8\xFF\xE0 jpeg-ish");
    WriteFile(v.Path(DeepFolder() + "/résumé 名前.txt"), "x");
    WriteFile(v.Path(DeepFolder() + "/résumé 名前.txt:ストリーム-ü"), "unicode");
    // 255 characters is the longest name NTFS allows for a stream.
    WriteFile(v.Path(DeepFolder() + "/résumé 名前.txt:" + std::string(255, 'L')), "long");
    WriteFile(v.Path(DeepFolder() + ":deep folder stream"), "deep");
    WriteFile(v.Path("ünïcødé folder/日本.txt"), "");
    WriteFile(v.Path("ünïcødé folder/日本.txt:注意"), "careful");
    WriteFile(v.Path("many"), "");
    // Sizes tell the streams apart: numbers 0, 50 and 100 get 5000, 5050 and 5100 bytes, the
    // others i + 1, so stream 1 has 2 bytes and stream 149 has 150. The tests repeat this formula
    // and must change along with it.
    for (int i = 0; i < kManyStreams; ++i) {
      // Every 50th stream too large to stay resident.
      WriteFile(v.Path("many:" + ManyName(i)), std::string(i % 50 == 0 ? 5000 + i : i + 1, 'm'));
    }
    // Written after "many" so that its $MFT record gets a higher number. The test with unreadable
    // records starts its damage at this record and asserts that order.
    WriteFile(v.Path("big.bin"), "");
    WriteFile(v.Path("big.bin:big"), std::string(70000, 'B'));
    WriteFile(v.Path("plain.txt"), "no streams here");
    // The tests read the image file directly, so the mounted file system has to have written
    // everything out first.
    v.Unmount();
  }
  // The volume goes before the folder it was created in.
  static void TearDownTestSuite() {
    delete volume_;
    delete dir_;
    volume_ = nullptr;
    dir_ = nullptr;
  }
  // Tests use volume_ without checking it, and it is null when the suite setup returned early, so
  // they depend on this check coming first.
  void SetUp() override { TESSIVAR_REQUIRE_NTFS(); }
  // Also covers a test that ended at a failed assertion while the volume was mounted; a mount left
  // behind would disturb the next test's direct reading.
  void TearDown() override {
    if (volume_) volume_->Unmount();
  }

  // Static because GoogleTest makes a new fixture object for each test, while the volume has to
  // last for the whole suite.
  static TempDir* dir_;
  static NtfsVolume* volume_;
};
TempDir* ImageScan::dir_ = nullptr;
NtfsVolume* ImageScan::volume_ = nullptr;

// Returns the first row with exactly this path, or null. The pointer leads into scan.rows, so it
// is good only until that outcome is reassigned or destroyed.
const ComparableRow* FindRow(const ScanOutcome& scan, const std::string& stream_path) {
  for (const auto& r : scan.rows)
    if (r.cells[kColStreamPath] == stream_path) return &r;
  return nullptr;
}

TEST_F(ImageScan, RowsEqualThoseOfAMountScan) {
  struct Case {
    const char* name;
    std::string location;
    ScanOptions options;
  };
  // Each set but the defaults changes a single option, so a failing case points at the option that
  // caused it.
  ScanOptions defaults, known, empty_kept, no_folder_streams, no_subfolders;
  known.IgnoreKnownStreams = true;
  empty_kept.IgnoreZeroSizeStreams = false;
  no_folder_streams.CheckStreamInFolder = false;
  no_subfolders.ScanSubfolders = false;
  const Case cases[] = {
      {"whole volume", "/", defaults},
      {"known streams ignored", "/", known},
      {"empty streams listed", "/", empty_kept},
      {"no folder streams", "/", no_folder_streams},
      {"root only", "/", no_subfolders},
      {"subtree", "/docs", defaults},
      {"subtree, empty listed", "/docs", empty_kept},
      {"subtree, no subfolders", "/docs", no_subfolders},
      {"deep subtree", "/" + DeepFolder(), defaults},
      {"deep subtree, no folder streams", "/" + DeepFolder(), no_folder_streams},
      {"non-ASCII subtree", "/ünïcødé folder", defaults},
  };
  // Filled in the order of cases; the comparison below pairs the two by index.
  std::vector<std::pair<std::string, ScanOutcome>> mounted;
  // All the walks run under one mount, which ends before the image is opened, so the direct reader
  // doesn't look at a file system still in use.
  ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
  for (const auto& c : cases) mounted.emplace_back(c.name, ScanMount(volume_->mount_point(), c.location, c.options));
  volume_->Unmount();

  auto source = OpenImage(volume_->image());
  ASSERT_TRUE(source);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const ScanOutcome& walk = mounted[i].second;
    ScanOutcome image = ScanImage(*source, c.location, c.options);
    EXPECT_TRUE(image.image.complete) << image.image.Error();
    // Two empty lists would compare equal and prove nothing, so a new case needs a location where
    // the walk finds at least one stream.
    ASSERT_FALSE(walk.rows.empty());
    EXPECT_EQ(image.rows, walk.rows);
    EXPECT_EQ(image.folders, walk.folders);
    EXPECT_EQ(image.files, walk.files);
    EXPECT_EQ(image.batches, walk.batches) << "the analyzer sees each base file's rows in one call";
  }
}

TEST_F(ImageScan, ListsWhatIsThereAndNothingOfTheFileSystemsOwn) {
  auto source = OpenImage(volume_->image());
  ASSERT_TRUE(source);
  ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
  ASSERT_TRUE(scan.image.complete) << scan.image.Error();

  std::string deep = "/" + DeepFolder();
  // The sizes follow from the contents written in the setup: "on a folder" is 11 bytes, and the
  // payload is 4 + 200 = 204.
  struct Expected {
    std::string path;
    std::string size;
    std::string base_type;
  } expected[] = {
      {"/:at the root", "4 B", "Folder"},
      {"/docs:folder stream", "11 B", "Folder"},
      {"/docs/a.txt:payload", "204 B", "File"},
      {deep + "/résumé 名前.txt:ストリーム-ü", "7 B", "File"},
      {deep + "/résumé 名前.txt:" + std::string(255, 'L'), "4 B", "File"},
      {deep + ":deep folder stream", "4 B", "Folder"},
      {"/ünïcødé folder/日本.txt:注意", "7 B", "File"},
      {"/big.bin:big", "70,000 B", "File"},
  };
  for (const auto& e : expected) {
    const ComparableRow* row = FindRow(scan, e.path);
    ASSERT_TRUE(row) << e.path;
    EXPECT_EQ(row->cells[kColSize], e.size) << e.path;
    EXPECT_EQ(row->cells[kColBaseType], e.base_type) << e.path;
    EXPECT_FALSE(row->cells[kColFileDate].empty()) << e.path;
    EXPECT_FALSE(row->cells[kColThreatLevel].empty()) << e.path << " was rated";
  }
  EXPECT_EQ(FindRow(scan, "/docs/b.txt:empty"), nullptr) << "empty streams are left out by default";
  for (const auto& row : scan.rows) {
    // rfind with position 0 compares only the start of the path: it returns 0 when the path begins
    // with "/$" and npos otherwise, even if a "$" comes later.
    EXPECT_NE(row.base_path.rfind("/$", 0), 0u) << "a file system stream was listed: " << row.cells[kColStreamPath];
  }
  // Files without a listed stream count too: plain.txt is among the seven though it yields no row.
  EXPECT_EQ(scan.files, 7);     // a.txt, b.txt, résumé, 日本.txt, many, big.bin, plain.txt: nothing hidden
  EXPECT_EQ(scan.folders, 45);  // root, docs, deep, 40 levels, empty folder, ünïcødé folder
}

TEST_F(ImageScan, StreamsSpreadOverAnAttributeListAreAllListed) {
  auto source = OpenImage(volume_->image());
  ASSERT_TRUE(source);
  // Reads the base record of "many" raw and parses it alone, to prove that the fixture has the
  // layout this test is about before the scan is judged.
  uint64_t record = RecordOf(*source, "/many");
  std::vector<unsigned char> raw(source->MftRecordSize());
  ASSERT_EQ(source->ReadMftRecords(record, 1, raw.data(), nullptr), 1u);
  MftRecordModel model;
  ASSERT_EQ(ParseMftRecord(raw.data(), raw.size(), model), MftRecordStatus::kValid);
  ASSERT_TRUE(model.has_attribute_list) << "the fixture must force an attribute list";
  // The model holds just the streams found in this one record, so a count below 150 means that the
  // rest must be gathered from other records.
  ASSERT_LT(model.streams.size(), size_t(kManyStreams)) << "most streams must live in extension records";

  ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
  std::map<std::string, std::string> sizes;
  for (const auto& row : scan.rows)
    if (row.base_path == "/many") sizes[row.cells[kColStreamName]] = row.cells[kColSize];
  ASSERT_EQ(sizes.size(), size_t(kManyStreams));
  for (int i = 0; i < kManyStreams; ++i) {
    // Stream 49 gives 50 bytes and stream 50 gives 5050. A name missing from the map would yield
    // an empty text here and fail the comparison.
    int64_t size = i % 50 == 0 ? 5000 + i : i + 1;
    EXPECT_EQ(sizes[ManyName(i)], FormatSizeText(size)) << ManyName(i);
  }
  // And each one reads back through the source, wherever its attribute lives.
  for (int i : {0, 1, 50, 149}) {
    OpError error;
    auto reader = source->OpenStream("/many", ManyName(i), &error);
    ASSERT_TRUE(reader) << error.message;
    // Larger than the biggest stream, 5100 bytes, so the loop ends because the stream does and not
    // because the buffer is full. Extra bytes would show up in the comparison.
    std::string content(10000, '\0');
    ssize_t total = 0, n = 0;
    while ((n = reader->Read(content.data() + total, content.size() - size_t(total))) > 0) total += n;
    EXPECT_EQ(content.substr(0, size_t(total)), std::string(i % 50 == 0 ? 5000 + i : i + 1, 'm'));
  }
}

TEST_F(ImageScan, SourceServesTheStreamsOfAFreshlyOpenedImage) {
  auto source = OpenImage(volume_->image());
  ASSERT_TRUE(source);
  std::string deep = "/" + DeepFolder() + "/résumé 名前.txt";
  // No scan has run on this source, so it has to find paths and streams without records remembered
  // by one.
  auto records = source->OpenRecords(deep, false);
  ASSERT_TRUE(records);
  EXPECT_EQ(source->StreamSize(deep, "ストリーム-ü"), 7);
  EXPECT_EQ(source->StreamSize("/docs/a.txt", ""), 12) << "the unnamed main stream";
  auto reader = source->OpenStream("/", "at the root");
  ASSERT_TRUE(reader);
  // Zeroed and longer than the stream, so the 4 bytes read are followed by a terminator for the
  // string comparison.
  char text[16] = {};
  EXPECT_EQ(reader->Read(text, sizeof text), 4);
  EXPECT_STREQ(text, "root");
  EXPECT_TRUE(source->CreationTime("/docs/a.txt"));

  OpError error;
  EXPECT_FALSE(source->OpenStream("/docs/a.txt", "no such stream", &error));
  EXPECT_NE(error.code, 0);
  EXPECT_FALSE(source->OpenStream("/no/such/file", "x", &error));
  EXPECT_FALSE(error.message.empty());
  // A path without a leading slash is refused.
  EXPECT_FALSE(source->OpenRecords("relative", false));
}

TEST_F(ImageScan, ManyThreadsShareOneSource) {
  auto source = OpenImage(volume_->image());
  ASSERT_TRUE(source);
  auto held = source->OpenStream("/many", ManyName(0));  // open across all the others
  ASSERT_TRUE(held);
  std::vector<std::thread> threads;
  // The threads only count mismatches; the main thread checks the total once they have been
  // joined.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run. The rest can be
    // references, since the joins below come before those variables go out of scope.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round) {
        // Each thread reads its own 25 streams: thread 0 takes 0 to 24, thread 3 takes 75 to 99.
        // Streams 0 and 50 are the large ones among them.
        int i = (t * 25 + round) % kManyStreams;
        auto reader = source->OpenStream("/many", ManyName(i));
        std::string content(6000, '\0');
        ssize_t total = 0, n = 0;
        while (reader && (n = reader->Read(content.data() + total, content.size() - size_t(total))) > 0) total += n;
        // A stream that failed to open leaves total at 0, and the empty text then differs from the
        // expected content, so it is counted as well.
        if (content.substr(0, size_t(total)) != std::string(i % 50 == 0 ? 5000 + i : i + 1, 'm')) ++wrong;
        if (source->StreamSize("/docs/a.txt", "payload") != 204) ++wrong;
        if (!source->ResolvePath("/" + DeepFolder(), nullptr)) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // The first read from the reader opened before the threads started: their work on the same
  // source must not have disturbed it.
  char first[4] = {};
  EXPECT_EQ(held->Read(first, sizeof first), 4);
}

TEST_F(ImageScan, BadLocationsEndWithAnError) {
  auto source = OpenImage(volume_->image());
  ASSERT_TRUE(source);
  // One location doesn't exist; the other exists but is a file. Both must give an error and no
  // rows, not an empty scan that looks complete.
  for (const std::string location : {"/no such folder", "/plain.txt"}) {
    ScanOutcome scan = ScanImage(*source, location, ScanOptions{});
    EXPECT_FALSE(scan.image.complete) << location;
    EXPECT_FALSE(scan.image.Error().empty()) << location;
    EXPECT_TRUE(scan.rows.empty()) << location;
  }
  EXPECT_NE(ScanImage(*source, "/plain.txt", ScanOptions{}).image.Error().find("not a folder"), std::string::npos);
}

// A real image whose device stops delivering $MFT records from one record on, like a disk with
// bad sectors over the end of its $MFT.
class FailingReads final : public NtfsImageSource {
 public:
  // Records from first_bad on fail; passing the record count makes none fail. The wrapped source
  // is held by reference and must outlive this object.
  FailingReads(NtfsImageSource& real, uint64_t first_bad, bool bitmap_fails = false)
      : real_(real), first_bad_(first_bad), bitmap_fails_(bitmap_fails) {}
  // The default never cuts. A test sets it after construction and before the scan.
  size_t bitmap_bytes = SIZE_MAX;  // a bitmap cut to this many bytes
  const std::string& ImagePath() const override { return real_.ImagePath(); }
  uint32_t MftRecordSize() override { return real_.MftRecordSize(); }
  // Still the full count, so a scan asks for the bad records too and runs into the failure.
  uint64_t MftRecordCount() override { return real_.MftRecordCount(); }
  uint64_t VolumeBytes() override { return real_.VolumeBytes(); }
  uint64_t DeviceBytes() override { return real_.DeviceBytes(); }
  // Delivers the records before the first bad one and reports a short count. With first_bad_ at
  // 100, a request for 64 records from 64 gives 36. The first >= first_bad_ case is handled apart
  // because the unsigned subtraction would wrap.
  uint64_t ReadMftRecords(uint64_t first, uint64_t count, unsigned char* out, std::string* error) override {
    uint64_t good = first >= first_bad_ ? 0 : std::min(count, first_bad_ - first);
    uint64_t got = real_.ReadMftRecords(first, good, out, error);
    // Set only if the real source delivered what it was asked for, so an error of its own isn't
    // overwritten.
    if (got == good && good < count && error) *error = "Input/output error";
    return got;
  }
  std::optional<std::vector<uint8_t>> ReadMftBitmap(std::string* error) override {
    if (!bitmap_fails_) {
      auto bits = real_.ReadMftBitmap(error);
      // Only ever shortens: resizing a smaller bitmap up would add zero bits for records it never
      // covered.
      if (bits && bits->size() > bitmap_bytes) bits->resize(bitmap_bytes);
      return bits;
    }
    if (error) *error = "Can't read the $MFT bitmap of " + ImagePath() + ": Input/output error";
    return std::nullopt;
  }
  std::vector<char16_t> UpcaseTable() override { return real_.UpcaseTable(); }
  // This and the calls below go straight to the real source, so first_bad_ affects only reads
  // through ReadMftRecords.
  bool ReadSpreadRecord(uint64_t reference, ImageSpreadRecord& out, std::string* error) override {
    return real_.ReadSpreadRecord(reference, out, error);
  }
  std::optional<std::vector<ImageFolderEntry>> ReadFolderIndex(uint64_t reference, std::string* error) override {
    return real_.ReadFolderIndex(reference, error);
  }
  std::optional<ImageRecordFacts> ResolvePath(const std::string& path, std::string* error) override {
    return real_.ResolvePath(path, error);
  }
  void RememberRecord(const std::string& path, const ImageRecordFacts& facts,
                      std::optional<std::vector<ListedStream>> streams) override {
    real_.RememberRecord(path, facts, std::move(streams));
  }
  void ForgetPendingStreams() override { real_.ForgetPendingStreams(); }
  std::unique_ptr<BackupReader> OpenRecords(const std::string& path, bool folder) override {
    return real_.OpenRecords(path, folder);
  }
  std::unique_ptr<StreamReader> OpenStream(const std::string& base, const std::string& name, OpError* error) override {
    return real_.OpenStream(base, name, error);
  }
  std::optional<int64_t> StreamSize(const std::string& base, const std::string& name, OpError* error) override {
    return real_.StreamSize(base, name, error);
  }
  bool DeleteStream(const std::string& base, const std::string& name, OpError* error) override {
    return real_.DeleteStream(base, name, error);
  }
  std::optional<int64_t> CreationTime(const std::string& path) override { return real_.CreationTime(path); }

 private:
  NtfsImageSource& real_;
  uint64_t first_bad_;
  bool bitmap_fails_;
};

TEST_F(ImageScan, UnreadableRecordsEndIncompleteWithWhatWasFound) {
  auto real = OpenImage(volume_->image());
  ASSERT_TRUE(real);
  uint64_t first_bad = RecordOf(*real, "/big.bin");
  // Makes sure that the base record of "many" lies before the damage, as its streams are expected
  // in the result.
  ASSERT_GT(first_bad, RecordOf(*real, "/many"));
  FailingReads failing(*real, first_bad);
  ScanOutcome scan = ScanImage(failing, "/", ScanOptions{});
  EXPECT_FALSE(scan.image.complete);
  // Each record from the first bad one to the end of the $MFT counts as unreadable, whether or not
  // it was in use.
  EXPECT_EQ(scan.image.unreadable, real->MftRecordCount() - first_bad);
  EXPECT_NE(scan.image.Error().find("could not be read (Input/output error)"), std::string::npos) << scan.image.Error();
  EXPECT_TRUE(FindRow(scan, "/docs/a.txt:payload"));
  EXPECT_TRUE(FindRow(scan, "/many:" + ManyName(149)));
  EXPECT_FALSE(FindRow(scan, "/big.bin:big"));
}

// Without $MFT's bitmap a wiped record can't be told from a free one: every record is still read,
// and the scan says what it could not tell.
TEST_F(ImageScan, UnreadableMftBitmapEndsIncomplete) {
  auto real = OpenImage(volume_->image());
  ASSERT_TRUE(real);
  // With first_bad at the record count no record read fails, which leaves the bitmap as the only
  // cause of an incomplete scan.
  FailingReads failing(*real, real->MftRecordCount(), true);
  ScanOutcome scan = ScanImage(failing, "/", ScanOptions{});
  EXPECT_FALSE(scan.image.complete);
  EXPECT_NE(scan.image.Error().find("bitmap of " + real->ImagePath() + ": Input/output error, so records wiped"),
            std::string::npos)
      << scan.image.Error();
  EXPECT_TRUE(FindRow(scan, "/big.bin:big"));

  // A bitmap shorter than the $MFT leaves the records past it untold: not a clean scan either.
  FailingReads short_bitmap(*real, real->MftRecordCount());
  // The bitmap has one bit per record, so 2 bytes cover 16 records, the number the error has to
  // name.
  short_bitmap.bitmap_bytes = 2;
  scan = ScanImage(short_bitmap, "/", ScanOptions{});
  EXPECT_FALSE(scan.image.complete);
  EXPECT_NE(scan.image.Error().find("covers only 16 of its"), std::string::npos) << scan.image.Error();
}

TEST_F(ImageScan, ImageCutShortIsFlagged) {
  TempDir dir;
  std::string image = dir.path() + "/cut.img";
  std::string bytes = ReadFile(volume_->image());
  // Drops the last 1 MiB and writes to a copy of its own, so the image shared by the suite stays
  // whole. The start is kept, and the image still opens.
  WriteFile(image, bytes.substr(0, bytes.size() - (1 << 20)));
  auto source = OpenImage(image);
  ASSERT_TRUE(source);
  ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
  EXPECT_FALSE(scan.image.complete);
  EXPECT_NE(scan.image.Error().find("is shorter than the volume it holds"), std::string::npos) << scan.image.Error();
  EXPECT_TRUE(FindRow(scan, "/docs/a.txt:payload")) << "what could be read is still listed";
}

TEST_F(ImageScan, StopEndsTheScanIncomplete) {
  auto source = OpenImage(volume_->image());
  ASSERT_TRUE(source);
  // The engine is built here, not through ScanImage, because the test needs its own analyzer to
  // ask for the stop from inside the scan.
  auto engine = ScanEngine::Create(std::make_shared<ResultList>(),
                                   std::make_shared<SourceRegistry>(std::vector<MountEntry>{}));
  int calls = 0;
  engine->SetAnalyzer([&calls](ScanEngine& e, StreamSource&, const std::vector<RowId>&) {
    ++calls;
    e.RequestStop();
  });
  ImageScanResult result = ScanNtfsImage(*engine, *source, "/");
  // The fixture has streams on many base files, so a scan that ignored the stop would call the
  // analyzer again.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(result.complete);
  EXPECT_NE(result.Error().find("stopped"), std::string::npos) << result.Error();
}

}  // namespace
}  // namespace tessivar::test
