// Containers as an examiner is handed them: a bare volume split in pieces, an E01 with a damaged
// chunk, a renamed VMDK beside another, snapshots with and without their parents, QCOW2, formats
// that can't be read, and the hashes a container stores. Each is a small fixture made here.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include <zlib.h>

#include "built_once_suite.h"
#include "evidence/evidence.h"
#include "support/test_support.h"

namespace tessivar::test {
namespace {

using nlohmann::json;

constexpr uint64_t kMiB = 1 << 20;

int Cli(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
  args.insert(args.begin(), TESSIVAR_CLI);
  return RunCommand(args, out, err);
}

// A PE-looking payload long enough to span many E01 chunks; its body is one repeated letter, so
// that a chunk holding only payload can be found in an uncompressed E01.
std::string Payload() {
  std::string pe = "MZ" + std::string(58, '\x90') + std::string("\x80\0\0\0", 4);
  return pe + std::string(300000 - pe.size(), 'P');
}

void FlipByte(const std::string& file, uint64_t offset) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(std::streamoff(offset));
  char c = 0;
  f.get(c);
  f.seekp(std::streamoff(offset));
  f.put(char(c ^ 0x20));
}

// (stream path, size) of each row.
std::set<std::pair<std::string, int64_t>> RowsOf(const std::string& out) {
  std::set<std::pair<std::string, int64_t>> rows;
  json doc = json::parse(out);
  for (const auto& row : doc["rows"]) rows.emplace(row["stream_path"].get<std::string>(), row["size"].get<int64_t>());
  return rows;
}

class EvidenceContainerTest : public BuiltOnceSuite<EvidenceContainerTest> {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"mkntfs", "ntfscp", "ewfacquire", "ewfverify", "qemu-img", "split"}) {
      if (RunCommand({tool, "--version"}) == -1 && RunCommand({tool, "-V"}) == -1) missing_ = tool;
    }
    if (!missing_.empty()) return;
    dir_ = new TempDir;
    // The evidence: a volume with the payload in a named stream. The other: one without it.
    MakeVolume(Path("vol.img"), {{"a.txt", "", "base"}, {"a.txt", "evil", Payload()}});
    MakeVolume(Path("other.img"), {{"b.txt", "", "other"}});
  }

  struct Put {
    std::string file, stream, content;
  };
  static void MakeVolume(const std::string& image, const std::vector<Put>& puts) {
    WriteFile(image, "");
    std::filesystem::resize_file(image, 4 * kMiB);
    RunCommand({"mkntfs", "-F", "-q", "-Q", image});
    for (const Put& p : puts) {
      WriteFile(Path("src"), p.content);
      std::vector<std::string> argv = {"ntfscp", "-q"};
      if (!p.stream.empty()) argv.insert(argv.end(), {"-N", p.stream});
      argv.insert(argv.end(), {image, Path("src"), p.file});
      RunCommand(argv);
    }
  }
  static std::string Path(const std::string& name) { return dir_->path() + "/" + name; }
  // A folder of its own for one case, so that names beside each other are the case's only.
  static std::string Case(const std::string& name) {
    std::string folder = Path(name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    return folder;
  }
  static void QemuConvert(const std::string& from, const std::string& to, const std::vector<std::string>& format) {
    std::vector<std::string> argv = {"qemu-img", "convert", "-q", "-f", "raw"};
    argv.insert(argv.end(), format.begin(), format.end());
    argv.insert(argv.end(), {from, to});
    ASSERT_EQ(RunCommand(argv), 0);
  }
};

const std::set<std::pair<std::string, int64_t>> kEvidenceRows = {{"/a.txt:evil", 300000}};

TEST_F(EvidenceContainerTest, BareVolumeInSplitRawIsReadWhole) {
  std::string folder = Case("split");
  ASSERT_EQ(RunCommand({"split", "-b", "1M", "-d", "-a", "3", "--numeric-suffixes=1", Path("vol.img"), folder + "/vol."}), 0);
  std::string out, err;
  ASSERT_EQ(Cli({"scan", "--json", "--no-rating", folder + "/vol.001"}, &out, &err), 0) << err;
  EXPECT_EQ(RowsOf(out), kEvidenceRows);
  EXPECT_EQ(json::parse(out)["complete"], true);
  ASSERT_EQ(Cli({"cat", "--image", folder + "/vol.001", "/a.txt:evil"}, &out, &err), 0) << err;
  EXPECT_TRUE(out == Payload()) << out.size() << " bytes";

  // The last piece gone: the set is shorter than its volume, and the missing piece is named.
  std::filesystem::remove(folder + "/vol.004");
  EXPECT_EQ(Cli({"scan", "--json", "--no-rating", folder + "/vol.001"}, &out, &err), 3) << err;
  EXPECT_NE(json::parse(out)["errors"].dump().find(folder + "/vol.004 on are missing"), std::string::npos) << out;
}

