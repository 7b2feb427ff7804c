// Hunting from the command line: one volume whose streams only the rules and hash lists tell
// apart, scanned as an image and through its ntfs-3g mount; rules and lists that can't be used
// stop the scan before it starts.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/digest.h"
#include "support/test_support.h"

namespace tessivar::test {
namespace {

using nlohmann::json;

// Beacon sets no level of its own and its matches are expected as A-Dangerous; ZoneHunt sets
// tessivar_level and is expected as B-Suspicious. Changing either marker string means changing the
// streams written in SetUp too.
constexpr char kRules[] = R"(rule Beacon
{
  strings:
    $m = "BEACON-7f3a"
  condition:
    $m
}

rule ZoneHunt
{
  meta:
    tessivar_level = "suspicious"
  strings:
    $m = "HUNT-ZONE"
  condition:
    $m
}
)";

// Builds the least that carries both PE signatures: "MZ" at offset 0, and at offset 60 the
// little-endian offset of the PE header. The bytes after pe[60] stay zero, so the four read as
// 0x40, which is where "PE\0\0" goes.
std::string PeImage() {
  std::string pe(2048, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[60] = 0x40;
  // The explicit length 4 keeps the two NULs. Built from the bare literal, the string would end at
  // "PE", and replacing four bytes with two would shrink the image to 2046.
  pe.replace(0x40, 4, std::string("PE\0\0", 4));
  return pe;
}

// Hashes test data with the program's own Digest class, so the lists written in SetUp follow the
// payloads when those change.
std::string Hex(DigestAlgorithm algorithm, const std::string& data) {
  Digest digest(algorithm);
  digest.Update(data.data(), data.size());
  return digest.FinishHex();
}

// One row cut down to what the rules and lists decide. The defaulted == lets whole maps be
// compared at once, rule names in order included; PrintTo makes a mismatch readable in the test
// output.
struct Verdict {
  std::string level, message;
  std::vector<std::string> yara;
  bool operator==(const Verdict&) const = default;
  friend void PrintTo(const Verdict& v, std::ostream* os) {
    *os << v.level << " / " << v.message << " / [";
    for (const auto& y : v.yara) *os << y << " ";
    *os << "]";
  }
};

class CliHunting : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSIVAR_REQUIRE_NTFS();
    volume_ = std::make_unique<NtfsVolume>(dir_.path(), 16);
    ASSERT_TRUE(volume_->created());
    // The marker lies at byte 1,500,000 of 2,097,152, past the first MiB, so a scan that gave the
    // rules just the head of a stream would miss it. The replaced length equals the marker's 11
    // characters, which keeps the size at 2 MiB.
    std::string deep(2 << 20, 'x');
    deep.replace(1500000, 11, "BEACON-7f3a");
    Put("start.txt", "start", "BEACON-7f3a opens this stream");
    Put("deep.bin", "deep", deep);
    Put("dl.exe", "Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\nHUNT-ZONE");  // a known stream
    Put("clean.txt", "clean", "nothing to see here");
    Put("blob.dat", "blob", "known bad payload bytes");
    Put("tool.txt", "tool.exe", PeImage());
    rules_ = dir_.path() + "/beacon.yar";
    WriteFile(rules_, kRules);
    bad_ = dir_.path() + "/bad.txt";
    // The bad list opens with a comment line, and the good list below with an empty one; both must
    // be skipped for the hashes after them to count.
    WriteFile(bad_, "# incident 42\n" + Hex(DigestAlgorithm::kSha256, "known bad payload bytes") + "\n");
    good_ = dir_.path() + "/good.txt";
    std::string md5 = Hex(DigestAlgorithm::kMd5, PeImage());
    // The good list holds its MD5 in upper case while the bad list keeps its SHA-256 as FinishHex
    // gives it. The toupper argument is cast to unsigned char because a negative value would be
    // undefined.
    for (char& c : md5) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    WriteFile(good_, "\n" + md5 + "\n");
  }
  // Two copies through one scratch file: the first gives the file its main data, the second adds
  // the named stream with -N. ntfscp writes straight into the image, so every Put has to come
  // before a test mounts the volume.
  void Put(const std::string& file, const std::string& stream, const std::string& content) {
    std::string src = dir_.path() + "/src";
    WriteFile(src, "base of " + file);
    ASSERT_EQ(RunCommand({"ntfscp", "-q", volume_->image(), src, file}), 0) << file;
    WriteFile(src, content);
    ASSERT_EQ(RunCommand({"ntfscp", "-q", "-N", stream, volume_->image(), src, file}), 0) << file << ":" << stream;
  }
  int Cli(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
    args.insert(args.begin(), TESSIVAR_CLI);
    return RunCommand(args, out, err);
  }
  // The rows of a hunting scan of `target`, by stream path below the volume's root.
  std::map<std::string, Verdict> Hunt(const std::string& target, std::vector<std::string> extra = {}) {
    // Exit code 1 is the expected end of a complete scan that has findings. Callers compare the
    // returned map, keyed by path.
    std::vector<std::string> args = {"scan", "--json", "--yara", rules_, "--known-bad", bad_, "--known-good", good_};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(target);
    std::string out, err;
    EXPECT_EQ(Cli(args, &out, &err), 1) << err;
    std::map<std::string, Verdict> rows;
    json doc = json::parse(out, nullptr, false);
    // Parsing is set not to throw, so broken output yields an empty map and the caller's
    // comparison fails with the rows printed.
    if (doc.is_discarded()) return rows;
    EXPECT_EQ(doc["complete"], true);
    for (const auto& row : doc["rows"]) {
      std::string path = row["stream_path"];
      // A scan through the mount reports paths that begin with the mount point. Cutting it off
      // turns <mount point>/start.txt:start into /start.txt:start, the form the image scan gives,
      // so one expected map serves both.
      if (path.rfind(volume_->mount_point(), 0) == 0) path = path.substr(volume_->mount_point().size());
      EXPECT_TRUE(row["yara"].is_array()) << path << ": always present with rules";
      rows[path] = {row["threat_level"], row["threat_info"], row["yara"].get<std::vector<std::string>>()};
    }
    return rows;
  }

