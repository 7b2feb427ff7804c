// Whole-disk evidence: two small NTFS volumes laid into a GPT disk and into an MBR disk with a
// logical partition, each held as raw, split raw, E01 in segments, VMDK (sparse and streamOptimized),
// VHD, VHDX and compressed QCOW2. Every case must list the same rows with their partition numbers
// and give a stream's exact bytes.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include <zlib.h>

#include "evidence/evidence.h"
#include "evidence/partition_table.h"
#include "scan/scan_run.h"
#include "built_once_suite.h"
#include "support/test_support.h"

namespace tessivar::test {
namespace {

using nlohmann::json;

constexpr uint64_t kMiB = 1 << 20;
const std::string kBigStream(70000, 'z');

int Cli(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
  args.insert(args.begin(), TESSIVAR_CLI);
  return RunCommand(args, out, err);
}

// Copies `from` into `disk` at `offset` without truncating it.
void Lay(const std::string& from, const std::string& disk, uint64_t offset) {
  ASSERT_EQ(RunCommand({"dd", "if=" + from, "of=" + disk, "bs=512", "seek=" + std::to_string(offset / 512),
                        "conv=notrunc", "status=none"}), 0);
}

void Patch(const std::string& file, uint64_t offset, const std::string& bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(std::streamoff(offset));
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string Le32(uint32_t v) {
  return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

// Sets the entry count of the GPT header at `offset` and makes its CRC right again.
void SetGptEntryCount(const std::string& disk, uint64_t offset, uint32_t count) {
  Patch(disk, offset + 80, Le32(count));
  Patch(disk, offset + 16, std::string(4, '\0'));
  std::string header = ReadFile(disk).substr(offset, 92);
  Patch(disk, offset + 16, Le32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(header.data()), 92))));
}

struct Layout {
  const char* name;
  const char* script;           // for sfdisk
  std::vector<std::pair<int, uint64_t>> ntfs;  // partition number and its first byte
  int filler;                   // a partition of random bytes, not NTFS
  uint64_t filler_offset;
};

// Two NTFS partitions around one of random bytes (so that the E01 needs several segments).
const Layout kGpt{"gpt",
                  "label: gpt\n"
                  "start=2048, size=6144, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
                  "start=8192, size=3072, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n"
                  "start=11264, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n",
                  {{1, 2048 * 512}, {3, 11264 * 512}}, 2, 8192 * 512};
const Layout kMbr{"mbr",
                  "label: dos\n"
                  "start=2048, size=6144, type=7\n"
                  "start=8192, size=16384, type=5\n"
                  "start=10240, size=3072, type=83\n"
                  "start=16384, size=8192, type=7\n",
                  {{1, 2048 * 512}, {6, 16384 * 512}}, 5, 10240 * 512};

class EvidenceDiskTest : public BuiltOnceSuite<EvidenceDiskTest> {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"mkntfs", "ntfscp", "sfdisk", "ewfacquire", "qemu-img"}) {
      if (RunCommand({tool, "--version"}) == -1 && RunCommand({tool, "-V"}) == -1) missing_ = tool;
    }
    if (!missing_.empty()) return;
    dir_ = new TempDir;
    for (int i = 0; i < 2; ++i) {
      std::string volume = Folder() + "/v" + std::to_string(i + 1) + ".img";
      std::filesystem::resize_file(Touch(volume), i == 0 ? 3 * kMiB : 4 * kMiB);
      RunCommand({"mkntfs", "-F", "-q", "-Q", volume});
      Put(volume, "a.txt", "", "base");
      Put(volume, "a.txt", "hidden", i == 0 ? "stream of volume one" : "stream of volume two");
      if (i == 1) Put(volume, "b.bin", "big", kBigStream);
      if (i == 1) Put(volume, "b.bin", "Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.org/b\r\n");
    }
    RunCommand({"dd", "if=/dev/urandom", "of=" + Folder() + "/filler", "bs=512", "count=3072", "status=none"});
  }
  static void Put(const std::string& image, const std::string& file, const std::string& stream, const std::string& content) {
    std::string src = Folder() + "/src";
    WriteFile(src, content);
    std::vector<std::string> argv = {"ntfscp", "-q"};
    if (!stream.empty()) argv.insert(argv.end(), {"-N", stream});
    argv.insert(argv.end(), {image, src, file});
    RunCommand(argv);
  }

  // The raw disk of `layout`, made once.
  static std::string RawDisk(const Layout& layout) {
    std::string disk = Folder() + "/" + layout.name + ".img";
    if (std::filesystem::exists(disk)) return disk;
    std::filesystem::resize_file(Touch(disk), 12 * kMiB);
    std::string script = Folder() + "/script";
    WriteFile(script, layout.script);
    std::string out, err;
    RunCommand({"sh", "-c", "sfdisk -q \"$0\" < \"$1\"", disk, script}, &out, &err);
    Lay(Folder() + "/v1.img", disk, layout.ntfs[0].second);
    Lay(Folder() + "/v2.img", disk, layout.ntfs[1].second);
    Lay(Folder() + "/filler", disk, layout.filler_offset);
    return disk;
  }

  // The disk held as `format`; the path to give the CLI.
  static std::string Held(const Layout& layout, const std::string& format) {
    std::string raw = RawDisk(layout);
    std::string base = Folder() + "/" + layout.name + "-" + format;
    if (format == "raw") return raw;
    if (format == "split") {
      RunCommand({"split", "-b", "3M", "-d", "-a", "3", "--numeric-suffixes=1", raw, base + "."});
      return base + ".001";
    }
    if (format == "e01") {
      RunCommand({"ewfacquire", "-u", "-q", "-t", base, "-S", "1MiB", "-c", "deflate:fast", raw});
      return base + ".E01";
    }
    std::map<std::string, std::vector<std::string>> qemu = {
        {"vmdk", {"-O", "vmdk"}}, {"vhd", {"-O", "vpc", "-o", "force_size=on"}}, {"vhdx", {"-O", "vhdx"}},
        {"stream-vmdk", {"-O", "vmdk", "-o", "subformat=streamOptimized"}}, {"qcow2", {"-c", "-O", "qcow2"}}};
    std::vector<std::string> argv = {"qemu-img", "convert", "-q", "-f", "raw"};
    argv.insert(argv.end(), qemu[format].begin(), qemu[format].end());
    std::string held = base + "." + format.substr(format.rfind('-') + 1);
    argv.insert(argv.end(), {raw, held});
    RunCommand(argv);
    return held;
  }
};