TEST_F(EvidenceContainerTest, DamagedChunkOfAnE01LeavesTheScanIncompleteAndTheRowNeedingAnalysis) {
  std::string folder = Case("damaged");
  ASSERT_EQ(RunCommand({"ewfacquire", "-u", "-q", "-t", folder + "/disk", "-c", "none", Path("vol.img")}), 0);
  std::string e01 = folder + "/disk.E01";
  // A byte well inside the payload's body: only a whole read of the stream meets it.
  std::string bytes = ReadFile(e01);
  size_t body = bytes.find(std::string(30000, 'P'));
  ASSERT_NE(body, std::string::npos) << "an uncompressed chunk of payload";
  FlipByte(e01, body + 40000);
  // The second opinion sees the damage too.
  std::string out, err;
  EXPECT_NE(RunCommand({"ewfverify", "-q", e01}, &out, &err), 0) << out;

  ASSERT_EQ(Cli({"scan", "--json", e01}, &out, &err), 3) << err;
  json doc = json::parse(out);
  EXPECT_EQ(doc["complete"], false);
  std::string errors = doc["errors"].dump();
  EXPECT_NE(errors.find("can't be read"), std::string::npos) << errors;
  EXPECT_NE(errors.find("fails its checksum"), std::string::npos) << errors;
  ASSERT_EQ(doc["rows"].size(), 1u) << out;
  EXPECT_EQ(doc["rows"][0]["threat_level"], "C-Need analysis") << out;
  EXPECT_NE(doc["rows"][0]["threat_info"].get<std::string>().find("can't be read whole"), std::string::npos) << out;
  // Unrated, the scan is still incomplete.
  EXPECT_EQ(Cli({"scan", "--json", "--no-rating", e01}, &out, &err), 3) << err;
  EXPECT_EQ(Cli({"verify", e01}, &out, &err), 3) << out;
  EXPECT_NE(err.find("fails its checksum"), std::string::npos) << err;
}

TEST_F(EvidenceContainerTest, TheVmdkNamedIsTheEvidence) {
  std::string folder = Case("renamed");
  // Made as disk.vmdk (its embedded descriptor keeps that name), then renamed beside another.
  QemuConvert(Path("vol.img"), folder + "/disk.vmdk", {"-O", "vmdk"});
  std::filesystem::rename(folder + "/disk.vmdk", folder + "/suspect.vmdk");
  QemuConvert(Path("other.img"), folder + "/disk.vmdk", {"-O", "vmdk"});
  std::string out, err;
  ASSERT_EQ(Cli({"scan", "--json", "--no-rating", folder + "/suspect.vmdk"}, &out, &err), 0) << err;
  EXPECT_EQ(RowsOf(out), kEvidenceRows);

  // A descriptor whose flat extent is named but doesn't fit is refused, naming both files.
  QemuConvert(Path("vol.img"), folder + "/flat.vmdk", {"-O", "vmdk", "-o", "subformat=monolithicFlat"});
  std::filesystem::resize_file(folder + "/flat-flat.vmdk", 3 * kMiB);
  EXPECT_EQ(Cli({"scan", "--json", "--no-rating", folder + "/flat.vmdk"}, &out, &err), 2);
  EXPECT_NE(err.find(folder + "/flat.vmdk names its extent flat-flat.vmdk"), std::string::npos) << err;
  EXPECT_NE(err.find(folder + "/flat-flat.vmdk holds"), std::string::npos) << err;
}

