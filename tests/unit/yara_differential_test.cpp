// The rules' verdicts on a stream are the yara program's on the same bytes: a table of rules
// (strings, regular expressions and jumps across block edges, filesize, reads at a match's offset,
// the hash, math and pe modules) over streams of sizes around the block edges, each verdict
// compared with `yara RULES FILE` on the saved stream.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cstring>
#include <random>
#include <set>
#include <sstream>

#include "analysis/yara_rules.h"
#include "platform/digest.h"
#include "support/test_support.h"
#include "unit/analysis_fake_source.h"

namespace tessivar {
namespace {

using test::TempDir;
using test::WriteFile;

// Imports come before any rule.
constexpr char kImports[] = "import \"hash\"\nimport \"math\"\nimport \"pe\"\n";

// Rules whose verdict holds in overlapping blocks as well as on a whole buffer.
constexpr char kBlockSafeRules[] = R"(
rule Str { strings: $a = "BEACON-7f3a" condition: $a }
rule Regex { strings: $r = /QX-R[0-9]{4}-END/ condition: $r }
rule Size { condition: filesize > 1048576 and filesize < 3000000 }
rule AtMatch { strings: $a = "BEACON-7f3a" condition: uint32(@a[1] + 7) == 0x61336637 }
rule Counted { strings: $a = "QX-" condition: #a >= 4 }
rule Tail { condition: uint16(filesize - 2) == 0x4B4F }
rule Entropy { condition: math.entropy(0, filesize) > 7.5 and math.mean(0, filesize) > 100 }
rule Mid { condition: math.mean(filesize \ 2, 300000) > 125 and hash.crc32(filesize \ 3, 500000) != 0 }
)";

// Rules that see the whole content at once: a hex string whose jump is long enough for libyara to
// chain its pieces (over 200 bytes) and that lies across a block edge, even inside the overlap,
// since libyara counts the first piece once, in the block before; the pe module.
constexpr char kWholeRules[] = R"(
rule ShortJump { strings: $h = { 51 58 2D 43 [0-30000] 51 58 2D 44 } condition: $h }
rule LongJump { strings: $h = { 51 58 2D 41 [0-300000] 51 58 2D 42 } condition: $h }
rule Overlay { condition: pe.number_of_sections == 1 and pe.overlay.size > 2097152 }
rule PeSection { condition: pe.sections[0].raw_data_size == 0x200 }
)";

// A PE with one section of 0x200 bytes at 0x200 and the rest of `size` as its overlay.
void MakePe(std::string& bytes) {
  auto put = [&bytes](size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  };
  put(0, 0x5A4D, 2);
  put(0x3C, 0x80, 4);
  put(0x80, 0x4550, 4);          // "PE\0\0"
  put(0x84, 0x14C, 2);           // i386
  put(0x86, 1, 2);               // one section
  put(0x94, 0xE0, 2);            // size of the optional header
  put(0x96, 0x0102, 2);          // executable, 32-bit
  put(0x98, 0x10B, 2);           // PE32 optional header
  put(0x98 + 16, 0x200, 4);      // entry point
  put(0x98 + 92, 16, 4);         // data directories
  const size_t section = 0x98 + 0xE0;
  std::memcpy(&bytes[section], ".text\0\0\0", 8);
  put(section + 8, 0x200, 4);    // virtual size
  put(section + 12, 0x1000, 4);  // virtual address
  put(section + 16, 0x200, 4);   // raw size
  put(section + 20, 0x200, 4);   // raw offset
}

struct Stream {
  std::string label;
  std::string bytes;
};

// A stream of `size` bytes (random or plain filler) with the markers planted across every edge.
Stream MakeStream(size_t size, bool random, bool pe, const std::vector<size_t>& edges, uint32_t seed) {
  std::string bytes(size, 'x');
  if (random) {
    std::mt19937 gen(seed);
    for (char& c : bytes) c = static_cast<char>(gen());
  }
  auto plant = [&bytes](size_t at, const std::string& marker) {
    if (at + marker.size() <= bytes.size()) bytes.replace(at, marker.size(), marker);
  };
  // A third of the streams carry no markers, half no tail, so each rule also has streams it misses.
  const bool markers = seed % 3 != 0, tail = seed % 2 == 1;
  for (size_t edge : edges) {
    if (edge < 64 || !markers) continue;
    plant(edge - 5, "BEACON-7f3a");
    plant(edge - 60, "QX-C");
    plant(edge + 20000, "QX-D");
    plant(edge - 40, "QX-R1234-END");
    plant(edge - 10, "QX-A");
    plant(edge - 10 + 200000, "QX-B");
  }
  if (pe) MakePe(bytes);
  if (tail) plant(size - 2, "OK");
  std::string label = std::to_string(size) + (random ? " random" : " plain") + (pe ? " pe" : "") +
                      (markers ? " markers" : "") + (tail ? " tail" : "");
  return {label, std::move(bytes)};
}

std::string Hex(const std::string& bytes, DigestAlgorithm algorithm) {
  Digest digest(algorithm);
  digest.Update(bytes.data(), bytes.size());
  return digest.FinishHex();
}

// One rule per stream that holds only for its own bytes, as a hunter's hash rule does.
std::string HashRules(const std::vector<Stream>& streams) {
  std::string rules;
  for (size_t i = 0; i < streams.size(); ++i)
    rules += "rule Hash" + std::to_string(i) + " { condition: hash.md5(0, filesize) == \"" +
             Hex(streams[i].bytes, DigestAlgorithm::kMd5) + "\" and hash.sha1(0, filesize) == \"" +
             Hex(streams[i].bytes, DigestAlgorithm::kSha1) + "\" }\n";
  return rules;
}

std::set<std::string> ProgramVerdicts(const std::string& rules, const std::string& file) {
  std::string out, err;
  EXPECT_EQ(test::RunCommand({"yara", rules, file}, &out, &err), 0) << err;
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.insert(line.substr(0, line.find(' ')));
  return names;
}

std::set<std::string> OurVerdicts(const YaraRules& rules, const std::string& bytes, YaraBlocks blocks) {
  test::AnalysisFakeSource source;
  source.chunk = 5000;  // reads in pieces, as a FUSE mount delivers them
  source.files["/f"].streams.push_back({"s", bytes});
  auto reader = source.OpenStream("/f", "s", nullptr);
  YaraScan scan = rules.Match(*reader, [&] { return source.OpenStream("/f", "s", nullptr); }, uint64_t{1} << 30, 0,
                              static_cast<int64_t>(bytes.size()), blocks);
  EXPECT_TRUE(scan.error.empty() && !scan.read_failed && !scan.timed_out) << scan.error;
  EXPECT_EQ(scan.bytes, bytes.size());
  std::set<std::string> names;
  for (const auto& m : scan.matches) names.insert(m.rule);
  return names;
}

// Every rule of the table matches some stream and misses another, so each comparison tells.
void ExpectEachRuleTells(const std::string& rules_text, const std::map<std::string, int>& matched, size_t streams) {
  std::istringstream lines(rules_text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("rule ", 0) != 0) continue;
    std::string rule = line.substr(5, line.find(' ', 5) - 5);
    auto it = matched.find(rule);
    EXPECT_TRUE(it != matched.end() && it->second > 0 && it->second < static_cast<int>(streams))
        << rule << " matched " << (it == matched.end() ? 0 : it->second) << " of " << streams << " streams";
  }
}

