// Hunting with the user's own rules and lists: hash lists read line by line, YARA rules compiled
// with their errors, and the rating of streams read whole through their source.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "analysis/stream_hunt.h"
#include "analysis/threat_rating.h"
#include "platform/digest.h"
#include "results/result_list.h"
#include "scan/scan_engine.h"
#include "support/test_support.h"
#include "unit/analysis_fake_source.h"

namespace tessivar {
namespace {

using test::FakeFile;
using test::TempDir;
using test::WriteFile;

// ---- hash lists ----

TEST(HashList, TellsTheDigestByLengthInAnyCaseAndSkipsComments) {
  const std::string md5 = "D41D8CD98F00B204E9800998ECF8427E";
  const std::string sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  const std::string sha256 = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
  std::string error;
  auto list = HashList::Parse("good.txt", "# from the incident\r\n\n  " + md5 + "  \n" + sha1 + "\r\n\t" + sha256 + "\n",
                              &error);
  ASSERT_TRUE(list) << error;
  EXPECT_EQ(list->size(), 3u);
  EXPECT_TRUE(list->NeedsMd5() && list->NeedsSha1() && list->NeedsSha256());
  EXPECT_TRUE(list->Contains({"d41d8cd98f00b204e9800998ecf8427e", "", ""}));
  EXPECT_TRUE(list->Contains({"", sha1, ""}));
  EXPECT_TRUE(list->Contains({"", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}));
  EXPECT_FALSE(list->Contains({"00000000000000000000000000000000", "", ""}));
  EXPECT_FALSE(list->Contains({}));
}

// What md5sum, sha1sum and sha256sum print is a list as it stands, read from a file in pieces.
TEST(HashList, TheChecksumToolsOutputIsAList) {
  TempDir temp;
  const std::string text = "d41d8cd98f00b204e9800998ecf8427e  empty file.txt\n"
                           "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709 *setup.exe\n"
                           "\\e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  new\\nline\n"
                           "d41d8cd98f00b204e9800998ecf8427e  the same again";
  // Each stream's digests as the tools print them for the same bytes.
  WriteFile(temp.path() + "/empty", "");
  std::string md5sum;
  ASSERT_EQ(test::RunCommand({"md5sum", temp.path() + "/empty"}, &md5sum), 0);
  std::string error;
  auto tools = HashList::Parse("md5sum.txt", md5sum, &error);
  ASSERT_TRUE(tools) << error;
  EXPECT_TRUE(tools->Contains({"d41d8cd98f00b204e9800998ecf8427e", "", ""}));

  WriteFile(temp.path() + "/sums.txt", text + std::string(3 << 20, '\n'));  // past one piece of the read
  auto list = HashList::Load(temp.path() + "/sums.txt", &error);
  ASSERT_TRUE(list) << error;
  EXPECT_EQ(list->size(), 3u) << "a digest listed twice is kept once";
  EXPECT_TRUE(list->Contains({"", "da39a3ee5e6b4b0d3255bfef95601890afd80709", ""}));
  EXPECT_TRUE(list->Contains({"", "", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"}));
  EXPECT_FALSE(list->Contains({"d41d8cd98f00b204e9800998ecf8427f", "", ""}));
  WriteFile(temp.path() + "/late.txt", std::string(3 << 20, '\n') + "not a hash\n");
  EXPECT_FALSE(HashList::Load(temp.path() + "/late.txt", &error));
  EXPECT_EQ(error, temp.path() + "/late.txt:" + std::to_string((3 << 20) + 1) + ": not an MD5, SHA-1 or SHA-256 hash");
}

TEST(HashList, AMalformedLineIsRefusedWithItsNumber) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"# ok\nd41d8cd98f00b204e9800998ecf8427\n", "bad.txt:2: not an MD5, SHA-1 or SHA-256 hash"},  // 31 digits
      {"d41d8cd98f00b204e9800998ecf8427g\n", "bad.txt:1: not an MD5, SHA-1 or SHA-256 hash"},
      {"\n\nd41d8cd98f00b204e9800998ecf8427e setup.exe\n", "bad.txt:3: not an MD5, SHA-1 or SHA-256 hash"},
      {"MD5 (setup.exe) = d41d8cd98f00b204e9800998ecf8427e\n", "bad.txt:1: not an MD5, SHA-1 or SHA-256 hash"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(HashList::Parse("bad.txt", c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  std::string error;
  EXPECT_FALSE(HashList::Load("/no/such/list.txt", &error));
  EXPECT_EQ(error, "/no/such/list.txt: No such file or directory");
  // Only a regular file is read: a FIFO would wait for a writer for good.
  TempDir temp;
  std::string fifo = temp.path() + "/list.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(HashList::Load(fifo, &error));
  EXPECT_EQ(error, fifo + ": not a regular file");
  // A list saved with a byte order mark reads as one without.
  EXPECT_TRUE(HashList::Parse("bom.txt", "\xEF\xBB\xBF" "d41d8cd98f00b204e9800998ecf8427e\n", &error)) << error;
}

// ---- compiling rules ----

class YaraCompile : public ::testing::Test {
 protected:
  std::string Put(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(dir_.path() + "/" + name).parent_path());
    WriteFile(dir_.path() + "/" + name, text);
    return dir_.path() + "/" + name;
  }
  std::string CompileError(const std::vector<std::string>& paths) {
    std::string error;
    EXPECT_FALSE(YaraRules::Compile(paths, &error));
    return error;
  }
  TempDir dir_;
};

TEST_F(YaraCompile, ErrorsNameTheFileAndLine) {
  std::string broken = Put("beacon.yar", "rule Beacon\n{\n  strings:\n    $a = \"x\"\n  condition:\n    $a and and\n}\n");
  EXPECT_EQ(CompileError({broken}).rfind(broken + ":6: syntax error", 0), 0u) << CompileError({broken});

  // Includes are found beside the including file, wherever the scan starts.
  std::string loop = Put("rules/loop.yar", "include \"again.yar\"\nrule A { condition: true }\n");
  Put("rules/again.yar", "include \"loop.yar\"\n");
  EXPECT_NE(CompileError({loop}).find("includes circular reference"), std::string::npos) << CompileError({loop});
  std::string missing = Put("rules/missing.yar", "include \"absent.yar\"\nrule B { condition: true }\n");
  EXPECT_EQ(CompileError({missing}), missing + ":1: can't open include file: absent.yar");

  EXPECT_EQ(CompileError({dir_.path() + "/none.yar"}), dir_.path() + "/none.yar: No such file or directory");
  std::filesystem::create_directories(dir_.path() + "/empty");
  Put("empty/readme.txt", "rule C { condition: true }");
  EXPECT_EQ(CompileError({dir_.path() + "/empty"}), "no rules in " + dir_.path() + "/empty (no .yar or .yara files)");
  // A set that compiles to no rule at all hunts for nothing: refused, as a FIFO or device is.
  std::string blank = Put("blank/only_comments.yar", "// nothing yet\n");
  EXPECT_EQ(CompileError({blank, dir_.path() + "/blank"}), "no rules in " + blank + ", " + dir_.path() + "/blank");
  std::string fifo = dir_.path() + "/rules.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(CompileError({fifo}), fifo + ": not a regular file");
  EXPECT_EQ(CompileError({"/dev/null"}), "/dev/null: not a regular file");
}

TEST_F(YaraCompile, AFolderGivesAllItsRuleFiles) {
  Put("set/one.yar", "include \"common/part.yar\"\nrule One { condition: Part }\n");
  Put("set/common/part.yar", "rule Part { strings: $a = \"part\" condition: $a }\n");
  Put("set/two.YARA", "rule Two { strings: $a = \"two\" condition: $a }\n");
  Put("set/notes.txt", "this is no rule");
  std::string error;
  auto rules = YaraRules::Compile({dir_.path() + "/set"}, &error);
  ASSERT_TRUE(rules) << error;
  // Every rule file of the folder is taken, whatever the case of its extension, the included one too.
  test::AnalysisFakeSource source;
  source.files["/f"].streams.push_back({"s", "two and a part"});
  auto reader = source.OpenStream("/f", "s", nullptr);
  ASSERT_TRUE(reader);
  YaraScan scan = rules->Match(*reader, [&] { return source.OpenStream("/f", "s", nullptr); }, 1 << 20, 0);
  std::vector<std::string> names;
  for (const auto& m : scan.matches) names.push_back(m.rule);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Part", "Two"}));
}

// ---- rating with rules and lists ----

constexpr char kRules[] = R"(
rule Beacon { strings: $m = "BEACON-7f3a" condition: $m }
rule Odd { meta: tessivar_level = "suspicious" strings: $m = "ODD-MARK" condition: $m }
rule LateInPe { strings: $m = "LATE-PE" condition: uint16(0) == 0x5A4D and $m }
rule ReadsFarOffset { condition: uint32(1500000) == 0x52414546 and uint8(1500003) == 0x52 }
private rule Hidden { strings: $m = "BEACON-7f3a" condition: $m }
)";

std::string Planted(size_t size, size_t at, const std::string& marker) {
  std::string data(size, 'x');
  data.replace(at, marker.size(), marker);
  return data;
}

struct HuntHarness {
  std::shared_ptr<ResultList> list = std::make_shared<ResultList>();
  std::shared_ptr<ScanEngine> engine =
      ScanEngine::Create(list, std::make_shared<SourceRegistry>(std::vector<MountEntry>{}));
  test::AnalysisFakeSource source;
  TempDir dir;

  HuntHarness(ScanOptions options, uint64_t max_bytes = kDefaultYaraMaxBytes) {
    WriteFile(dir.path() + "/rules.yar", kRules);
    auto hunt = std::make_shared<Hunt>();
    hunt->yara_max_bytes = max_bytes;
    std::string error;
    WriteFile(dir.path() + "/bad.txt", "# incident 42\n" + Md5Of("known bad payload") + "\n");
    WriteFile(dir.path() + "/good.txt", Md5Of(test::PeImage(2048)) + "\n");
    EXPECT_TRUE(LoadHunt({dir.path() + "/rules.yar"}, {dir.path() + "/bad.txt"}, {dir.path() + "/good.txt"}, *hunt,
                         &error))
        << error;
    engine->SetOptions(options);
    engine->SetAnalyzer(PerformStreamAnalysis);
    engine->SetHunt(hunt);
    source.chunk = 5000;  // readers deliver in pieces, as a FUSE mount does
  }
  static std::string Md5Of(const std::string& data) {
    Digest digest(DigestAlgorithm::kMd5);
    digest.Update(data.data(), data.size());
    return digest.FinishHex();
  }
  void Scan(const std::string& path, FakeFile file) {
    source.files[path] = std::move(file);
    engine->EnumStreams(source, path, false);
  }
  std::optional<ResultRow> Row(const std::string& name) const {
    for (const auto& r : list->Snapshot())
      if (r.name == name) return r;
    return std::nullopt;
  }
};

struct Expected {
  const char* name;
  const char* level;
  std::string message;
  std::vector<std::string> yara;
};

void ExpectRow(const HuntHarness& h, const Expected& want) {
  SCOPED_TRACE(want.name);
  auto row = h.Row(want.name);
  ASSERT_TRUE(row);
  EXPECT_EQ(CellText(*row, kColThreatLevel), want.level);
  EXPECT_EQ(CellText(*row, kColThreatInfo), want.message);
  EXPECT_EQ(row->yara_matches, want.yara);
}

TEST(Hunting, RulesAndListsRateStreamsReadWholeOnce) {
  HuntHarness h({});
  const std::string boundary_marker = "BEACON-7f3a";
  h.Scan("/v/start.txt", {false, "t", {{"start", "BEACON-7f3a and the rest"}}});
  h.Scan("/v/deep.bin", {false, "t", {{"deep", Planted(2 << 20, 1500000, "BEACON-7f3a")}}});
  // Across the first block boundary (1 MiB), where a plain block-by-block search would miss it.
  h.Scan("/v/across.bin", {false, "t", {{"across", Planted(3 << 20, (1 << 20) - 5, boundary_marker)}}});
  h.Scan("/v/odd.txt", {false, "t", {{"odd", "an ODD-MARK here"}}});
  h.Scan("/v/late.bin", {false, "t", {{"late", Planted(2 << 20, 1900000, "LATE-PE").replace(0, 2, "MZ")}}});
  h.Scan("/v/far.bin", {false, "t", {{"far", Planted(2 << 20, 1500000, "FEAR")}}});
  h.Scan("/v/bad.bin", {false, "t", {{"payload", "known bad payload"}}});
  h.Scan("/v/good.txt", {false, "t", {{"tool.exe", test::PeImage(2048)}}});
  h.Scan("/v/clean.txt", {false, "t", {{"clean", "nothing to see"}}});

  const std::string unknown = "Unknown Stream file format";
  ExpectRow(h, {"start", "A-Dangerous", "Matches YARA rule Beacon", {"Beacon"}});
  ExpectRow(h, {"deep", "A-Dangerous", "Matches YARA rule Beacon", {"Beacon"}});
  ExpectRow(h, {"across", "A-Dangerous", "Matches YARA rule Beacon", {"Beacon"}});
  ExpectRow(h, {"odd", "B-Suspicious", "Matches YARA rule Odd", {"Odd"}});
  ExpectRow(h, {"late", "A-Dangerous", "Matches YARA rule LateInPe", {"LateInPe"}});
  ExpectRow(h, {"far", "A-Dangerous", "Matches YARA rule ReadsFarOffset", {"ReadsFarOffset"}});
  ExpectRow(h, {"payload", "A-Dangerous", "Hash in known-bad list " + h.dir.path() + "/bad.txt", {}});
  ExpectRow(h, {"tool.exe", "Z-Normal", "Known Stream File", {}});
  EXPECT_EQ(CellText(*h.Row("tool.exe"), kColContentType), "Executable (EXE)");
  ExpectRow(h, {"clean", "C-Need analysis", unknown, {}});

  // One reading feeds the rules, the digests and the typing; a condition reading at an offset
  // (ReadsFarOffset) is served the stream, one block long, from memory.
  EXPECT_EQ(h.source.Opens("/v/start.txt", "start"), 1);
  EXPECT_EQ(h.source.Opens("/v/bad.bin", "payload"), 1);
  EXPECT_EQ(h.source.Opens("/v/clean.txt", "clean"), 1);
  EXPECT_EQ(h.source.Opens("/v/far.bin", "far"), 1);
  EXPECT_EQ(h.engine->counters().dangerous, 6);
  EXPECT_EQ(h.engine->counters().suspicious, 1);
}

TEST(Hunting, KnownStreamsStayListedOnlyWhenSomethingMatches) {
  ScanOptions ignore_known;
  ignore_known.IgnoreKnownStreams = true;
  HuntHarness h(ignore_known);
  h.Scan("/v/a.exe", {false, "t", {{"Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\nBEACON-7f3a"}}});
  h.Scan("/v/b.exe", {false, "t", {{"Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n"}}});
  h.Scan("/v/c.txt", {false, "t", {{"tool.exe", test::PeImage(2048)}, {"photo", "\x89PNG\r\n"}}});
  ExpectRow(h, {"Zone.Identifier", "A-Dangerous", "Matches YARA rule Beacon", {"Beacon"}});
  EXPECT_EQ(h.list->Size(), 2u);  // the matched zone record and the photo
  EXPECT_FALSE(h.Row("tool.exe")) << "known-good is known";
  // The dropped known-good stream doesn't count as a second stream of its base.
  ExpectRow(h, {"photo", "C-Need analysis", "Auto Analaysis fallen short. Click on 'Check online' for more details.", {}});
  EXPECT_EQ(h.engine->counters().total, 2);
}

TEST(Hunting, ALongStreamIsCutAtTheLimitAndTheRowSaysSo) {
  HuntHarness h({}, 1 << 20);
  h.Scan("/v/deep.bin", {false, "t", {{"deep", Planted(2 << 20, 1500000, "BEACON-7f3a")}}});
  ExpectRow(h, {"deep", "C-Need analysis", "Unknown Stream file format (YARA saw only the first 1 MiB)", {}});
  h.Scan("/v/short.bin", {false, "t", {{"short", Planted(1 << 20, 10, "BEACON-7f3a")}}});
  ExpectRow(h, {"short", "A-Dangerous", "Matches YARA rule Beacon", {"Beacon"}});  // exactly the limit: whole
}

// A stream the rules could not finish is no all-clear: never Normal, listed even when known
// streams are left out, and counted for the scan to end incomplete.
TEST(Hunting, AStreamTheRulesCouldNotFinishIsNeverNormalNorLeftOut) {
  ScanOptions ignore_known;
  ignore_known.IgnoreKnownStreams = true;
  HuntHarness h(ignore_known, 16);
  // A zone record is known below 50 bytes; the rules see its first 16.
  h.Scan("/v/late.exe", {false, "t", {{"Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\nBEACON-7f3a"}}});
  h.Scan("/v/quiet.exe", {false, "t", {{"Zone.Identifier", "[ZoneTransfer]\r\n"}}});  // exactly the limit: whole
  h.Scan("/v/a.xml", {false, "t", {{"data.xml", "<?xml version=\"1.0\"?>" + std::string(100, ' ')}}});
  ExpectRow(h, {"Zone.Identifier", "C-Need analysis", "Known Stream File (YARA saw only the first 16 bytes)", {}});
  EXPECT_EQ(h.Row("Zone.Identifier")->BasePath(), "/v/late.exe");
  // XML alone is Normal; cut, it needs analysis.
  ExpectRow(h, {"data.xml", "C-Need analysis", "(YARA saw only the first 16 bytes)", {}});
  EXPECT_EQ(h.list->Size(), 2u) << "the finished, unmatched zone record is left out";
  EXPECT_EQ(h.engine->UnfinishedHunts(), 2);
  const HuntTally& tally = *h.engine->hunt()->tally;
  EXPECT_EQ(tally.read.load(), 3);
  EXPECT_EQ(tally.cut.load(), 2);
  EXPECT_EQ(tally.matched.load(), 0);
}

TEST(Hunting, ARunawayRuleEndsAtTheTimeoutAndTheRowSaysSo) {
  TempDir dir;
  WriteFile(dir.path() + "/slow.yar",
            "rule Slow { condition: for all i in (0..filesize) : (for all j in (0..filesize) : "
            "(for all k in (0..filesize) : (i + j + k >= 0))) }\n");
  auto hunt = std::make_shared<Hunt>();
  hunt->yara_timeout_seconds = 1;
  std::string error;
  ASSERT_TRUE(LoadHunt({dir.path() + "/slow.yar"}, {}, {}, *hunt, &error)) << error;
  auto list = std::make_shared<ResultList>();
  auto engine = ScanEngine::Create(list, std::make_shared<SourceRegistry>(std::vector<MountEntry>{}));
  engine->SetAnalyzer(PerformStreamAnalysis);
  engine->SetHunt(hunt);
  test::AnalysisFakeSource source;
  source.files["/v/a.xml"] = {false, "t", {{"data.xml", "<?xml version=\"1.0\"?>" + std::string(1000, ' ')}}};
  engine->EnumStreams(source, "/v/a.xml", false);
  ASSERT_EQ(list->Size(), 1u);
  // An XML stream alone is Normal; the rules that could not finish make it need analysis.
  EXPECT_EQ(CellText(list->Snapshot()[0], kColThreatLevel), "C-Need analysis");
  EXPECT_EQ(CellText(list->Snapshot()[0], kColThreatInfo), "(YARA timed out after 1 s)");
  EXPECT_EQ(engine->UnfinishedHunts(), 1);
  EXPECT_EQ(hunt->tally->timed_out.load(), 1);
}

}  // namespace
}  // namespace tessivar
