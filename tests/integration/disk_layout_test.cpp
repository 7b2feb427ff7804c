// Disks whose tables don't tell everything: volumes in space no partition holds, tables that say
// different things, 4096-byte sectors under an MBR. Each disk is built here (sfdisk, mkntfs, dd,
// ewfacquire); its layout is checked against mmls and every volume's stream against fls -o.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "image_helpers.h"
#include "scan/scan_run.h"
#include "built_once_suite.h"
#include "support/test_support.h"

namespace tessivar::test {
namespace {

using nlohmann::json;

constexpr uint64_t kMiB = 1 << 20;

int Cli(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
  args.insert(args.begin(), TESSIVAR_CLI);
  return RunCommand(args, out, err);
}

std::string Le32(uint32_t v) {
  return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

// The 16 bytes of an MBR slot.
std::string Slot(uint8_t type, uint32_t first, uint32_t count) {
  return std::string(4, '\0') + char(type) + std::string(3, '\0') + Le32(first) + Le32(count);
}

// Where a volume holding /a.txt:payload lies, and how a scan names it.
struct Volume {
  uint64_t sector;  // in the disk's sector units
  int partition;    // 0: no table lists it; its rows carry the offset
};

struct Shape {
  const char* name;
  uint32_t sector_size;
  uint64_t disk_bytes;
  const char* script;  // for sfdisk; empty: the MBR is written here
  std::vector<Volume> volumes;
  std::function<void(const std::string& disk)> edit;  // after sfdisk, before the volumes
  std::string note;                                   // a note the layout must carry ("" for none)
  std::vector<std::string> mmls;                      // mmls options beyond -b
};

// (partition, offset, stream path, content) of every row.
using Row = std::tuple<int, uint64_t, std::string, std::string>;

class DiskLayoutTest : public BuiltOnceSuite<DiskLayoutTest> {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"mkntfs", "ntfscp", "sfdisk", "ewfacquire", "mmls", "fls"})
      if (RunCommand({"sh", "-c", "command -v \"$0\" >/dev/null", tool}) != 0) missing_ = tool;
    if (!missing_.empty()) return;
    dir_ = new TempDir;
    for (uint32_t sector : {512u, 4096u}) {
      std::string volume = VolumeImage(sector);
      std::filesystem::resize_file(Touch(volume), 3 * kMiB);
      RunCommand({"mkntfs", "-F", "-q", "-Q", "-s", std::to_string(sector), volume});
      Put(volume, "", "base");
    }
  }
  static std::string VolumeImage(uint32_t sector) { return Folder() + "/volume" + std::to_string(sector) + ".img"; }
  static void Put(const std::string& image, const std::string& stream, const std::string& content) {
    std::string src = Folder() + "/src";
    WriteFile(src, content);
    std::vector<std::string> argv = {"ntfscp", "-q", "-f"};
    if (!stream.empty()) argv.insert(argv.end(), {"-N", stream});
    argv.insert(argv.end(), {image, src, "a.txt"});
    RunCommand(argv);
  }
  static std::string Payload(uint64_t sector) { return "MZ\x90" + std::string(" payload at sector ") + std::to_string(sector); }

  // The disk of `shape`, each volume a copy whose stream names where it lies.
  static std::string Build(const Shape& shape) {
    std::string disk = Folder() + "/" + shape.name + ".img";
    std::filesystem::remove(disk);
    std::filesystem::resize_file(Touch(disk), shape.disk_bytes);
    if (*shape.script) {
      std::string script = Folder() + "/script";
      WriteFile(script, shape.script);
      EXPECT_EQ(RunCommand({"sh", "-c", "sfdisk -q \"$0\" < \"$1\"", disk, script}), 0);
    }
    if (shape.edit) shape.edit(disk);
    for (const auto& v : shape.volumes) {
      std::string copy = Folder() + "/copy.img";
      std::filesystem::copy_file(VolumeImage(shape.sector_size), copy, std::filesystem::copy_options::overwrite_existing);
      Put(copy, "payload", Payload(v.sector));
      EXPECT_EQ(RunCommand({"dd", "if=" + copy, "of=" + disk, "bs=" + std::to_string(shape.sector_size),
                            "seek=" + std::to_string(v.sector), "conv=notrunc", "status=none"}), 0);
    }
    return disk;
  }
};

std::set<Row> RowsOf(const json& doc) {
  std::set<Row> rows;
  for (const auto& row : doc["rows"]) rows.insert({row.value("partition", 0), row.value("offset", uint64_t(0)), row["stream_path"], ""});
  return rows;
}