// A snapshot is read through its parent when the parent is beside it and proves to be it; else
// the refusal says what the file is and what is missing.
TEST_F(EvidenceContainerTest, SnapshotsAreReadThroughTheirParentsOrNamed) {
  for (std::string format : {"vmdk", "qcow2"}) {
    SCOPED_TRACE(format);
    std::string folder = Case("snapshot-" + format);
    std::string base = folder + "/base." + format, child = folder + "/child." + format;
    QemuConvert(Path("vol.img"), base, {"-O", format});
    ASSERT_EQ(RunCommand({"qemu-img", "create", "-q", "-f", format, "-b", "base." + format, "-F", format, child}, nullptr,
                         nullptr, folder),
              0);
    std::string out, err;
    ASSERT_EQ(Cli({"scan", "--json", "--no-rating", child}, &out, &err), 0) << err;
    EXPECT_EQ(RowsOf(out), kEvidenceRows);

    std::filesystem::rename(base, folder + "/away");
    EXPECT_EQ(Cli({"scan", "--json", child}, &out, &err), 2);
    EXPECT_NE(err.find("a snapshot of base." + format + ", which isn't here"), std::string::npos) << err;
    EXPECT_EQ(err.find("holds neither"), std::string::npos) << err;
  }
  // A VMDK parent that is another disk under the parent's name: its content id tells.
  std::string folder = Path("snapshot-vmdk");
  QemuConvert(Path("other.img"), folder + "/base.vmdk", {"-O", "vmdk"});
  std::string out, err;
  EXPECT_EQ(Cli({"scan", "--json", folder + "/child.vmdk"}, &out, &err), 2);
  EXPECT_NE(err.find("it isn't its parent"), std::string::npos) << err;
}

TEST_F(EvidenceContainerTest, CompressedQcow2ReadsAsRawDoes) {
  std::string folder = Case("qcow2");
  std::string qcow = folder + "/vol.qcow2";
  QemuConvert(Path("vol.img"), qcow, {"-c", "-O", "qcow2"});
  std::string raw_out, qcow_out, err;
  ASSERT_EQ(Cli({"scan", "--json", "--no-rating", Path("vol.img")}, &raw_out, &err), 0) << err;
  ASSERT_EQ(Cli({"scan", "--json", "--no-rating", qcow}, &qcow_out, &err), 0) << err;
  EXPECT_EQ(RowsOf(qcow_out), RowsOf(raw_out));
  EXPECT_EQ(RowsOf(qcow_out), kEvidenceRows);

  // Every byte as qemu-img gives it back.
  ASSERT_EQ(RunCommand({"qemu-img", "convert", "-q", "-O", "raw", qcow, folder + "/back.img"}), 0);
  std::string error;
  auto evidence = OpenEvidence(qcow, false, &error);
  ASSERT_TRUE(evidence) << error;
  EXPECT_EQ(evidence->Format(), EvidenceFormat::kQcow);
  std::string want = ReadFile(folder + "/back.img"), got(evidence->Size(), '\0');
  ASSERT_EQ(got.size(), want.size());
  ASSERT_TRUE(evidence->ReadAt(got.data(), got.size(), 0, &error)) << error;
  EXPECT_TRUE(got == want);
  std::string out;
  ASSERT_EQ(Cli({"cat", "--image", qcow, "/a.txt:evil"}, &out, &err), 0) << err;
  EXPECT_TRUE(out == Payload());
}

// A QCOW2 file cut short inside its last data cluster: what that cluster held can't be read (libqcow
// would copy a whole cluster out of the part it found), and the rest reads as qemu-img reads it.
TEST_F(EvidenceContainerTest, Qcow2CutShortInsideAClusterFailsThereOnly) {
  std::string folder = Case("qcow2-cut");
  std::string media;
  while (media.size() < 256 * 1024) media += "line " + std::to_string(media.size()) + " of the media\n";
  media.resize(256 * 1024);
  WriteFile(folder + "/media.raw", media);
  std::string qcow = folder + "/cut.qcow2";
  QemuConvert(folder + "/media.raw", qcow, {"-O", "qcow2", "-o", "cluster_size=4096"});
  uint64_t size = std::filesystem::file_size(qcow);
  ASSERT_EQ(size % 4096, 0u);
  std::filesystem::resize_file(qcow, size - 1000);
  ASSERT_EQ(RunCommand({"qemu-img", "convert", "-q", "-O", "raw", qcow, folder + "/back.raw"}), 0);
  std::string back = ReadFile(folder + "/back.raw");
  ASSERT_EQ(back.size(), media.size());

  std::string error;
  auto evidence = OpenEvidence(qcow, false, &error);
  ASSERT_TRUE(evidence) << error;
  int failed = 0;
  for (uint64_t at = 0; at < media.size(); at += 4096) {
    std::string got(4096, '\0'), why;
    if (evidence->ReadAt(got.data(), got.size(), at, &why)) {
      EXPECT_TRUE(got == back.substr(at, 4096)) << "at " << at;
      EXPECT_TRUE(got == media.substr(at, 4096)) << "at " << at;
    } else {
      EXPECT_NE(why.find("cut short"), std::string::npos) << why;
      ++failed;
    }
  }
  EXPECT_EQ(failed, 1);  // qemu-img reads that cluster's missing part as zeros
  EXPECT_EQ(evidence->UnreadRanges().size(), 1u);
}

