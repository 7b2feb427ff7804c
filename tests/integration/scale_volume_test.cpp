// The synthetic volume of the scale benchmark (bench/make_scale_volume): other readers accept it
// and read its streams back, and an image scan lists rows while the $MFT is still read where every
// folder comes before its files, with the same paths as The Sleuth Kit where they come after.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "image_helpers.h"

namespace tessivar::test {
namespace {

constexpr uint64_t kRecords = 3000;

struct Built {
  std::string image;
  uint64_t planted = 0;
};

// A 64 MiB image formatted by mkntfs and filled with kRecords records.
Built MakeVolume(const std::string& folder, bool folders_last) {
  Built built;
  built.image = folder + (folders_last ? "/folders-last.img" : "/parents-first.img");
  { std::ofstream(built.image).flush(); }
  std::filesystem::resize_file(built.image, 64 << 20);
  std::string out, err;
  EXPECT_EQ(RunCommand({"mkntfs", "-F", "-Q", "-q", "-c", "4096", "-s", "512", built.image}, &out, &err), 0) << err;
  std::vector<std::string> argv{TESSIVAR_MAKE_SCALE_VOLUME, built.image, std::to_string(kRecords)};
  if (folders_last) argv.push_back("--folders-last");
  EXPECT_EQ(RunCommand(argv, &out, &err), 0) << err;
  auto at = out.find("planted streams: ");
  EXPECT_NE(at, std::string::npos) << out;
  if (at != std::string::npos) built.planted = std::stoull(out.substr(at + 17));
  return built;
}

// "t0000/d000000/f00000003.dat:s0" for every named stream `fls -r -p` lists outside the file
// system's own files.
std::set<std::string> FlsStreams(const std::string& image) {
  std::string out, err;
  EXPECT_EQ(RunCommand({"fls", "-r", "-p", image}, &out, &err), 0) << err;
  std::set<std::string> streams;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string path = line.substr(tab + 1);
    if (path.find(':') != std::string::npos && path[0] != '$') streams.insert("/" + path);
  }
  return streams;
}

std::set<std::string> ScannedStreams(const ScanOutcome& scan) {
  std::set<std::string> paths;
  for (const auto& r : scan.rows) paths.insert(r.cells[kColStreamPath]);
  return paths;
}

class ScaleVolume : public ::testing::TestWithParam<bool> {};

TEST_P(ScaleVolume, OtherReadersOpenItAndItsStreamsReadBack) {
  TempDir dir;
  Built v = MakeVolume(dir.path(), GetParam());
  ASSERT_GT(v.planted, kRecords / 60);
  std::string out, err;
  EXPECT_EQ(RunCommand({"ntfsinfo", "-m", v.image}, &out, &err), 0) << err;
  EXPECT_NE(out.find("Cluster Size: 4096"), std::string::npos) << out;
  EXPECT_EQ(RunCommand({"fsstat", v.image}, &out, &err), 0) << err;
  EXPECT_NE(out.find("File System Type: NTFS"), std::string::npos) << out;
  EXPECT_NE(out.find("Range: 0 - " + std::to_string(kRecords)), std::string::npos) << out;

  // Every planted stream, by The Sleuth Kit and by pyfsntfs; a resident one, a sparse one and a
  // file's sparse unnamed stream read back.
  EXPECT_EQ(FlsStreams(v.image).size(), v.planted);
  ASSERT_EQ(RunCommand({"/usr/bin/python3", TESSIVAR_SOURCE_DIR "/tests/support/pyfsntfs_streams.py", v.image}, &out, &err), 0)
      << err;
  auto py = nlohmann::json::parse(out);
  ASSERT_TRUE(py["opened"].get<bool>()) << out.substr(0, 200);
  EXPECT_TRUE(py["failed"].empty()) << py["failed"].dump();
  EXPECT_EQ(py["streams"].size(), v.planted);
  std::set<std::string> zone_samples;  // the first bytes of every "s0" holding the zone text
  for (const auto& s : py["streams"])
    if (s["name"] == "s0" && s["size"] == 26) zone_samples.insert(s["sample"].get<std::string>());
  EXPECT_EQ(zone_samples, std::set<std::string>{"5b5a6f6e655472616e736665725d0d0a5a6f6e6549643d330d0a"});
  const std::string file3 = "/t0000/d000000/f00000003.dat";
  EXPECT_EQ(RunCommand({"ntfscat", "-f", v.image, file3, "-a", "0x80", "-n", "s0"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "[ZoneTransfer]\r\nZoneId=3\r\n");
  EXPECT_EQ(RunCommand({"ntfscat", "-f", v.image, file3, "-a", "0x80", "-n", "blob"}, &out, &err), 0) << err;
  ASSERT_EQ(out.size(), 65536u);
  EXPECT_EQ(out.substr(0, 15), "blob of file 3\n");
  EXPECT_EQ(out.find_first_not_of('\0', 4096), std::string::npos) << "the sparse part reads as zeros";
  EXPECT_EQ(RunCommand({"ntfscat", "-f", v.image, "/t0000/d000000/f00000007.dat"}, &out, &err), 0) << err;
  EXPECT_EQ(out, std::string(1 << 20, '\0'));
  EXPECT_EQ(RunCommand({"ntfscat", "-f", v.image, "/t0000/d000000/f00000053.dat", "-a", "0x80", "-n", "s0"}, &out, &err), 0);
  EXPECT_EQ(out.substr(0, 2), "MZ");
  EXPECT_EQ(RunCommand({"icat", v.image, "5"}, &out, &err), 0) << err;  // the root's index, rebuilt

  auto source = OpenImage(v.image);
  ASSERT_TRUE(source);
  ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
  EXPECT_TRUE(scan.image.complete) << scan.image.Error();
  EXPECT_EQ(ScannedStreams(scan), FlsStreams(v.image));
  auto blob = std::find_if(scan.rows.begin(), scan.rows.end(),
                           [&](const ComparableRow& r) { return r.cells[kColStreamPath] == file3 + ":blob"; });
  ASSERT_NE(blob, scan.rows.end());
  EXPECT_EQ(ReadListed(v.image, *blob).substr(0, 15), "blob of file 3\n");
}

// Rows (and counts) come while the $MFT is read when each folder precedes its files; read the other
// way round, nothing is listed before the end, and no path is guessed.
TEST_P(ScaleVolume, RowsComeWhileTheMftIsReadOnlyWherePathsAreFinal) {
  bool folders_last = GetParam();
  TempDir dir;
  Built v = MakeVolume(dir.path(), folders_last);
  auto source = OpenImage(v.image);
  ASSERT_TRUE(source);

  struct Seen {
    RecordProgress records;
    int files = 0;
  };
  std::vector<Seen> seen;
  auto engine = ScanEngine::Create(std::make_shared<ResultList>(), std::make_shared<SourceRegistry>(std::vector<MountEntry>{}));
  engine->SetOptions(ScanOptions{});
  engine->SetAnalyzer([&seen](ScanEngine& e, StreamSource&, const std::vector<RowId>&) {
    seen.push_back({e.Status().records, e.counters().files.load()});
  });
  engine->MarkStart();
  ImageScanResult result = ScanNtfsImage(*engine, *source, "/");
  EXPECT_TRUE(result.complete) << result.Error();
  size_t while_reading = 0;
  for (const auto& s : seen)
    if (s.records.total > 0) {
      ++while_reading;
      EXPECT_LT(s.records.read, s.records.total);
      EXPECT_GT(s.files, 0);
      EXPECT_NE(s.records.text.find(" records)"), std::string::npos) << s.records.text;
    }
  if (folders_last) EXPECT_EQ(while_reading, 0u);
  else EXPECT_EQ(while_reading, seen.size());

  ScanOutcome scan = Collect(*engine, "", {});
  EXPECT_EQ(scan.rows.size(), v.planted);
  std::set<std::string> bases;  // one analyzer call for each file with streams
  for (const auto& r : scan.rows) bases.insert(r.base_path);
  EXPECT_EQ(seen.size(), bases.size());
  EXPECT_EQ(ScannedStreams(scan), FlsStreams(v.image));
}

INSTANTIATE_TEST_SUITE_P(FolderOrder, ScaleVolume, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FoldersLast" : "ParentsFirst"; });

}  // namespace
}  // namespace tessivar::test