// mmls's spans in sectors: (start, length) of the partitions, and of the unallocated space.
struct MmlsSpans {
  std::set<std::pair<uint64_t, uint64_t>> partitions, unallocated;
};

MmlsSpans Mmls(const std::string& disk, const Shape& shape) {
  std::vector<std::string> argv = {"mmls", "-b", std::to_string(shape.sector_size)};
  argv.insert(argv.end(), shape.mmls.begin(), shape.mmls.end());
  argv.push_back(disk);
  std::string out;
  EXPECT_EQ(RunCommand(argv, &out), 0) << out;
  MmlsSpans spans;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, slot;
    uint64_t start = 0, end = 0, length = 0;
    if (!(fields >> index >> slot >> start >> end >> length) || index.back() != ':') continue;
    if (slot == "Meta") continue;
    (slot == "-------" ? spans.unallocated : spans.partitions).insert({start, length});
    // The extended partition's container is listed beside the logicals it holds.
    if (line.find("Extended") != std::string::npos) spans.partitions.erase({start, length});
  }
  return spans;
}

const char kBasicData[] = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

const Shape kShapes[] = {
    {"gap between two partitions", 512, 16 * kMiB,
     "label: gpt\nstart=2048, size=6144, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
     "start=20480, size=6144, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n",
     {{2048, 1}, {12288, 0}, {20480, 2}}, nullptr, "no partition table lists lies at byte 6291456", {"-t", "gpt"}},
    // Not on a MiB: only its backup boot sector, in the disk's last sector, tells where it starts.
    {"after the last partition", 512, 8192 * 512 + 4873 * 512 + 3 * kMiB,
     "label: dos\nstart=2048, size=6144, type=7\n", {{2048, 1}, {8192 + 4873, 0}}, nullptr,
     "found by its backup boot sector", {}},
    {"behind an MBR entry zeroed", 512, 16 * kMiB,
     "label: dos\nstart=2048, size=6144, type=7\nstart=10240, size=6144, type=7\n", {{2048, 1}, {10240, 0}},
     [](const std::string& d) { WriteBytes(d, 446 + 16, std::string(16, '\0')); }, "lies at byte 5242880", {}},
    // The backup of a table that also listed a second partition, off the MiB.
    {"listed only by the GPT backup", 512, 16 * kMiB,
     "label: gpt\nstart=2048, size=6144, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n", {{2048, 1}, {9001, 0}},
     [](const std::string& d) {
       std::string other = d + ".other";
       WriteFile(other, "");
       std::filesystem::resize_file(other, 16 * kMiB);
       WriteFile(other + ".script", std::string("label: gpt\nstart=2048, size=6144, type=") + kBasicData +
                                        "\nstart=9001, size=6144, type=" + kBasicData + "\n");
       RunCommand({"sh", "-c", "sfdisk -q \"$0\" < \"$1\"", other, other + ".script"});
       uint64_t tail = 33 * 512;
       WriteBytes(d, 16 * kMiB - tail, ReadBytes(other, 16 * kMiB - tail, tail));
     },
     "the GPT backup lists partition 2", {"-t", "gpt"}},
    {"listed only by a hybrid MBR slot", 512, 16 * kMiB,
     "label: gpt\nstart=2048, size=6144, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n", {{2048, 1}, {9001, 0}},
     [](const std::string& d) { WriteBytes(d, 446 + 16, Slot(0x07, 9001, 6144)); },
     "the MBR beside its protective entry lists slot 2", {"-t", "gpt"}},
    // Free space inside the extended partition, past its logical one.
    {"inside the extended partition", 512, 16 * kMiB,
     "label: dos\nstart=2048, size=6144, type=7\nstart=8192, size=24576, type=5\nstart=10240, size=6144, type=7\n",
     {{2048, 1}, {10240, 5}, {20480, 0}}, nullptr, "lies at byte 10485760", {}},
    {"primary GPT damaged", 512, 16 * kMiB,
     "label: gpt\nstart=2048, size=6144, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n", {{2048, 1}},
     [](const std::string& d) { WriteBytes(d, 512 + 40, "x"); }, "its backup at sector 32767 was read instead", {"-t", "gpt"}},
    // 4096-byte sectors: the MBR counts in them, which no 512-byte reading finds.
    {"4096-byte sectors under an MBR", 4096, 16 * kMiB, "", {{256, 1}, {2048, 2}},
     [](const std::string& d) {
       WriteBytes(d, 446, Slot(0x07, 256, 768) + Slot(0x07, 2048, 768));
       WriteBytes(d, 510, "\x55\xAA");
     },
     "", {}},
};