// (partition, stream path, size) of every row.
std::set<std::tuple<int, std::string, int64_t>> RowsOf(const json& doc) {
  std::set<std::tuple<int, std::string, int64_t>> rows;
  for (const auto& row : doc["rows"]) {
    if (row["stream_name"] != "Zone.Identifier") rows.insert({row.value("partition", 0), row["stream_path"], row["size"]});
  }
  return rows;
}

TEST_F(EvidenceDiskTest, EveryFormatListsBothVolumesWithTheirPartitions) {
  for (const Layout* layout : {&kGpt, &kMbr}) {
    int first = layout->ntfs[0].first, second = layout->ntfs[1].first;
    std::set<std::tuple<int, std::string, int64_t>> want = {
        {first, "/a.txt:hidden", 20}, {second, "/a.txt:hidden", 20}, {second, "/b.bin:big", 70000}};
    for (std::string format : {"raw", "split", "e01", "vmdk", "stream-vmdk", "vhd", "vhdx", "qcow2"}) {
      SCOPED_TRACE(std::string(layout->name) + " as " + format);
      std::string path = Held(*layout, format);
      std::string out, err;
      ASSERT_EQ(Cli({"scan", "--json", "--no-rating", path}, &out, &err), 0) << err;
      json doc = json::parse(out);
      EXPECT_EQ(RowsOf(doc), want);
      EXPECT_EQ(doc["complete"], true) << doc["errors"].dump();
      ASSERT_EQ(Cli({"cat", "--image", path, "--partition", std::to_string(second), "/b.bin:big"}, &out, &err), 0) << err;
      EXPECT_TRUE(out == kBigStream) << out.size() << " bytes";
      ASSERT_EQ(Cli({"cat", "--image", path, "--partition", std::to_string(first), "/a.txt:hidden"}, &out, &err), 0) << err;
      EXPECT_EQ(out, "stream of volume one");
      if (format == "e01") {
        ASSERT_LE(Cli({"origins", "--json", path}, &out, &err), 1) << err;  // 1: something rated
        json origins = json::parse(out)["origins"];
        ASSERT_EQ(origins.size(), 1u) << out;
        EXPECT_EQ(origins[0]["partition"], second);
        EXPECT_EQ(origins[0]["zone"]["host_url"], "https://example.org/b");
        ASSERT_EQ(Cli({"scan", "--jsonl", "--no-rating", path}, &out, &err), 0) << err;
        std::set<std::pair<int, std::string>> lines;
        std::istringstream feed(out);
        for (std::string line; std::getline(feed, line);) {
          json event = json::parse(line);
          if (event["tessivar"].contains("stream_path"))
            lines.insert({event["tessivar"].value("partition", 0), event["tessivar"]["stream_path"]});
        }
        EXPECT_TRUE(lines.count({second, "/b.bin:big"}) && lines.count({first, "/a.txt:hidden"})) << out;
      }
    }
  }
}