  // Members are destroyed in reverse order, so volume_ goes before the temporary directory it was
  // created in. Keep dir_ declared first.
  TempDir dir_;
  std::unique_ptr<NtfsVolume> volume_;
  std::string rules_, bad_, good_;
};

TEST_F(CliHunting, RulesAndListsTellTheStreamsApartOnTheImageAndItsMount) {
  // Each row isolates one cause: Beacon near the start, Beacon deep inside, a rule raising a known
  // stream from normal, no match, a bad SHA-256, and a good MD5 that leaves a PE image at
  // Z-Normal.
  const std::map<std::string, Verdict> expected = {
      {"/start.txt:start", {"A-Dangerous", "Matches YARA rule Beacon", {"Beacon"}}},
      {"/deep.bin:deep", {"A-Dangerous", "Matches YARA rule Beacon", {"Beacon"}}},
      {"/dl.exe:Zone.Identifier", {"B-Suspicious", "Matches YARA rule ZoneHunt", {"ZoneHunt"}}},
      {"/clean.txt:clean", {"C-Need analysis", "Unknown Stream file format", {}}},
      {"/blob.dat:blob", {"A-Dangerous", "Hash in known-bad list " + bad_, {}}},
      {"/tool.txt:tool.exe", {"Z-Normal", "Known Stream File", {}}},
  };
  std::map<std::string, Verdict> quiet = expected;
  quiet.erase("/tool.txt:tool.exe");  // known-good and unmatched: left out; the matched zone record stays

  EXPECT_EQ(Hunt(volume_->image()), expected);
  EXPECT_EQ(Hunt(volume_->image(), {"--ignore-known"}), quiet);

  std::string out, err;
  // These runs pass the rules without the hash lists. The yara column closes the CSV header, so a
  // matched row must end in ",Beacon" and the line break.
  ASSERT_EQ(Cli({"scan", "--csv", "--yara", rules_, volume_->image()}, &out, &err), 1) << err;
  EXPECT_NE(out.find(",icon,yara\r\n"), std::string::npos);
  EXPECT_NE(out.find("/deep.bin:deep,") , std::string::npos);
  EXPECT_NE(out.find(",Beacon\r\n"), std::string::npos);
  ASSERT_EQ(Cli({"scan", "--jsonl", "--yara", rules_, volume_->image()}, &out, &err), 1) << err;
  std::map<std::string, json> lines;
  // Takes the output apart at each newline and keeps the records that have a stream path; other
  // JSONL lines are passed over.
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    json line = json::parse(out.substr(at, end - at));
    if (line.contains("tessivar") && line["tessivar"].contains("stream_path"))
      lines[line["tessivar"]["stream_path"]] = line["tessivar"];
  }
  EXPECT_EQ(lines["/deep.bin:deep"]["yara"], json::array({"Beacon"}));
  // This differs from --json, where Hunt demands a yara array in every row, empty or not.
  EXPECT_FALSE(lines["/clean.txt:clean"].contains("yara")) << "left out without a match";
  ASSERT_EQ(Cli({"origins", "--json", "--yara", rules_, volume_->image()}, &out, &err), 1) << err;
  json origins = json::parse(out);
  // dl.exe has the volume's one Zone.Identifier stream, hence one origin.
  ASSERT_EQ(origins["origins"].size(), 1u);
  EXPECT_EQ(origins["origins"][0]["yara"], json::array({"ZoneHunt"}));
  // info ends with 0 even when a rule matches, where scan and origins end with 1.
  ASSERT_EQ(Cli({"info", "--yara", rules_, "--image", volume_->image(), "/deep.bin:deep"}, &out, &err), 0) << err;
  // The newlines on both sides pin the whole line, so an extra rule name would fail the check.
  EXPECT_NE(out.find("\nYARA rules: Beacon\n"), std::string::npos) << out;
  ASSERT_EQ(Cli({"info", "--yara", rules_, "--image", volume_->image(), "/clean.txt:clean"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("\nYARA rules: none\n"), std::string::npos) << out;

  // Mounting comes last because the runs above read the image directly.
  ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
  EXPECT_EQ(Hunt(volume_->mount_point(), {"--via-mount"}), expected);
  EXPECT_EQ(Hunt(volume_->mount_point(), {"--via-mount", "--ignore-known"}), quiet);
}

// A known stream the rules could not finish (cut at YaraMaxBytes) is no all-clear: it stays listed
// under --ignore-known, is never Normal, and the scan ends incomplete counting it.
TEST_F(CliHunting, AKnownStreamTheRulesCouldNotFinishStaysListedAndTheScanIsIncomplete) {
  // The rules see the first 16 bytes: every stream but none is cut, the known zone record
  // (35 bytes, its marker past the cut) among them.
  TempDir config;
  std::filesystem::create_directories(config.path() + "/tessivar");
  WriteFile(config.path() + "/tessivar/Tessivar_ScanSettings.ini",
            "[Morvandil_Scan_Settings]\r\nYaraMaxBytes=16\r\n");
  // Runs through env so the settings directory applies to the child process alone. No hash lists
  // are passed, so the PE stream is not known-good here and --ignore-known has no reason to drop
  // it.
  auto scan = [&](const std::string& target, std::vector<std::string> extra) {
    std::vector<std::string> args = {"/usr/bin/env", "XDG_CONFIG_HOME=" + config.path(), TESSIVAR_CLI, "scan",
                                     "--json", "--ignore-known", "--yara", rules_};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(target);
    std::string out, err;
    // An incomplete scan ends with 3, even though start.txt still matches Beacon within its first
    // 16 bytes.
    EXPECT_EQ(RunCommand(args, &out, &err), 3) << err;
    EXPECT_NE(err.find("the rules could not finish on 6 streams"), std::string::npos) << err;
    json doc = json::parse(out, nullptr, false);
    EXPECT_EQ(doc["complete"], false);
    EXPECT_EQ(doc["hunt"]["read"], 6) << doc["hunt"];
    // All six streams are longer than 16 bytes, the shortest being clean.txt's with 19. A new
    // stream of 16 bytes or fewer in SetUp would raise the read count but not this one.
    EXPECT_EQ(doc["hunt"]["cut"], 6) << doc["hunt"];
    std::map<std::string, std::string> levels;
    for (const auto& row : doc["rows"]) {
      std::string path = row["stream_path"];
      // Every file sits in the volume's root, so cutting at the last slash gives the same key for
      // the image and the mount.
      levels[path.substr(path.rfind('/'))] = std::string(row["threat_level"]) + " " + std::string(row["threat_info"]);
    }
    EXPECT_EQ(levels["/dl.exe:Zone.Identifier"], "C-Need analysis Known Stream File (YARA saw only the first 16 bytes)");
    EXPECT_EQ(levels.size(), 6u) << "nothing left out";
  };
  scan(volume_->image(), {});
  ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
  scan(volume_->mount_point(), {"--via-mount"});
}

TEST_F(CliHunting, RulesOrListsThatCantBeUsedStopBeforeTheScan) {
  WriteFile(dir_.path() + "/broken.yar", "rule Broken\n{\n  strings:\n    $a = \"x\"\n  condition:\n    $a or\n}\n");
  WriteFile(dir_.path() + "/loop.yar", "include \"loop2.yar\"\nrule A { condition: true }\n");
  WriteFile(dir_.path() + "/loop2.yar", "include \"loop.yar\"\n");
  WriteFile(dir_.path() + "/lacking.yar", "include \"absent.yar\"\nrule B { condition: true }\n");
  WriteFile(dir_.path() + "/malformed.txt", "# list\n" + std::string(64, 'a') + "\nnot a hash\n");
  WriteFile(dir_.path() + "/empty.yar", "");
  std::filesystem::create_directories(dir_.path() + "/no_rules");
  const std::string fifo = dir_.path() + "/rules.fifo";
  // Nothing writes to this FIFO and the fixture's Cli sets no time limit, so a program that opened
  // it for reading would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // args go between the command and the image; error is a piece of text that must appear in
  // stderr, not the whole message.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--yara", dir_.path() + "/broken.yar"}, dir_.path() + "/broken.yar:7: syntax error"},
      {{"--yara", dir_.path() + "/loop.yar"}, "includes circular reference"},
      {{"--yara", dir_.path() + "/lacking.yar"}, dir_.path() + "/lacking.yar:1: can't open include file: absent.yar"},
      {{"--known-bad", dir_.path() + "/malformed.txt"}, dir_.path() + "/malformed.txt:3: not an MD5, SHA-1 or SHA-256 hash"},
      {{"--known-good", dir_.path() + "/malformed.txt"}, dir_.path() + "/malformed.txt:3: not an MD5"},
      {{"--no-rating", "--yara", rules_}, "--no-rating leaves nothing"},
      // Neither a FIFO (which would hold the start for good) nor a set without a rule.
      {{"--yara", fifo}, fifo + ": not a regular file"},
      {{"--known-bad", fifo}, fifo + ": not a regular file"},
      {{"--yara", "/dev/null"}, "/dev/null: not a regular file"},
      {{"--yara", dir_.path() + "/empty.yar"}, "no rules in " + dir_.path() + "/empty.yar"},
      {{"--yara", dir_.path() + "/no_rules"}, "no rules in " + dir_.path() + "/no_rules"},
  };
  // scan and origins must refuse the same inputs alike: exit code 2, the reason on stderr and
  // nothing on stdout, not even an empty JSON document.
  for (const std::string command : {"scan", "origins"}) {
    for (const Case& c : cases) {
      std::vector<std::string> args = {command, "--json"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back(volume_->image());
      std::string out, err;
      EXPECT_EQ(Cli(args, &out, &err), 2) << command << " " << c.error;
      EXPECT_EQ(out, "") << "nothing was scanned: " << c.error;
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace tessivar::test