TEST_F(EvidenceContainerTest, FormatsThatCantBeReadAreNamed) {
  std::string folder = Case("unreadable");
  QemuConvert(Path("vol.img"), folder + "/disk.vdi", {"-O", "vdi"});
  QemuConvert(Path("vol.img"), folder + "/cut.vhd", {"-O", "vpc"});
  std::filesystem::resize_file(folder + "/cut.vhd", std::filesystem::file_size(folder + "/cut.vhd") - 512);
  WriteFile(folder + "/disk.Ex01", std::string("EVF2\r\n\x81\0", 8) + std::string(4096, '\x11'));
  const struct {
    std::string file, says;
  } cases[] = {
      {"disk.vdi", "a VirtualBox disk (VDI)"},
      {"cut.vhd", "a VHD whose footer is missing"},
      {"disk.Ex01", "an Ex01 (EWF version 2) image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string out, err;
    EXPECT_EQ(Cli({"scan", "--json", folder + "/" + c.file}, &out, &err), 2);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(err.find("holds neither"), std::string::npos) << err;
  }
}

TEST_F(EvidenceContainerTest, VerifyComparesTheStoredHashesAsEwfverifyDoes) {
  std::string folder = Case("verify");
  ASSERT_EQ(RunCommand({"ewfacquire", "-u", "-q", "-t", folder + "/disk", "-d", "sha1", "-c", "fast", "-C", "case 17",
                        "-e", "A. Examiner", Path("vol.img")}),
            0);
  std::string e01 = folder + "/disk.E01", out, err, second;
  ASSERT_EQ(RunCommand({"ewfverify", "-q", e01}, &second), 0) << second;
  size_t at = second.find("MD5 hash calculated over data:");
  ASSERT_NE(at, std::string::npos) << second;
  std::string md5 = second.substr(second.find_first_not_of(" \t", at + 30), 32);

  ASSERT_EQ(Cli({"verify", e01}, &out, &err), 0) << err;
  EXPECT_NE(out.find("MD5 computed: " + md5 + " (match)"), std::string::npos) << out;
  EXPECT_NE(out.find("SHA-1 computed:"), std::string::npos) << out;
  ASSERT_EQ(Cli({"info", "--image", e01}, &out, &err), 0) << err;
  EXPECT_NE(out.find("Stored MD5: " + md5), std::string::npos) << out;
  EXPECT_NE(out.find("Case number: case 17"), std::string::npos) << out;
  EXPECT_NE(out.find("Examiner: A. Examiner"), std::string::npos) << out;

  // The stored MD5 changed wherever it is kept (the "hash" and the "digest" section), each
  // section's checksum made right again: both tools see a mismatch.
  std::string bytes = ReadFile(e01);
  std::string raw_md5;
  for (size_t i = 0; i < 32; i += 2) raw_md5 += char(std::stoi(md5.substr(i, 2), nullptr, 16));
  int patched = 0;
  for (size_t stored = bytes.find(raw_md5); stored != std::string::npos && stored >= 76;
       stored = bytes.find(raw_md5, stored + 1)) {
    // The section's data follows its 76-byte descriptor, which starts with the section's type.
    std::string type = bytes.substr(stored - 76, 6);
    size_t covered = type.rfind("hash", 0) == 0 ? 32 : type == "digest" ? 76 : 0;
    if (!covered) continue;
    bytes[stored] ^= 1;
    uint32_t adler = uint32_t(adler32(1, reinterpret_cast<const Bytef*>(bytes.data() + stored), uInt(covered)));
    for (int i = 0; i < 4; ++i) bytes[stored + covered + size_t(i)] = char(adler >> (8 * i) & 0xFF);
    ++patched;
  }
  ASSERT_GT(patched, 0);
  WriteFile(e01, bytes);
  EXPECT_NE(RunCommand({"ewfverify", "-q", e01}, &second), 0) << second;
  EXPECT_EQ(Cli({"verify", e01}, &out, &err), 3) << out;
  EXPECT_NE(err.find("the MD5 the container stores"), std::string::npos) << err;

  // Raw evidence stores nothing to compare with: never a clean result.
  EXPECT_EQ(Cli({"verify", Path("vol.img")}, &out, &err), 3);
  EXPECT_NE(out.find("stores no hash"), std::string::npos) << out;
}

}  // namespace
}  // namespace tessivar::test
