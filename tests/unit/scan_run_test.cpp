// A scan run from start to its final message, over Samba-convention streams in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <new>

#include "scan/scan_run.h"
#include "support/test_support.h"

namespace tessivar {
namespace {

using test::SetXattr;
using test::TempDir;
using test::WriteFile;

TEST(ScanRun, FinalMessages) {
  EXPECT_EQ(FinalScanMessage(0, false, 0), "No hidden streams discovered during the scan");
  EXPECT_EQ(FinalScanMessage(0, true, 0), "No hidden streams discovered during the scan");
  EXPECT_EQ(FinalScanMessage(7, true, 7), "Scanning is aborted. Tessivar has discovered 7 hidden streams during the scan.");
  EXPECT_EQ(FinalScanMessage(3, false, 3), "Scanning is completed. Tessivar has discovered 3 hidden streams during the scan.");
  EXPECT_EQ(FinalScanMessage(3, false, 3, true), "Tessivar has discovered 3 hidden streams during the scan.");
  EXPECT_EQ(FinalScanMessage(3, true, 3, true), "Scanning is aborted. Tessivar has discovered 3 hidden streams during the scan.");
}

struct Tree {
  TempDir dir;
  explicit Tree(int files) {
    for (int i = 0; i < files; ++i) {
      std::string f = dir.path() + "/f" + std::to_string(i);
      WriteFile(f, "x");
      SetXattr(f, "user.DosStream.s:$DATA", std::string(i % 2 ? "zz" : "a"));
    }
  }
};

TEST(ScanRun, RefusesASecondStartAndStopsOnRequest) {
  Tree tree(40);
  auto list = std::make_shared<ResultList>();
  ScanRun run(list, std::make_shared<SourceRegistry>());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> analysed{0};
  ScanRequest request;
  request.location = tree.dir.path();
  request.maximum_thread_count = 0;
  request.analyzer = [&](ScanEngine&, StreamSource&, const std::vector<RowId>& rows) {
    analysed += static_cast<int>(rows.size());
    released.wait();  // the first rated file holds the scan until the test lets go
  };
  ASSERT_EQ(run.Start(request), "");
  EXPECT_TRUE(run.Running());
  EXPECT_EQ(run.Start(request), kMsgAlreadyRunning);
  while (analysed == 0) std::this_thread::yield();
  run.RequestStop();
  release.set_value();
  run.Wait();
  EXPECT_FALSE(run.Running());
  int listed = static_cast<int>(list->Size());
  EXPECT_GE(listed, 1);
  EXPECT_LT(listed, 40);
  EXPECT_EQ(run.FinalMessage(), FinalScanMessage(listed, true, listed));
  EXPECT_EQ(analysed, listed) << "rows already listed are still rated";
  EXPECT_FALSE(run.Complete()) << "a stopped scan is incomplete";
}

TEST(ScanRun, CompletesSortedByLevelAndRefusesBadLocations) {
  Tree tree(5);
  auto list = std::make_shared<ResultList>();
  ScanRun run(list, std::make_shared<SourceRegistry>());
  ScanRequest request;
  request.location = tree.dir.path();
  request.analyzer = [](ScanEngine& engine, StreamSource&, const std::vector<RowId>& rows) {
    for (RowId row : rows) {
      bool odd = engine.list().Find(row)->size == 2;
      RowVerdict verdict;
      verdict.level = odd ? ThreatLevel::kDangerous : ThreatLevel::kNormal;
      engine.list().ApplyVerdict(row, verdict);
    }
  };
  ASSERT_EQ(run.Start(request), "");
  run.Wait();
  EXPECT_EQ(run.FinalMessage(), "Scanning is completed. Tessivar has discovered 5 hidden streams during the scan.");
  auto rows = list->Snapshot();
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::string> levels;
  for (const auto& row : rows) levels.push_back(CellText(row, kColThreatLevel));
  EXPECT_EQ(levels, (std::vector<std::string>{"A-Dangerous", "A-Dangerous", "Z-Normal", "Z-Normal", "Z-Normal"}));
  EXPECT_EQ(run.Counters().files, 5);
  EXPECT_TRUE(run.Complete());
  EXPECT_TRUE(run.Errors().empty());
  EXPECT_EQ(run.Status().now_scanning, "completed");

  request.location = "relative";
  EXPECT_EQ(run.Start(request), "Please specify valid drive or directory to scan.");
  EXPECT_FALSE(run.Running());
  EXPECT_EQ(list->Size(), 5u) << "a refused start leaves the last results alone";
}

// Opening evidence can take seconds (an E01 of hundreds of segments): Start leaves it to the scan
// thread, whose refusal of what can't be opened leaves the last results alone as Start's would.
TEST(ScanRun, EvidenceIsOpenedByTheScanThread) {
  Tree tree(3);
  auto list = std::make_shared<ResultList>();
  ScanRun run(list, std::make_shared<SourceRegistry>());
  ScanRequest request;
  request.location = tree.dir.path();
  ASSERT_EQ(run.Start(request), "");
  run.Wait();
  ASSERT_EQ(list->Size(), 3u);

  std::string garbage = tree.dir.path() + "/disk.img";
  WriteFile(garbage, std::string(1 << 20, 'Z'));
  ScanRequest image;
  image.image = garbage;
  EXPECT_EQ(run.Start(image), "") << "nothing is opened before the scan thread runs";
  run.Wait();
  EXPECT_NE(run.Refusal().find("holds neither"), std::string::npos) << run.Refusal();
  EXPECT_EQ(run.FinalMessage(), run.Refusal());
  EXPECT_FALSE(run.Complete());
  EXPECT_EQ(list->Size(), 3u) << "a refused image leaves the last results alone";

  // The next scan that opens starts with no refusal left over.
  ASSERT_EQ(run.Start(request), "");
  run.Wait();
  EXPECT_EQ(run.Refusal(), "");
  EXPECT_TRUE(run.Complete());
}

// A path that could not be read leaves the scan incomplete, and the final message and the status
// say so, as the command line's summary does: never a clean "completed".
TEST(ScanRun, UnreadablePathsAreSaidInTheFinalMessage) {
  Tree tree(3);
  ScanRun run(std::make_shared<ResultList>(), std::make_shared<SourceRegistry>());
  ScanRequest request;
  request.location = tree.dir.path();
  request.analyzer = [](ScanEngine& engine, StreamSource&, const std::vector<RowId>&) {
    engine.RecordError("/disk.E01 partition 2", "Can't open it as NTFS");
  };
  ASSERT_EQ(run.Start(request), "");
  run.Wait();
  EXPECT_FALSE(run.Complete());
  // Never "completed" over what was not read.
  EXPECT_EQ(run.FinalMessage(), "Tessivar has discovered 3 hidden streams during the scan. "
                                "The scan is incomplete: 1 path could not be read");
  EXPECT_EQ(run.Status().now_scanning, "incomplete");
  EXPECT_EQ(IncompleteWhy("", 0), "");
  EXPECT_EQ(IncompleteWhy("the volume could not be read whole", 2),
            "the volume could not be read whole; 2 paths could not be read");
}

// Memory that runs out mid-walk ends the scan cleanly: what was found stays, and it says why.
TEST(ScanRun, MemoryRunningOutEndsTheScanIncompleteKeepingWhatWasFound) {
  Tree tree(10);
  auto list = std::make_shared<ResultList>();
  ScanRun run(list, std::make_shared<SourceRegistry>());
  ScanRequest request;
  request.location = tree.dir.path();
  request.maximum_thread_count = 0;
  std::atomic<int> calls{0};
  request.analyzer = [&](ScanEngine&, StreamSource&, const std::vector<RowId>&) {
    if (++calls == 3) throw std::bad_alloc();
  };
  ASSERT_EQ(run.Start(request), "");
  run.Wait();
  EXPECT_FALSE(run.Complete());
  EXPECT_GE(list->Size(), 3u);
  auto errors = run.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].error, "Cannot allocate memory");
  EXPECT_NE(run.IncompleteReason().find("memory ran out"), std::string::npos) << run.IncompleteReason();
}

// A folder whose streams and listing both fail is one error, whichever way its path is written.
TEST(ScanEngineErrors, EachReasonOncePerPath) {
  auto engine = ScanEngine::Create(std::make_shared<ResultList>(), std::make_shared<SourceRegistry>());
  engine->RecordError("/mnt/x/d/", "Transport endpoint is not connected");
  engine->RecordError("/mnt/x/d", "Transport endpoint is not connected");
  engine->RecordError("/mnt/x/d", "Permission denied");
  engine->RecordError("/mnt/x/e", "Transport endpoint is not connected");
  EXPECT_EQ(engine->ErrorCount(), 3u);
  engine->DropErrorsAfter(1);
  engine->RecordError("/mnt/x/d", "Permission denied");
  engine->RecordError("/mnt/x/d", "Transport endpoint is not connected");
  EXPECT_EQ(engine->ErrorCount(), 2u);
}

}  // namespace
}  // namespace tessivar