TEST_F(DiskLayoutTest, EveryVolumeIsFoundAndEveryByteAccountedFor) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    std::string raw = Build(shape);
    std::vector<std::string> held = {raw};
    if (shape.sector_size == 4096) {
      ASSERT_EQ(RunCommand({"ewfacquire", "-u", "-q", "-t", raw + "-e01", "-P", "4096", raw}), 0);
      held.push_back(raw + "-e01.E01");
    }
    std::set<Row> want;
    for (const auto& v : shape.volumes)
      want.insert({v.partition, v.partition ? 0 : v.sector * shape.sector_size, "/a.txt:payload", ""});
    for (const std::string& disk : held) {
      SCOPED_TRACE(disk);
      std::string out, err;
      ASSERT_EQ(Cli({"scan", "--json", "--no-rating", disk}, &out, &err), 0) << err << out;
      json doc = json::parse(out);
      EXPECT_EQ(RowsOf(doc), want);
      EXPECT_EQ(doc["complete"], true) << doc["errors"].dump();
      const json& layout = doc["layout"];
      EXPECT_EQ(layout["sector_size"], shape.sector_size);
      // In order, end to end, from the first byte to the last.
      uint64_t at = 0;
      for (const auto& r : layout["ranges"]) {
        EXPECT_EQ(r["start"], at) << r.dump();
        EXPECT_GT(r["end"].get<uint64_t>(), at) << r.dump();
        at = r["end"];
      }
      EXPECT_EQ(at, shape.disk_bytes);
      std::string notes = layout["notes"].dump();
      if (!shape.note.empty()) {
        EXPECT_NE(notes.find(shape.note), std::string::npos) << notes;
        EXPECT_NE(err.find(shape.note), std::string::npos) << err;
      }
      // A volume no table lists is read as the one at its offset, by the stream commands too.
      for (const auto& v : shape.volumes) {
        std::vector<std::string> where = v.partition ? std::vector<std::string>{"--partition", std::to_string(v.partition)}
                                                     : std::vector<std::string>{"--offset", std::to_string(v.sector * shape.sector_size)};
        std::vector<std::string> cat = {"cat", "--image", disk};
        cat.insert(cat.end(), where.begin(), where.end());
        cat.push_back("/a.txt:payload");
        ASSERT_EQ(Cli(cat, &out, &err), 0) << err;
        EXPECT_EQ(out, Payload(v.sector));
        std::vector<std::string> scan = {"scan", "--json", "--no-rating", disk};
        scan.insert(scan.end(), where.begin(), where.end());
        ASSERT_EQ(Cli(scan, &out, &err), 0) << err;
        EXPECT_EQ(RowsOf(json::parse(out)), (std::set<Row>{{v.partition, v.partition ? 0 : v.sector * shape.sector_size,
                                                             "/a.txt:payload", ""}}));
      }
    }
    // mmls: the same partitions, and what no table lists lies in space it calls unallocated.
    MmlsSpans mmls = Mmls(raw, shape);
    std::string out, err;
    ASSERT_EQ(Cli({"scan", "--json", "--no-rating", raw}, &out, &err), 0) << err;
    json layout = json::parse(out)["layout"];
    std::set<std::pair<uint64_t, uint64_t>> ours;
    for (const auto& r : layout["ranges"]) {
      uint64_t start = r["start"].get<uint64_t>() / shape.sector_size;
      uint64_t length = (r["end"].get<uint64_t>() - r["start"].get<uint64_t>()) / shape.sector_size;
      if (!r["partition"].is_null()) ours.insert({start, length});
      if (r["type"] != "unlisted volume") continue;
      bool inside = std::any_of(mmls.unallocated.begin(), mmls.unallocated.end(), [&](const auto& u) {
        return u.first <= start && start + length <= u.first + u.second;
      });
      EXPECT_TRUE(inside) << r.dump();
    }
    EXPECT_EQ(ours, mmls.partitions);
    // fls: what each volume holds, read at its sector.
    for (const auto& v : shape.volumes) {
      ASSERT_EQ(RunCommand({"fls", "-b", std::to_string(shape.sector_size), "-o", std::to_string(v.sector), raw}, &out, &err), 0) << err;
      EXPECT_NE(out.find("a.txt:payload"), std::string::npos) << out;
    }
  }
}