void CompareWithProgram(const std::vector<Stream>& streams, const std::string& rules_text, YaraBlocks blocks) {
  TempDir dir;
  std::string rules_path = dir.path() + "/rules.yar";
  WriteFile(rules_path, kImports + rules_text + HashRules(streams));
  std::string error;
  auto rules = YaraRules::Compile({rules_path}, &error);
  ASSERT_TRUE(rules) << error;
  std::map<std::string, int> matched;
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(streams[i].label);
    std::string saved = dir.path() + "/stream" + std::to_string(i);
    WriteFile(saved, streams[i].bytes);
    std::set<std::string> want = ProgramVerdicts(rules_path, saved);
    EXPECT_TRUE(want.count("Hash" + std::to_string(i))) << "the program's hash of its own bytes";
    EXPECT_EQ(OurVerdicts(*rules, streams[i].bytes, blocks), want);
    for (const auto& rule : want) ++matched[rule];
  }
  ExpectEachRuleTells(rules_text, matched, streams.size());
}

bool HaveYaraProgram() { return test::RunCommand({"yara", "--version"}) == 0; }

TEST(YaraDifferential, OneBlockStreamsAreSeenAsTheProgramSeesAFile) {
  if (!HaveYaraProgram()) GTEST_SKIP() << "the yara program is not installed; no second opinion";
  const size_t mib = 1 << 20;
  const std::vector<size_t> edges = {mib, 2 * mib};
  std::vector<Stream> streams;
  uint32_t seed = 1;
  for (size_t size : {size_t{2}, mib - 1, mib, mib + 1, 2 * mib + 7, 5 * mib / 2})
    for (bool random : {false, true}) streams.push_back(MakeStream(size, random, false, edges, seed++));
  streams.push_back(MakeStream(3 * mib, true, true, edges, seed++));
  streams.push_back(MakeStream(3 * mib, false, true, edges, seed++));
  streams.push_back(MakeStream(mib, false, true, edges, seed++));  // an overlay under 2 MiB
  CompareWithProgram(streams, std::string(kBlockSafeRules) + kWholeRules, YaraBlocks{});
}

TEST(YaraDifferential, LongStreamsInOverlappingBlocksKeepTheVerdicts) {
  if (!HaveYaraProgram()) GTEST_SKIP() << "the yara program is not installed; no second opinion";
  // Small blocks stand for the long streams: each block repeats the last 64 KiB of the one before.
  const YaraBlocks blocks{256 << 10, 64 << 10};
  const size_t step = blocks.block_bytes - blocks.overlap;
  std::vector<size_t> edges;
  for (size_t edge = blocks.block_bytes; edge < (3 << 20); edge += step) edges.push_back(edge);
  std::vector<Stream> streams;
  uint32_t seed = 100;
  for (size_t edge : {edges[0], edges[1], edges[6]})
    for (size_t size : {edge - 1, edge, edge + 1}) {
      streams.push_back(MakeStream(size, seed % 2 == 0, false, edges, seed));
      ++seed;
    }
  streams.push_back(MakeStream(5 << 19, true, false, edges, seed++));
  CompareWithProgram(streams, kBlockSafeRules, blocks);
}

}  // namespace
}  // namespace tessivar