TEST_F(EvidenceDiskTest, PartitionReaderAgreesWithSfdisk) {
  for (const Layout* layout : {&kGpt, &kMbr}) {
    SCOPED_TRACE(layout->name);
    std::string disk = RawDisk(*layout), dump;
    ASSERT_EQ(RunCommand({"sfdisk", "--dump", disk}, &dump), 0);
    std::map<int, std::pair<uint64_t, uint64_t>> want, got;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
      size_t colon = line.find(" : start=");
      if (line.rfind(disk, 0) != 0 || colon == std::string::npos) continue;
      int number = std::stoi(line.substr(disk.size(), colon - disk.size()));
      uint64_t start = std::stoull(line.substr(colon + 9));
      uint64_t size = std::stoull(line.substr(line.find("size=") + 5));
      if (layout == &kMbr && number == 2) continue;  // the extended partition holds the logicals
      want[number] = {start * 512, size * 512};
    }
    std::string error;
    auto evidence = OpenEvidence(disk, false, &error);
    ASSERT_TRUE(evidence) << error;
    PartitionTable table = ReadPartitionTable(*evidence);
    EXPECT_TRUE(table.errors.empty());
    for (const auto& p : table.partitions) got[p.number] = {p.offset, p.length};
    EXPECT_EQ(got, want);
  }
}

