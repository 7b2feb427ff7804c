// Content typing and threat rating on real NTFS: streams written through ntfs-3g's windows
// interface, scanned by the engine with PerformStreamAnalysis through both stream interfaces.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "analysis/threat_rating.h"
#include "platform/mounts.h"
#include "scan/scan_engine.h"
#include "support/test_support.h"

namespace tessivar::test {
namespace {

struct Rating {
  std::string level, message, content_type;
  int icon;
  bool operator==(const Rating&) const = default;
  friend void PrintTo(const Rating& r, std::ostream* os) {
    *os << r.level << " | " << r.message << " | " << r.content_type << " | " << r.icon;
  }
};

class AnalysisOnNtfs : public ::testing::TestWithParam<StreamInterface> {};

TEST_P(AnalysisOnNtfs, RatesWhatItFinds) {
  TESSIVAR_REQUIRE_NTFS();
  TempDir dir;
  NtfsVolume volume(dir.path());
  ASSERT_TRUE(volume.created());
  ASSERT_TRUE(volume.Mount(StreamInterface::kWindows));
  std::filesystem::create_directories(volume.Path("folder"));
  WriteFile(volume.Path("doc.txt"), "a letter");
  WriteFile(volume.Path("doc.txt:tool"), Executable(2048));
  WriteFile(volume.Path("note.txt"), "a note");
  WriteFile(volume.Path("note.txt:memo.txt"), "remember the milk");
  WriteFile(volume.Path("prog.exe"), Executable(4096));
  WriteFile(volume.Path("prog.exe:pic.png"), "\x89PNG\r\n\x1A\n" + std::string(100, 'p'));
  WriteFile(volume.Path("folder:blob"), "no known signature");
  WriteFile(volume.Path("data.xml"), "x");
  WriteFile(volume.Path("data.xml:meta.xml"), "<?xml version=\"1.0\"?><m/>");
  ASSERT_TRUE(volume.Mount(GetParam()));  // remounts through the interface under test

  auto list = std::make_shared<ResultList>();
  auto engine = ScanEngine::Create(list, std::make_shared<SourceRegistry>());
  engine->SetAnalyzer(PerformStreamAnalysis);
  ASSERT_TRUE(engine->WalkLocation(volume.mount_point()));
  engine->WaitForWorkers();

  std::map<std::string, Rating> rated;
  for (const auto& row : list->Snapshot()) {
    std::string path = CellText(row, kColStreamPath).substr(volume.mount_point().size());
    rated[path] = {CellText(row, kColThreatLevel), CellText(row, kColThreatInfo), CellText(row, kColContentType), row.verdict.icon};
    EXPECT_EQ(CellText(row, kColTextColor), "0") << path;
  }
  std::map<std::string, Rating> expected = {
      {"/doc.txt:tool",
       {"A-Dangerous", "Executable Stream file, click on 'Check online' for exact threat information.", "Executable (EXE)", 2}},
      {"/note.txt:memo.txt", {"C-Need analysis", "Unknown Stream file format", "Unknown", 0}},
      {"/prog.exe:pic.png", {"B-Suspicious", "Binary file carrying Streams is suspicious", "Image File (PNG)", 12}},
      {"/folder:blob", {"C-Need analysis", "Unknown Stream file format", "Unknown", 0}},
      {"/data.xml:meta.xml", {"Z-Normal", "", "Document (XML)", 17}},
  };
  EXPECT_EQ(rated, expected);
  EXPECT_EQ(engine->counters().dangerous, 1);
  EXPECT_EQ(engine->counters().suspicious, 1);
  EXPECT_EQ(engine->counters().analysis, 2);
}

INSTANTIATE_TEST_SUITE_P(BothInterfaces, AnalysisOnNtfs,
                         ::testing::Values(StreamInterface::kWindows, StreamInterface::kXattr),
                         [](const auto& info) { return info.param == StreamInterface::kWindows ? "Windows" : "Xattr"; });

}  // namespace
}  // namespace tessivar::test
