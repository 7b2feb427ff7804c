// Images edited at the byte level to hide streams from a direct scan, or to make it list streams
// that aren't there: every stream the volume's own metadata reaches is listed or the scan says it
// is incomplete, and every listed stream opens.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "image_helpers.h"

namespace tessivar::test {
namespace {

constexpr size_t kRecordSize = 1024;
constexpr uint32_t kFileNameAttribute = 0x30;
constexpr uint32_t kDataAttribute = 0x80;
constexpr int kSpreadStreams = 60;

std::string SpreadName(int i) { return "a-stream-with-a-long-name-" + std::to_string(i); }

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const unsigned char* p) { return Get16(p) | uint32_t(Get16(p + 2)) << 16; }
void Put64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The decoded record `record` of the image as it stands.
MftRecordModel RecordModel(const std::string& image, uint64_t record, MftRecordStatus* status = nullptr) {
  std::string raw = ReadBytes(image, MftOffset(image) + record * kRecordSize, kRecordSize);
  raw.resize(kRecordSize);
  MftRecordModel model;
  MftRecordStatus s = ParseMftRecord(reinterpret_cast<unsigned char*>(raw.data()), kRecordSize, model);
  if (status) *status = s;
  return model;
}

// In-use extension records of `base` that hold named streams.
std::vector<uint64_t> ExtensionsWithStreams(const std::string& image, uint64_t base) {
  std::vector<uint64_t> found;
  for (uint64_t r = kMftFirstOrdinaryRecord; r < 200; ++r) {
    MftRecordStatus status;
    MftRecordModel model = RecordModel(image, r, &status);
    if (status == MftRecordStatus::kValid && model.base_reference != 0 &&
        MftRecordNumber(model.base_reference) == base && !model.streams.empty()) {
      found.push_back(r);
    }
  }
  return found;
}

// Each named $DATA attribute of an unprotected record, as (offset of its name, units).
std::vector<std::pair<size_t, size_t>> DataNames(unsigned char* record) {
  std::vector<std::pair<size_t, size_t>> names;
  size_t at = Get16(record + 20);
  while (at + 24 <= kRecordSize) {
    uint32_t type = Get32(record + at), length = Get32(record + at + 4);
    if (type == 0xFFFFFFFF || length == 0) break;
    if (type == kDataAttribute && record[at + 9] != 0) names.push_back({at + Get16(record + at + 10), record[at + 9]});
    at += length;
  }
  return names;
}

void ExpectEveryRowOpens(const std::string& image, const ScanOutcome& scan) {
  for (const auto& r : scan.rows) {
    std::string content = ReadListed(image, r);
    EXPECT_EQ(int64_t(content.size()), r.size) << r.cells[kColStreamPath] << ": " << content;
  }
}

class ImageHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSIVAR_REQUIRE_NTFS();
    volume_ = std::make_unique<NtfsVolume>(dir_.path(), 8);
    ASSERT_TRUE(volume_->created());
    ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
  }
  void TearDown() override {
    if (volume_) volume_->Unmount();
  }
  // A file whose streams fill several extension records, reached through an attribute list.
  void MakeSpreadFile() {
    WriteFile(volume_->Path("spread"), "");
    for (int i = 0; i < kSpreadStreams; ++i) WriteFile(volume_->Path("spread:" + SpreadName(i)), "v" + std::to_string(i));
  }
  std::set<std::string> AllSpreadNames() const {
    std::set<std::string> names;
    for (int i = 0; i < kSpreadStreams; ++i) names.insert(SpreadName(i));
    return names;
  }
  const std::string& image() const { return volume_->image(); }

  TempDir dir_;
  std::unique_ptr<NtfsVolume> volume_;
};