// Space searched at each MiB and at its end can hide a volume elsewhere: --sweep reads every
// sector of it, and says so in the layout.
TEST_F(DiskLayoutTest, SweepFindsAVolumeOffTheMebibyte) {
  const Shape shape{"off the mebibyte", 512, 24 * kMiB, "label: dos\nstart=2048, size=6144, type=7\nstart=40960, size=6144, type=7\n",
                    {{2048, 1}, {12345, 0}, {40960, 2}}, nullptr, "", {}};
  std::string disk = Build(shape);
  std::string out, err;
  ASSERT_EQ(Cli({"scan", "--json", "--no-rating", disk}, &out, &err), 0) << err;
  json doc = json::parse(out);
  EXPECT_EQ(RowsOf(doc), (std::set<Row>{{1, 0, "/a.txt:payload", ""}, {2, 0, "/a.txt:payload", ""}}));
  std::string searched;
  for (const auto& r : doc["layout"]["ranges"])
    if (r["type"] == "unallocated" && r["start"] == 8192 * 512) searched = r["why"];
  EXPECT_NE(searched.find("at each 1 MiB"), std::string::npos) << doc["layout"].dump();

  ASSERT_EQ(Cli({"scan", "--json", "--no-rating", "--sweep", disk}, &out, &err), 0) << err;
  doc = json::parse(out);
  EXPECT_EQ(RowsOf(doc), (std::set<Row>{{1, 0, "/a.txt:payload", ""}, {0, 12345 * 512, "/a.txt:payload", ""},
                                        {2, 0, "/a.txt:payload", ""}}));
  EXPECT_NE(doc["layout"]["notes"].dump().find("found by a sweep"), std::string::npos);
  for (const auto& r : doc["layout"]["ranges"])
    if (r["type"] == "unallocated") {
      EXPECT_NE(r["why"].get<std::string>().find("every sector"), std::string::npos) << r.dump();
    }
}

// The window's final message: the layout's notes after the count, and never "completed" when a
// volume could not be read.
TEST_F(DiskLayoutTest, TheFinalMessageSaysTheNotesAndNeverCompletedWhenIncomplete) {
  std::string disk = Build(kShapes[0]);
  for (bool wiped : {false, true}) {
    SCOPED_TRACE(wiped ? "partition 2's boot sector wiped" : "as built");
    if (wiped) WriteBytes(disk, 20480 * 512, std::string(512, '\0'));
    ScanRun run(std::make_shared<ResultList>());
    ScanRequest request;
    request.image = disk;
    ASSERT_EQ(run.Start(request), "");
    run.Wait();
    std::string message = run.FinalMessage();
    EXPECT_EQ(run.Complete(), !wiped);
    EXPECT_NE(message.find("The disk's layout: an NTFS volume no partition table lists lies at byte 6291456"),
              std::string::npos) << message;
    EXPECT_EQ(message.find("Scanning is completed."), wiped ? std::string::npos : 0u) << message;
    if (wiped) {
      EXPECT_EQ(message.rfind("Tessivar has discovered 2 hidden streams during the scan. The scan is incomplete: ", 0), 0u)
          << message;
    }
  }
}

TEST_F(DiskLayoutTest, InfoPrintsTheLayoutAndWrongAddressesAreRefused) {
  const Shape& shape = kShapes[0];
  std::string disk = Build(shape);
  std::string out, err;
  ASSERT_EQ(Cli({"info", "--image", disk}, &out, &err), 0) << err;
  // A line per range, in sectors as mmls counts them.
  EXPECT_NE(out.find("000000002048 000000008191 000000006144 1    ntfs       yes"), std::string::npos) << out;
  EXPECT_NE(out.find("000000012288 000000018431 000000006144 -    ntfs       yes     unlisted volume"), std::string::npos) << out;
  EXPECT_NE(out.find("Note: an NTFS volume no partition table lists lies at byte 6291456"), std::string::npos) << out;
  struct Refused {
    std::vector<std::string> args;
    std::string says;
  };
  const Refused refused[] = {
      {{"scan", "--partition", "3", disk}, "has no partition 3"},
      {{"scan", "--offset", "4096", disk}, "has no NTFS volume at offset 4096"},
      {{"scan", "--partition", "1", "--offset", "0", disk}, "exclude each other"},
      {{"scan", "--sweep", "/tmp"}, "--sweep reads a disk image"},
      {{"scan", "--partition", "1", VolumeImage(512)}, "holds no partition table"},
      {{"cat", "--image", disk, "--partition", "1", "/missing.txt:payload"}, "no such stream"},
      {{"cat", "--image", disk, "--offset", "6291456", "/a.txt:missing"}, "no such stream"},
      {{"info"}, "give a STREAM_PATH"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.says);
    EXPECT_EQ(Cli(r.args, &out, &err), 2) << out << err;
    EXPECT_NE(err.find(r.says), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace tessivar::test
