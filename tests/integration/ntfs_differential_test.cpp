// The image reader held against an independent NTFS parser, pyfsntfs (libfsntfs), run as a
// separate process: a small table of generated volumes (cluster and record sizes, attribute lists,
// sparse and compressed streams, hard links, deleted files, astral and lone-surrogate names) must
// list the same streams with the same sizes and first bytes. Damaged copies of them must end with
// an honest outcome: the same listing, or an incomplete scan that names the damage and lists no
// less than pyfsntfs reads from the same bytes. Where pyfsntfs itself fails on a record, The Sleuth
// Kit's istat is asked instead.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "image_helpers.h"

namespace tessivar::test {
namespace {

using nlohmann::json;

constexpr size_t kSample = 4096;
const char* const kPyfsntfsScript = TESSIVAR_SOURCE_DIR "/tests/support/pyfsntfs_streams.py";

// (record, stream name as the scan prints it) -> size and first bytes.
struct StreamFacts {
  int64_t size = 0;
  std::string sample;
  bool operator==(const StreamFacts&) const = default;
};
using Listing = std::map<std::pair<uint64_t, std::string>, StreamFacts>;

struct Reference {
  bool opened = false;
  std::string error;
  Listing streams;
  std::map<uint64_t, std::string> failed;  // records pyfsntfs could not read, and why
};

std::string Pattern(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + size_t(seed)) % 26);
  return s;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A name as pyfsntfs gives it, as the scan prints it: a backslash doubled.
std::string AsPrinted(const std::string& name) {
  std::string out;
  for (char c : name) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

bool HavePyfsntfs() { return RunCommand({"/usr/bin/python3", "-c", "import pyfsntfs"}) == 0; }

Reference ReadWithPyfsntfs(const std::string& image) {
  Reference ref;
  std::string out, err;
  if (RunCommand({"/usr/bin/python3", kPyfsntfsScript, image}, &out, &err) != 0) {
    ref.error = "pyfsntfs helper failed: " + err;
    return ref;
  }
  json doc = json::parse(out);
  ref.opened = doc["opened"].get<bool>();
  if (!ref.opened) {
    ref.error = doc["error"].get<std::string>();
    return ref;
  }
  for (const auto& s : doc["streams"])
    ref.streams[{s["record"].get<uint64_t>(), AsPrinted(s["name"].get<std::string>())}] = {
        s["size"].get<int64_t>(), Unhex(s["sample"].get<std::string>())};
  for (const auto& f : doc["failed"]) ref.failed[f["record"].get<uint64_t>()] = f["error"].get<std::string>();
  return ref;
}

// The named $DATA attributes istat reports for one record.
int IstatNamedStreams(const std::string& image, uint64_t record) {
  std::string out;
  if (RunCommand({"istat", image, std::to_string(record)}, &out) != 0) return -1;
  int count = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.find("$DATA (128-") != std::string::npos && line.find("Name: N/A") == std::string::npos) ++count;
  return count;
}

struct OurScan {
  ScanOutcome scan;
  Listing streams;
};

// The scan's listing, each stream read back through a source that never scanned (as `cat`).
OurScan ScanAndRead(const std::string& image) {
  OurScan ours;
  auto source = OpenImage(image);
  if (!source) return ours;
  ScanOptions options;
  options.IgnoreZeroSizeStreams = false;
  ours.scan = ScanImage(*source, "/", options);
  for (const auto& row : ours.scan.rows) {
    auto facts = source->ResolvePath(row.base_path, nullptr);
    EXPECT_TRUE(facts) << row.base_path;
    if (!facts) continue;
    std::string content = ReadListed(image, row);
    if (content.size() > kSample && content.front() != '<') content.resize(kSample);
    ours.streams[{MftRecordNumber(facts->reference), StreamNameOf(row)}] = {row.size, content};
  }
  return ours;
}

// What a young volume's boot sector says.
struct Geometry {
  uint64_t cluster = 0, record = 0, mft = 0, mirror = 0;
};
Geometry GeometryOf(const std::string& image) {
  std::string boot = ReadBytes(image, 0, 512);
  auto u = [&](size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(boot[at + size_t(i)]);
    return v;
  };
  Geometry g;
  g.cluster = u(11, 2) * u(13, 1);
  auto per_record = static_cast<int8_t>(boot[64]);
  g.record = per_record < 0 ? 1ULL << -per_record : uint64_t(per_record) * g.cluster;
  g.mft = u(48, 8) * g.cluster;
  g.mirror = u(56, 8) * g.cluster;
  return g;
}

// Edits record `record` at `at` unprotected, then protects it again.
template <typename Edit>
void EditRecordAt(const std::string& image, uint64_t at, size_t size, Edit edit) {
  std::string raw = ReadBytes(image, at, size);
  ASSERT_EQ(raw.size(), size);
  auto* bytes = reinterpret_cast<unsigned char*>(raw.data());
  ASSERT_TRUE(ApplyMftFixups(bytes, size));
  edit(bytes);
  ResealMftRecord(bytes, size);
  WriteBytes(image, at, raw);
}

// Points the first run of record 0's unnamed $DATA far past the end of the volume.
void BreakMftRuns(unsigned char* record) {
  size_t at = record[20] | record[21] << 8;
  for (;;) {
    uint32_t type = record[at] | record[at + 1] << 8 | record[at + 2] << 16 | uint32_t(record[at + 3]) << 24;
    uint32_t length = record[at + 4] | record[at + 5] << 8 | record[at + 6] << 16 | uint32_t(record[at + 7]) << 24;
    ASSERT_NE(type, 0xFFFFFFFFu);
    ASSERT_NE(length, 0u);
    if (type == 0x80 && record[at + 8] == 1 && record[at + 9] == 0) {
      size_t runs_at = record[at + 32] | record[at + 33] << 8;
      unsigned char* runs = record + at + runs_at;
      size_t length_bytes = runs[0] & 0x0F;
      // The first run rewritten with a four-byte cluster number, positive and huge, then the end.
      ASSERT_LE(runs_at + 1 + length_bytes + 4 + 1, length) << "no room to rewrite the run";
      runs[0] = static_cast<unsigned char>(0x40 | length_bytes);
      const unsigned char far[4] = {0x00, 0x00, 0x00, 0x3F};
      std::memcpy(runs + 1 + length_bytes, far, 4);
      runs[1 + length_bytes + 4] = 0;
      return;
    }
    at += length;
  }
}

std::u16string SurrogateName(char16_t unit) { return std::u16string(u"SURR") + unit; }

int ReplaceUnits(const std::string& image, const std::string& from, const std::u16string& to) {
  std::string bytes = ReadFile(image), needle, replacement;
  for (char c : from) needle += std::string{c, '\0'};
  for (char16_t u : to) replacement += std::string{char(u & 0xFF), char(u >> 8)};
  int count = 0;
  for (size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1), ++count)
    bytes.replace(at, needle.size(), replacement);
  WriteFile(image, bytes);
  return count;
}