// Damaged tables: the reader takes the backup GPT header when it can and otherwise ends with an
// error, never a guess and never a runaway.
TEST_F(EvidenceDiskTest, DamagedTablesAreBoundedAndNamed) {
  const uint64_t last = 12 * kMiB - 512;  // the backup GPT header
  struct Case {
    const char* name;
    const Layout* layout;
    std::function<void(const std::string&)> damage;
    std::vector<int> partitions;
    std::string error;  // "" when the table must read cleanly
  };
  const Case cases[] = {
      {"primary GPT header damaged", &kGpt, [](const std::string& d) { Patch(d, 512 + 40, "x"); }, {1, 2, 3}, ""},
      {"both GPT headers damaged", &kGpt,
       [&](const std::string& d) {
         Patch(d, 512 + 40, "x");
         Patch(d, last + 40, "x");
       },
       {}, "fails its CRC"},
      {"thousands of GPT entries", &kGpt,
       [&](const std::string& d) {
         SetGptEntryCount(d, 512, 5000);
         SetGptEntryCount(d, last, 5000);
       },
       {}, "claims 5000 entries"},
      // The first extended boot record's link points back at itself.
      {"a chain of logicals that loops", &kMbr,
       [](const std::string& d) { Patch(d, 8192 * 512 + 446 + 16 + 4, std::string("\x05\0\0\0\0\0\0\0\x01\0\0\0", 12)); },
       {1, 5}, "loops back to sector 8192"},
      {"a chain of logicals that runs off the disk", &kMbr,
       [](const std::string& d) { Patch(d, 8192 * 512 + 446 + 16 + 4, std::string("\x05\0\0\0\0\0\0\x70\x01\0\0\0", 12)); },
       {1, 5}, "lies outside its extended partition"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string disk = Folder() + "/damaged.img";
    std::filesystem::copy_file(RawDisk(*c.layout), disk, std::filesystem::copy_options::overwrite_existing);
    c.damage(disk);
    std::string error;
    auto evidence = OpenEvidence(disk, false, &error);
    ASSERT_TRUE(evidence) << error;
    PartitionTable table = ReadPartitionTable(*evidence);
    std::vector<int> numbers;
    for (const auto& p : table.partitions) numbers.push_back(p.number);
    EXPECT_EQ(numbers, c.partitions);
    std::string errors;
    for (const auto& e : table.errors) errors += e + "; ";
    if (c.error.empty()) EXPECT_EQ(errors, "");
    else EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
  }
}

TEST_F(EvidenceDiskTest, BrokenPartitionsAreErrorsAndTheOthersStillListed) {
  std::string disk = Folder() + "/broken.img";
  std::filesystem::copy_file(RawDisk(kMbr), disk, std::filesystem::copy_options::overwrite_existing);
  Patch(disk, kMbr.ntfs[1].second + 11, std::string(2, '\0'));  // NTFS boot sector, 0 bytes per sector
  // A fourth primary entry far past the end of the image.
  Patch(disk, 446 + 3 * 16, std::string("\x00\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x10\x00\x10\x00\x00", 16));
  std::string out, err;
  ASSERT_EQ(Cli({"scan", "--json", "--no-rating", disk}, &out, &err), 3) << err;
  json doc = json::parse(out);
  EXPECT_EQ(RowsOf(doc), (std::set<std::tuple<int, std::string, int64_t>>{{1, "/a.txt:hidden", 20}}));
  EXPECT_EQ(doc["complete"], false);
  std::string errors = doc["errors"].dump();
  EXPECT_NE(errors.find("partition 6"), std::string::npos) << errors;
  EXPECT_NE(errors.find("partition 4 lies outside the image"), std::string::npos) << errors;

  // A BitLocker volume is named, not skipped.
  Patch(disk, kMbr.ntfs[1].second + 3, "-FVE-FS-");
  ASSERT_EQ(Cli({"scan", "--json", "--no-rating", disk}, &out, &err), 3) << err;
  EXPECT_NE(json::parse(out)["errors"].dump().find("BitLocker"), std::string::npos) << out;

  // So is a partition typed for NTFS whose boot sector was wiped of its name.
  Patch(disk, kMbr.ntfs[1].second + 3, std::string(8, '\0'));
  ASSERT_EQ(Cli({"scan", "--json", "--no-rating", disk}, &out, &err), 3) << err;
  EXPECT_NE(json::parse(out)["errors"].dump().find("names no file system"), std::string::npos) << out;
}

// A segment cut short, with more after it: the set still opens, and every block reads as the disk
// held it or fails, however often it is read (the library gives zeros for what was cut off and
// fails only the first read).
TEST_F(EvidenceDiskTest, SegmentCutShortNeverReadsAsZeros) {
  std::string e01 = Held(kGpt, "e01");
  std::string stem = e01.substr(0, e01.size() - 4), cut = Folder() + "/cut";
  int segments = 0;
  while (std::filesystem::exists(stem + ".E0" + std::to_string(segments + 1))) {
    ++segments;
    std::filesystem::copy_file(stem + ".E0" + std::to_string(segments), cut + ".E0" + std::to_string(segments),
                               std::filesystem::copy_options::overwrite_existing);
  }
  ASSERT_GE(segments, 2) << "the fixture must span segments";
  std::filesystem::resize_file(cut + ".E01", std::filesystem::file_size(cut + ".E01") / 2);

  std::string error;
  auto evidence = OpenEvidence(cut + ".E01", false, &error);
  ASSERT_TRUE(evidence) << error;
  EXPECT_NE(evidence->Damage().find("cut short"), std::string::npos) << evidence->Damage();
  const std::string disk = ReadFile(RawDisk(kGpt));
  ASSERT_EQ(evidence->Size(), disk.size());
  constexpr size_t kBlock = 32768;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    int failed = 0;
    for (size_t at = 0; at < disk.size(); at += kBlock) {
      std::string block(kBlock, '\0');
      if (!evidence->ReadAt(block.data(), kBlock, at, &error)) {
        ++failed;
        continue;
      }
      ASSERT_TRUE(block == disk.substr(at, kBlock)) << "block at " << at << " differs from the disk";
    }
    EXPECT_GT(failed, 0);
  }

  // Here the partition table was in what was cut off: the damage is what the refusal names.
  std::string out, err;
  EXPECT_EQ(Cli({"scan", "--json", "--no-rating", cut + ".E01"}, &out, &err), 2) << err;
  EXPECT_NE(err.find("cut short"), std::string::npos) << err;

  // The last segment cut short instead: the table and the first volume still read, and the scan
  // ends incomplete naming the damage.
  std::filesystem::copy_file(stem + ".E01", cut + ".E01", std::filesystem::copy_options::overwrite_existing);
  std::string last = cut + ".E0" + std::to_string(segments);
  std::filesystem::resize_file(last, std::filesystem::file_size(last) / 2);
  EXPECT_EQ(Cli({"scan", "--json", "--no-rating", cut + ".E01"}, &out, &err), 3) << err;
  json doc = json::parse(out);
  EXPECT_NE(doc["errors"].dump().find("cut short"), std::string::npos) << out;
  EXPECT_TRUE(RowsOf(doc).count({1, "/a.txt:hidden", 20})) << out;
  // The window says the same: its final message is the scan run's.
  ScanRun run(std::make_shared<ResultList>());
  ScanRequest request;
  request.image = cut + ".E01";
  ASSERT_EQ(run.Start(request), "");
  run.Wait();
  EXPECT_FALSE(run.Complete());
  EXPECT_NE(run.FinalMessage().find("cut short"), std::string::npos) << run.FinalMessage();
}