// Each edit of an extension record that the base's attribute list names: libntfs-3g either
// still reaches its streams, and then so does the scan, or it can't, and the scan says so.
TEST_F(ImageHostile, EditedExtensionRecordsAreFollowedOrReported) {
  MakeSpreadFile();
  volume_->Unmount();
  const std::string pristine = ReadFile(image());
  uint64_t base = 0;
  {
    auto source = OpenImage(image());
    ASSERT_TRUE(source);
    base = RecordOf(*source, "/spread");
  }
  std::vector<uint64_t> extensions = ExtensionsWithStreams(image(), base);
  ASSERT_FALSE(extensions.empty()) << "the fixture needs an attribute list";
  const uint64_t extension = extensions.front();
  const uint16_t base_sequence = RecordModel(image(), base).sequence;

  struct Case {
    const char* what;
    std::function<void(unsigned char*)> edit;
    bool reachable;  // what libntfs-3g does with it
  };
  // The list names a record that is no longer a true extension: damage, said whatever the library
  // still reaches.
  const Case cases[] = {
      {"in-use flag cleared", [](unsigned char* r) { r[22] &= static_cast<unsigned char>(~1); }, true},
      {"base reference names another record",
       [](unsigned char* r) { Put64(r + 32, MakeMftReference(kMftRecordRoot, 5)); }, true},
      {"base reference with another sequence number",
       [&](unsigned char* r) { Put64(r + 32, MakeMftReference(base, uint16_t(base_sequence + 1))); }, true},
      {"record's own sequence number differs from the list's",
       [](unsigned char* r) { r[16] = static_cast<unsigned char>(r[16] + 1); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(image(), pristine);
    EditMftRecord(image(), extension, c.edit);
    auto source = OpenImage(image());
    ASSERT_TRUE(source);
    ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
    EXPECT_FALSE(scan.image.complete);
    if (c.reachable) {
      EXPECT_EQ(RowsOf(scan, "/spread"), AllSpreadNames());
      EXPECT_NE(scan.image.Error().find("a damaged attribute list"), std::string::npos) << scan.image.Error();
      ASSERT_EQ(scan.errors.size(), 1u);
      EXPECT_EQ(scan.errors[0].path, "/spread");
      EXPECT_NE(scan.errors[0].error.find("which is not an extension of it"), std::string::npos) << scan.errors[0].error;
    } else {
      EXPECT_NE(scan.image.Error().find("attribute lists that could not be followed"), std::string::npos)
          << scan.image.Error();
    }
    ExpectEveryRowOpens(image(), scan);
  }
}

// The offset in the image of the attribute list entry of `base` for its $DATA attribute `name`
// (resident or not, the list entries are found by their bytes); 0 when there is none.
uint64_t ListEntryOffset(const std::string& image, uint64_t base_reference, const std::string& name) {
  std::string bytes = ReadFile(image);
  std::string units;
  for (char c : name) units += std::string{c, '\0'};
  for (size_t at = bytes.find(units); at != std::string::npos; at = bytes.find(units, at + 1)) {
    if (at < 26) continue;
    const auto* entry = reinterpret_cast<const unsigned char*>(bytes.data() + at - 26);
    uint64_t reference = 0;
    for (int i = 7; i >= 0; --i) reference = reference << 8 | entry[16 + i];
    if (Get32(entry) == kDataAttribute && entry[6] == name.size() && entry[7] == 26 && reference == base_reference)
      return at - 26;
  }
  return 0;
}

// One attribute list entry for a stream the base record holds is pointed at another file's
// record: the library no longer reaches that stream, yet the base record holds it. Every stream is
// listed and opens, and the damage is an error item that leaves the scan incomplete.
TEST_F(ImageHostile, ListEntryPointingAtAnotherFileIsDamageAndHidesNothing) {
  MakeSpreadFile();
  WriteFile(volume_->Path("g"), "g");
  WriteFile(volume_->Path("g:own"), "g's own");
  volume_->Unmount();
  uint64_t base_reference = 0, other_reference = 0;
  {
    auto source = OpenImage(image());
    ASSERT_TRUE(source);
    base_reference = source->ResolvePath("/spread", nullptr)->reference;
    other_reference = source->ResolvePath("/g", nullptr)->reference;
  }
  // A stream that lives in the base record itself.
  std::string raw = ReadBytes(image(), MftOffset(image()) + MftRecordNumber(base_reference) * kRecordSize, kRecordSize);
  MftRecordModel model;
  ASSERT_EQ(ParseMftRecord(reinterpret_cast<unsigned char*>(raw.data()), kRecordSize, model), MftRecordStatus::kValid);
  ASSERT_FALSE(model.streams.empty()) << "the fixture needs a stream in the base record";
  std::string moved(model.streams.front().name.begin(), model.streams.front().name.end());
  uint64_t entry = ListEntryOffset(image(), base_reference, moved);
  ASSERT_NE(entry, 0u) << "no list entry for " << moved;
  std::string reference(8, '\0');
  for (int i = 0; i < 8; ++i) reference[size_t(i)] = static_cast<char>(other_reference >> (8 * i));
  WriteBytes(image(), entry + 16, reference);

  auto source = OpenImage(image());
  ASSERT_TRUE(source);
  ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
  EXPECT_FALSE(scan.image.complete);
  EXPECT_EQ(RowsOf(scan, "/spread"), AllSpreadNames());
  EXPECT_EQ(RowsOf(scan, "/g"), std::set<std::string>{"own"});
  ASSERT_EQ(scan.errors.size(), 1u);
  EXPECT_EQ(scan.errors[0].path, "/spread");
  EXPECT_NE(scan.errors[0].error.find("names MFT record " + std::to_string(MftRecordNumber(other_reference))),
            std::string::npos)
      << scan.errors[0].error;
  ExpectEveryRowOpens(image(), scan);
}

TEST_F(ImageHostile, BaseRecordNamingItselfAsBaseKeepsItsStreams) {
  WriteFile(volume_->Path("self"), "s");
  WriteFile(volume_->Path("self:kept"), "still here");
  volume_->Unmount();
  uint64_t self = 0;
  {
    auto source = OpenImage(image());
    ASSERT_TRUE(source);
    self = RecordOf(*source, "/self");
  }
  EditMftRecord(image(), self, [&](unsigned char* r) { Put64(r + 32, MakeMftReference(self, Get16(r + 16))); });

  auto source = OpenImage(image());
  ASSERT_TRUE(source);
  ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
  EXPECT_TRUE(scan.image.complete) << scan.image.Error();
  EXPECT_EQ(RowsOf(scan, "/self"), std::set<std::string>{"kept"});
  ExpectEveryRowOpens(image(), scan);
}

// A file is the file system's own by its record number or $Extend's index, not by its parent.
TEST_F(ImageHostile, FileClaimingExtendAsParentIsListed) {
  WriteFile(volume_->Path("moved"), "m");
  WriteFile(volume_->Path("moved:payload"), std::string("MZ") + std::string(100, 'p'));
  volume_->Unmount();
  uint64_t moved = 0;
  {
    auto source = OpenImage(image());
    ASSERT_TRUE(source);
    moved = RecordOf(*source, "/moved");
  }
  uint16_t extend_sequence = RecordModel(image(), kMftRecordExtend).sequence;
  EditMftRecord(image(), moved, [&](unsigned char* r) {
    unsigned char* name = FirstAttributeValue(r, kFileNameAttribute);
    ASSERT_TRUE(name);
    Put64(name, MakeMftReference(kMftRecordExtend, extend_sequence));
  });

  auto source = OpenImage(image());
  ASSERT_TRUE(source);
  ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
  EXPECT_TRUE(scan.image.complete) << scan.image.Error();
  // $Extend's index doesn't hold it, so its record number is what finds it again.
  std::string path = std::string(kOrphanFolder) + "/#" + std::to_string(moved) + "-moved";
  EXPECT_EQ(RowsOf(scan, path), std::set<std::string>{"payload"});
  for (const auto& r : scan.rows) EXPECT_EQ(r.base_path.find("$Extend"), std::string::npos) << r.base_path;
  ExpectEveryRowOpens(image(), scan);
}

// A copy of an extension record, in use and naming the base, that the attribute list doesn't
// name: libntfs-3g never reads it, so nothing it holds is a stream.
TEST_F(ImageHostile, StaleExtensionRecordOutsideTheListMakesNoRow) {
  MakeSpreadFile();
  WriteFile(volume_->Path("freed"), "f");
  struct stat st {};
  ASSERT_EQ(stat(volume_->Path("freed").c_str(), &st), 0);
  const uint64_t freed = st.st_ino;  // ntfs-3g numbers inodes by MFT record
  ASSERT_EQ(unlink(volume_->Path("freed").c_str()), 0);
  volume_->Unmount();
  uint64_t base = 0;
  {
    auto source = OpenImage(image());
    ASSERT_TRUE(source);
    base = RecordOf(*source, "/spread");
  }
  std::vector<uint64_t> extensions = ExtensionsWithStreams(image(), base);
  ASSERT_FALSE(extensions.empty());
  uint64_t mft = MftOffset(image());
  std::string copy = ReadBytes(image(), mft + extensions.front() * kRecordSize, kRecordSize);
  for (int i = 0; i < 4; ++i) copy[44 + size_t(i)] = static_cast<char>(freed >> (8 * i));  // its own number
  WriteBytes(image(), mft + freed * kRecordSize, copy);
  EditMftRecord(image(), freed, [&](unsigned char* r) {
    for (auto [at, units] : DataNames(r)) r[at] = 'Z';  // "Z-stream-...": names the base never had
  });
  ASSERT_TRUE(RecordModel(image(), freed).base_reference != 0);

  auto source = OpenImage(image());
  ASSERT_TRUE(source);
  ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
  EXPECT_TRUE(scan.image.complete) << scan.image.Error();
  EXPECT_EQ(RowsOf(scan, "/spread"), AllSpreadNames());
  ExpectEveryRowOpens(image(), scan);
}

// A program image of `size` bytes: "MZ", the PE header pointer, the PE signature.
std::string ProgramImage(size_t size) {
  std::string pe(size, 'p');
  pe.replace(0, 2, "MZ");
  pe.replace(60, 4, std::string("\x80\0\0\0", 4));
  pe.replace(0x80, 4, std::string("PE\0\0", 4));
  pe[0x80 + 22] = 2;  // an executable image, not a DLL
  pe[0x80 + 23] = 0;
  return pe;
}

// Names with unpaired surrogates or a NUL, which no UTF-8 text written on Linux can make: the
// stream names are edited in the record, keeping their order. libntfs-3g opens no name with a
// NUL, so such a stream is read through its record: resident, and a program in runs.
TEST_F(ImageHostile, StreamNamesUtf8CantCarryAreListedAndOpen) {
  const std::string program = ProgramImage(9000);
  WriteFile(volume_->Path("odd"), "o");
  WriteFile(volume_->Path("odd:back\\slash"), "backslash");
  WriteFile(volume_->Path("odd:nAz"), "with a NUL");
  WriteFile(volume_->Path("odd:NxNN"), program);
  WriteFile(volume_->Path("odd:xA"), "high surrogate");
  WriteFile(volume_->Path("odd:xB"), "low surrogate");
  volume_->Unmount();
  uint64_t odd = 0;
  {
    auto source = OpenImage(image());
    ASSERT_TRUE(source);
    odd = RecordOf(*source, "/odd");
  }
  EditMftRecord(image(), odd, [](unsigned char* r) {
    for (auto [at, units] : DataNames(r)) {
      if (units == 3 && r[at] == 'n') r[at + 2] = 0;  // "n\0z"
      if (units == 4 && r[at] == 'N') r[at + 2] = 0;  // "N\0NN"
      if (units == 2 && r[at] == 'x') {
        bool high = r[at + 2] == 'A';
        r[at + 2] = 0;
        r[at + 3] = high ? 0xD8 : 0xDC;
      }
    }
  });

  auto source = OpenImage(image());
  ASSERT_TRUE(source);
  ScanOptions options;
  options.IgnoreZeroSizeStreams = false;
  ScanOutcome scan = ScanImage(*source, "/", options);
  EXPECT_TRUE(scan.image.complete) << scan.image.Error();
  EXPECT_EQ(RowsOf(scan, "/odd"),
            (std::set<std::string>{"back\\\\slash", "n\\u0000z", "N\\u0000NN", "x\\uD800", "x\\uDC00"}));
  const std::map<std::string, std::string> expected = {{"back\\\\slash", "backslash"},
                                                       {"n\\u0000z", "with a NUL"},
                                                       {"N\\u0000NN", program},
                                                       {"x\\uD800", "high surrogate"},
                                                       {"x\\uDC00", "low surrogate"}};
  for (const auto& r : scan.rows) {
    if (r.base_path != "/odd") continue;
    std::string name = StreamNameOf(r);
    EXPECT_EQ(ReadListed(image(), r), expected.at(name)) << name;
    EXPECT_EQ(source->StreamSize("/odd", name), int64_t(expected.at(name).size())) << name;
    if (name == "N\\u0000NN") {
      EXPECT_EQ(r.cells[kColContentType], "Executable (EXE)");
      EXPECT_EQ(r.cells[kColThreatLevel], "A-Dangerous");
    }
  }

  // The command line reads it the same way, by the name as printed.
  std::string cat, err;
  EXPECT_EQ(RunCommand({TESSIVAR_CLI, "cat", "--image", image(), "/odd:N\\u0000NN"}, &cat, &err), 0) << err;
  EXPECT_EQ(cat, program);
  EXPECT_NE(RunCommand({TESSIVAR_CLI, "delete", "--yes", "--image", image(), "/odd:N\\u0000NN"}, nullptr, &err), 0);
  EXPECT_NE(err.find("its name holds a NUL"), std::string::npos) << err;

  OpError error;
  EXPECT_FALSE(source->DeleteStream("/odd", "N\\u0000NN", &error));
  EXPECT_NE(error.message.find("its name holds a NUL"), std::string::npos) << error.message;
  ASSERT_TRUE(source->DeleteStream("/odd", "x\\uD800", &error)) << error.message;
  auto after = OpenImage(image());
  ASSERT_TRUE(after);
  EXPECT_EQ(RowsOf(ScanImage(*after, "/", options), "/odd"),
            (std::set<std::string>{"back\\\\slash", "n\\u0000z", "N\\u0000NN", "x\\uDC00"}));
}

// Every occurrence in the image of `from` (UTF-16LE) replaced by `to` units: a file's name in its
// record and in its folder's index alike. How many were replaced.
int ReplaceNameUnits(const std::string& image, const std::string& from, const std::u16string& to) {
  std::string bytes = ReadFile(image), needle, replacement;
  for (char c : from) needle += std::string{c, '\0'};
  for (char16_t u : to) replacement += std::string{char(u & 0xFF), char(u >> 8)};
  if (needle.size() != replacement.size()) return 0;
  int count = 0;
  for (size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1), ++count)
    bytes.replace(at, needle.size(), replacement);
  WriteFile(image, bytes);
  return count;
}

// File and folder names with a lone surrogate are shown and addressed as \uD800, as stream names
// are: two names that differ only there stay two files, a folder so named hides nothing, and a
// name that really holds a backslash and a 'u' stays its own.
TEST_F(ImageHostile, FileNamesWithLoneSurrogatesAreListedAndOpen) {
  WriteFile(volume_->Path("fileSURRA"), "h");
  WriteFile(volume_->Path("fileSURRA:s"), "high surrogate");
  WriteFile(volume_->Path("fileSURRB"), "l");
  WriteFile(volume_->Path("fileSURRB:s"), "low surrogate");
  WriteFile(volume_->Path("file\\uD800"), "b");
  WriteFile(volume_->Path("file\\uD800:s"), "a real backslash");
  ASSERT_EQ(mkdir(volume_->Path("dirSURRC").c_str(), 0755), 0);
  WriteFile(volume_->Path("dirSURRC/inner"), "i");
  WriteFile(volume_->Path("dirSURRC/inner:s"), "below a surrogate folder");
  volume_->Unmount();
  ASSERT_GE(ReplaceNameUnits(image(), "SURRA", u"SURR\xD800"), 2);  // the record and the index
  ASSERT_GE(ReplaceNameUnits(image(), "SURRB", u"SURR\xDC00"), 2);
  ASSERT_GE(ReplaceNameUnits(image(), "SURRC", u"SURR\xD800"), 2);

  auto source = OpenImage(image());
  ASSERT_TRUE(source);
  ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
  EXPECT_TRUE(scan.image.complete) << scan.image.Error();
  const std::map<std::string, std::string> expected = {{"/fileSURR\\uD800:s", "high surrogate"},
                                                       {"/fileSURR\\uDC00:s", "low surrogate"},
                                                       {"/file\\\\uD800:s", "a real backslash"},
                                                       {"/dirSURR\\uD800/inner:s", "below a surrogate folder"}};
  std::map<std::string, std::string> listed;
  for (const auto& r : scan.rows) listed[r.cells[kColStreamPath]] = ReadListed(image(), r);
  EXPECT_EQ(listed, expected);

  // By the path as printed, through a source that never scanned, and from the command line.
  for (const auto& [path, content] : expected) {
    std::string cat, err;
    EXPECT_EQ(RunCommand({TESSIVAR_CLI, "cat", "--image", image(), path}, &cat, &err), 0) << path << ": " << err;
    EXPECT_EQ(cat, content) << path;
  }
  auto fresh = OpenImage(image());
  ASSERT_TRUE(fresh);
  EXPECT_NE(MftRecordNumber(fresh->ResolvePath("/fileSURR\\uD800", nullptr)->reference),
            MftRecordNumber(fresh->ResolvePath("/fileSURR\\uDC00", nullptr)->reference));
  EXPECT_TRUE(ScanImage(*fresh, "/dirSURR\\uD800", ScanOptions{}).image.complete);
}

// Folders with long names nested past the longest path NTFS addresses: what lies within it is
// listed, what lies below it is reported, and the scan ends incomplete instead of growing without
// bound.
TEST_F(ImageHostile, PathsPastTheLongestNtfsPathAreReported) {
  constexpr int kLevels = 140;  // 140 x 256 characters: past 32767 at level 128
  const std::string name(255, 'd');
  int fd = open(volume_->mount_point().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < kLevels; ++level) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0) << level;
    int stream = openat(fd, (name + ":s").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(stream, 0) << level;
    ASSERT_EQ(write(stream, "x", 1), 1);
    close(stream);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    ASSERT_GE(fd, 0) << level;
  }
  close(fd);
  volume_->Unmount();

  auto source = OpenImage(image());
  ASSERT_TRUE(source);
  ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
  EXPECT_FALSE(scan.image.complete);
  EXPECT_NE(scan.image.Error().find("lie below a path longer than 32767 characters"), std::string::npos)
      << scan.image.Error();
  const int listed = 32767 / 256;  // levels whose path fits
  EXPECT_EQ(int(scan.rows.size()), listed);
  EXPECT_EQ(scan.folders, 1 + listed);
  size_t longest = 0;
  for (const auto& r : scan.rows) longest = std::max(longest, r.base_path.size());
  EXPECT_EQ(longest, size_t(listed) * 256);
  for (const auto& r : scan.rows) {
    if (r.base_path.size() != longest) continue;
    EXPECT_EQ(ReadListed(image(), r), "x");
  }
}

}  // namespace
}  // namespace tessivar::test