// The features every generated volume holds.
void Populate(NtfsVolume& v) {
  WriteFile(v.Path("plain"), "p");
  WriteFile(v.Path("plain:small"), "a resident value");
  WriteFile(v.Path("plain:large"), Pattern(70000, 1));
  WriteFile(v.Path("plain:empty"), "");
  WriteFile(v.Path("spread"), "s");
  for (int i = 0; i < 50; ++i) WriteFile(v.Path("spread:a-stream-with-a-long-name-" + std::to_string(i)), Pattern(size_t(i) * 97 + 1, i));
  WriteFile(v.Path("sparse"), "");
  {
    int fd = open(v.Path("sparse:holes").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "tail", 4, 3 << 20), 4);
    close(fd);
  }
  ASSERT_EQ(mkdir(v.Path("packed").c_str(), 0755), 0);
  const unsigned char compressed_be[4] = {0, 0, 0x08, 0x10};  // FILE_ATTRIBUTE_COMPRESSED | DIRECTORY
  setxattr(v.Path("packed").c_str(), "system.ntfs_attrib_be", compressed_be, 4, 0);  // best effort
  WriteFile(v.Path("packed/file"), "c");
  WriteFile(v.Path("packed/file:squeezed"), std::string(200000, 'z') + Pattern(5000, 3));
  WriteFile(v.Path("linked"), "l");
  WriteFile(v.Path("linked:s"), "reached by two names");
  ASSERT_EQ(link(v.Path("linked").c_str(), v.Path("linked-too").c_str()), 0);
  WriteFile(v.Path("gone"), "g");
  WriteFile(v.Path("gone:s"), "deleted with its file");
  ASSERT_EQ(unlink(v.Path("gone").c_str()), 0);
  WriteFile(v.Path("astral-\xF0\x9F\x98\x80"), "a");
  WriteFile(v.Path("astral-\xF0\x9F\x98\x80:\xF0\x9F\x90\x8D-snake"), "astral both ways");
  ASSERT_EQ(mkdir(v.Path("d1").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(v.Path("d1/d2").c_str(), 0755), 0);
  WriteFile(v.Path("d1/d2/deep"), "d");
  WriteFile(v.Path("d1/d2/deep:s"), Pattern(9000, 4));
  WriteFile(v.Path("nameSURRA"), "h");
  WriteFile(v.Path("nameSURRA:s"), "under a high surrogate");
  WriteFile(v.Path("nameSURRB"), "l");
  WriteFile(v.Path("nameSURRB:s"), "under a low surrogate");
}