TEST_F(EvidenceDiskTest, MissingSegmentIsNamedAndContainersAreNeverWritten) {
  std::string e01 = Held(kGpt, "e01");
  std::string stem = e01.substr(0, e01.size() - 4);
  ASSERT_TRUE(std::filesystem::exists(stem + ".E02")) << "the fixture must span segments";
  std::string out, err;
  ASSERT_EQ(Cli({"delete", "--yes", "--image", e01, "--partition", "1", "/a.txt:hidden"}, &out, &err), 1);
  EXPECT_NE(err.find("container"), std::string::npos) << err;

  std::string last;
  for (int i = 2; std::filesystem::exists(stem + ".E0" + std::to_string(i)); ++i) last = stem + ".E0" + std::to_string(i);
  std::filesystem::rename(last, last + ".away");
  EXPECT_EQ(Cli({"scan", "--json", e01}, &out, &err), 2);
  EXPECT_NE(err.find(last), std::string::npos) << err;
  std::filesystem::rename(last + ".away", last);
  std::string split = Held(kGpt, "split");  // NAME.001 .. NAME.004
  std::string second = split.substr(0, split.size() - 3) + "002";
  std::filesystem::rename(second, second + ".away");
  EXPECT_EQ(Cli({"scan", "--json", split}, &out, &err), 2);
  EXPECT_NE(err.find(second), std::string::npos) << err;
  std::filesystem::rename(second + ".away", second);

  // On a raw disk image a delete works as on a volume image, and only on that partition.
  std::string disk = Folder() + "/writable.img";
  std::filesystem::copy_file(RawDisk(kGpt), disk, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(Cli({"delete", "--yes", "--image", disk, "--partition", "3", "/a.txt:hidden"}, &out, &err), 0) << err;
  ASSERT_EQ(Cli({"scan", "--json", "--no-rating", disk}, &out, &err), 0) << err;
  EXPECT_EQ(RowsOf(json::parse(out)), (std::set<std::tuple<int, std::string, int64_t>>{
                                          {1, "/a.txt:hidden", 20}, {3, "/b.bin:big", 70000}}));
  // The same volume reached by its offset, as no table lists it.
  ASSERT_EQ(Cli({"cat", "--image", disk, "--offset", std::to_string(kGpt.ntfs[0].second), "/a.txt:hidden"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "stream of volume one");
}

}  // namespace
}  // namespace tessivar::test