struct VolumeCase {
  const char* what;
  std::vector<std::string> format;
  int size_mb;
};

class NtfsDifferential : public ::testing::TestWithParam<VolumeCase> {
 protected:
  void SetUp() override {
    TESSIVAR_REQUIRE_NTFS();
    if (!HavePyfsntfs()) GTEST_SKIP() << "pyfsntfs (python3-libfsntfs) is not installed for /usr/bin/python3";
    volume_ = std::make_unique<NtfsVolume>(dir_.path(), GetParam().size_mb, GetParam().format);
    ASSERT_TRUE(volume_->created());
    ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
    Populate(*volume_);
    volume_->Unmount();
    // Names no Linux text can make, written into the records and the folder index alike.
    ASSERT_GE(ReplaceUnits(image(), "SURRA", SurrogateName(0xD800)), 2);
    ASSERT_GE(ReplaceUnits(image(), "SURRB", SurrogateName(0xDC00)), 2);
  }
  void TearDown() override {
    if (volume_) volume_->Unmount();
  }
  const std::string& image() const { return volume_->image(); }
  std::string Copy(const std::string& name) {
    std::string path = dir_.path() + "/" + name;
    std::filesystem::copy_file(image(), path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }

  TempDir dir_;
  std::unique_ptr<NtfsVolume> volume_;
};

// Our listing and pyfsntfs's, record by record; records pyfsntfs can't read are counted by istat.
void ExpectSameAsReference(const std::string& image, const Listing& ours, const Reference& ref) {
  Listing comparable = ours;
  for (const auto& [record, why] : ref.failed) {
    int ours_here = 0;
    for (auto it = comparable.begin(); it != comparable.end();) {
      if (it->first.first == record) {
        ++ours_here;
        it = comparable.erase(it);
      } else {
        ++it;
      }
    }
    std::cout << "pyfsntfs fails on MFT record " << record << " (" << why << "); istat is asked instead\n";
    int istat = IstatNamedStreams(image, record);
    if (istat >= 0) {
      EXPECT_EQ(ours_here, istat) << "named streams of record " << record;
    }
  }
  EXPECT_EQ(comparable, ref.streams);
}

TEST_P(NtfsDifferential, ListsWhatPyfsntfsReads) {
  OurScan ours = ScanAndRead(image());
  EXPECT_TRUE(ours.scan.image.complete) << ours.scan.image.Error();
  Reference ref = ReadWithPyfsntfs(image());
  ASSERT_TRUE(ref.opened) << ref.error;
  ExpectSameAsReference(image(), ours.streams, ref);
  // The features are there to compare: the attribute list, the surrogate names, the hard link once.
  std::set<std::string> bases;
  for (const auto& r : ours.scan.rows) bases.insert(r.base_path);
  EXPECT_EQ(RowsOf(ours.scan, "/spread").size(), 50u);
  EXPECT_TRUE(bases.count("/nameSURR\\uD800") && bases.count("/nameSURR\\uDC00")) << ::testing::PrintToString(bases);
  EXPECT_EQ(bases.count("/linked") + bases.count("/linked-too"), 1u);
  EXPECT_EQ(bases.count("/gone"), 0u);
}

// Damaged copies: each scan ends as the damage allows and says so. `whole` cases keep every file
// record readable, so the listing equals the undamaged volume's.
TEST_P(NtfsDifferential, DamagedCopiesEndHonestly) {
  const OurScan pristine = ScanAndRead(image());
  ASSERT_TRUE(pristine.scan.image.complete);
  const Geometry g = GeometryOf(image());
  struct Damage {
    const char* what;
    std::function<void(const std::string&)> apply;
    bool whole;
  };
  const Damage damages[] = {
      {"cut short before $MFTMirr",
       [&](const std::string& p) { std::filesystem::resize_file(p, g.mirror); }, true},
      {"cut short inside the $MFT",
       [&](const std::string& p) { std::filesystem::resize_file(p, g.mft + 40 * g.record); }, false},
      {"$MFT's runs past the end, $MFTMirr to match",
       [&](const std::string& p) {
         EditRecordAt(p, g.mft, g.record, BreakMftRuns);
         EditRecordAt(p, g.mirror, g.record, BreakMftRuns);
       },
       true},
      {"record 0 of the $MFT torn",
       [&](const std::string& p) { WriteBytes(p, g.mft + 510, "XX"); }, true},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    std::string copy = Copy("damaged.img");
    d.apply(copy);
    OurScan ours = ScanAndRead(copy);
    Reference ref = ReadWithPyfsntfs(copy);
    if (ours.scan.image.complete) {
      ASSERT_TRUE(ref.opened) << ref.error;
      ExpectSameAsReference(copy, ours.streams, ref);
      continue;
    }
    EXPECT_FALSE(ours.scan.image.problems.empty());
    if (d.whole) {
      // Names and sizes as undamaged; bytes as undamaged wherever they could be read.
      ASSERT_EQ(ours.streams.size(), pristine.streams.size()) << ours.scan.image.Error();
      for (const auto& [key, facts] : ours.streams) {
        auto it = pristine.streams.find(key);
        ASSERT_NE(it, pristine.streams.end()) << key.second;
        EXPECT_EQ(facts.size, it->second.size) << key.second;
        if (facts.sample.empty() || facts.sample.front() != '<') {
          EXPECT_EQ(facts.sample, it->second.sample) << key.second;
        }
      }
    } else {
      for (const auto& [key, facts] : ours.streams) EXPECT_TRUE(pristine.streams.count(key)) << key.second;
    }
    // No less than the independent reader finds in the same bytes.
    if (ref.opened) {
      for (const auto& [key, facts] : ref.streams) EXPECT_TRUE(ours.streams.count(key)) << key.second;
    }
    if (ours.scan.image.Error().find("read record by record") == std::string::npos || ours.scan.rows.empty()) continue;
    // A salvaged volume: the command line ends incomplete, and its rows are read, never deleted.
    std::string out, err;
    EXPECT_EQ(RunCommand({TESSIVAR_CLI, "scan", "--json", "--no-rating", copy}, &out, &err), 3) << err;
    EXPECT_EQ(json::parse(out)["complete"], false);
    const std::string before = ReadFile(copy);
    const ComparableRow& row = ours.scan.rows.front();
    EXPECT_NE(RunCommand({TESSIVAR_CLI, "delete", "--yes", "--image", copy, row.cells[kColStreamPath]}, &out, &err), 0);
    EXPECT_NE(err.find("only ever read"), std::string::npos) << err;
    EXPECT_TRUE(ReadFile(copy) == before) << "a salvaged volume was written";
  }
}

// A volume of which not one record can be read is refused, naming why.
TEST(NtfsSalvage, NothingReadableIsRefused) {
  TESSIVAR_REQUIRE_NTFS();
  TempDir dir;
  NtfsVolume volume(dir.path(), 8);
  ASSERT_TRUE(volume.created());
  std::string boot = ReadBytes(volume.image(), 0, 512);
  WriteFile(volume.image(), boot + std::string((8 << 20) - 512, '\0'));
  std::string error;
  EXPECT_FALSE(OpenNtfsImage(volume.image(), &error));
  EXPECT_NE(error.find("No MFT record"), std::string::npos) << error;
  std::string out, err;
  EXPECT_EQ(RunCommand({TESSIVAR_CLI, "scan", "--json", volume.image()}, &out, &err), 2) << err;
}

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsDifferential,
                         ::testing::Values(VolumeCase{"512-byte clusters", {"-c", "512"}, 24},
                                           VolumeCase{"4 KiB clusters", {}, 24},
                                           VolumeCase{"64 KiB clusters and 4 KiB records", {"-c", "65536", "-s", "4096"}, 64}),
                         [](const ::testing::TestParamInfo<VolumeCase>& info) {
                           return std::string(info.index == 0 ? "Cluster512" : info.index == 1 ? "Cluster4k" : "Cluster64kRecord4k");
                         });

}  // namespace
}  // namespace tessivar::test
