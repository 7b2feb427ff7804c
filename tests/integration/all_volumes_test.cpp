// A whole-computer scan finds an NTFS volume on a loop device through libblkid: read from the
// device while it isn't mounted, through its mount once it is, and listed once either way.

#include <gtest/gtest.h>

#include <filesystem>

#include "analysis/threat_rating.h"
#include "image_helpers.h"
#include "scan/scan_run.h"

namespace tessivar::test {
namespace {

struct Found {
  std::vector<std::vector<std::string>> rows;  // every cell, the stream path below the prefix; sorted
  std::set<std::string> kinds;                 // of the rows' sources
  std::vector<ResultRow> raw;
};

// The rows of a scan whose stream paths lie under `prefix`. Other disks of the machine may add rows
// of their own: only this volume's are looked at.
Found RowsUnder(const std::vector<ResultRow>& rows, const std::string& prefix) {
  Found found;
  for (const auto& row : rows) {
    auto cells = CellsOf(row);
    std::string& path = cells[kColStreamPath];
    if (!prefix.empty() && path.rfind(prefix + "/", 0) != 0) continue;
    path = path.substr(prefix.size());
    found.rows.emplace_back(cells.begin(), cells.end());
    found.kinds.insert(row.source ? SourceKindName(row.source->Kind()) : "none");
    found.raw.push_back(row);
  }
  std::sort(found.rows.begin(), found.rows.end());
  return found;
}

std::vector<ResultRow> Scan(ScanRequest request, std::shared_ptr<SourceRegistry> sources) {
  auto list = std::make_shared<ResultList>();
  ScanRun run(list, std::move(sources));
  request.analyzer = PerformStreamAnalysis;
  EXPECT_EQ(run.Start(request), "");
  run.Wait();
  EXPECT_EQ(run.DeviceNotices(), std::vector<std::string>{});
  return list->Snapshot();
}

class AllVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSIVAR_REQUIRE_NTFS();
    volume_ = std::make_unique<NtfsVolume>(dir_.path(), 16);
    ASSERT_TRUE(volume_->created());
    ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
    std::filesystem::create_directories(volume_->Path("sub"));
    WriteFile(volume_->Path("top.txt"), "top");
    WriteFile(volume_->Path("top.txt:note"), "a plain note");
    WriteFile(volume_->Path(":rootstream"), "on the root");
    WriteFile(volume_->Path("sub/tool.exe"), "tool");
    WriteFile(volume_->Path("sub/tool.exe:payload"), std::string("MZ") + std::string(300, '\0'));
    volume_->Unmount();
    loop_ = std::make_unique<LoopDevice>(volume_->image());
    ASSERT_FALSE(loop_->path().empty());
    ScanRequest image;
    image.image = volume_->image();
    expected_ = RowsUnder(Scan(image, std::make_shared<SourceRegistry>()), "").rows;
    ASSERT_EQ(expected_.size(), 3u);
  }
  void TearDown() override {
    if (!bind_.empty()) RunCommand({"umount", bind_});
    if (volume_) volume_->Unmount();
    loop_.reset();  // only once nothing is mounted from it
  }
  // The scan is given only this volume's lines of the mount table, so it walks none of the
  // machine's own file systems; libblkid still looks at every block device.
  std::shared_ptr<SourceRegistry> OnlyThisVolumesMounts() {
    std::vector<MountEntry> mounts;
    for (const auto& m : ReadMountTable()) {
      if (m.source == loop_->path()) mounts.push_back(m);
    }
    return std::make_shared<SourceRegistry>(mounts);
  }

  TempDir dir_;
  std::unique_ptr<NtfsVolume> volume_;
  std::unique_ptr<LoopDevice> loop_;
  std::string bind_;
  std::vector<std::vector<std::string>> expected_;  // the image's own rows
};

TEST_F(AllVolumes, UnmountedVolumeIsReadFromItsDevice) {
  ScanRequest all;
  all.whole_computer = true;
  Found found = RowsUnder(Scan(all, OnlyThisVolumesMounts()), loop_->path());
  EXPECT_EQ(found.rows, expected_);
  EXPECT_EQ(found.kinds, std::set<std::string>{"NTFS image"});
  // A row acts on the volume as `--image DEVICE` does.
  auto note = std::find_if(found.raw.begin(), found.raw.end(), [](const ResultRow& r) { return r.name == "note"; });
  ASSERT_NE(note, found.raw.end());
  EXPECT_EQ(note->BasePath(), loop_->path() + "/top.txt");
  OpError error;
  auto reader = note->source->OpenStream(note->BasePath(), note->name, &error);
  ASSERT_TRUE(reader) << error.message;
  char text[64] = {};
  ssize_t got = reader->Read(text, sizeof text);
  ASSERT_GT(got, 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(got)), "a plain note");
}

TEST_F(AllVolumes, MountedVolumeIsListedOnceUnderItsFirstMount) {
  ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows, true, loop_->path()));
  bind_ = dir_.path() + "/again";
  std::filesystem::create_directories(bind_);
  ASSERT_EQ(RunCommand({"mount", "--bind", volume_->mount_point(), bind_}), 0);

  ScanRequest all;
  all.whole_computer = true;
  std::vector<ResultRow> rows = Scan(all, OnlyThisVolumesMounts());
  Found found = RowsUnder(rows, volume_->mount_point());
  EXPECT_EQ(found.rows, expected_);
  EXPECT_EQ(found.kinds, std::set<std::string>{SourceKindName(SourceKind::kNtfs3gWindows)});
  EXPECT_TRUE(RowsUnder(rows, bind_).rows.empty());
  EXPECT_TRUE(RowsUnder(rows, loop_->path()).rows.empty());
}

TEST_F(AllVolumes, VolumeWhoseDriverShowsNoStreamsIsReadThroughItsDevice) {
  // ntfs-3g without a stream interface, presented as the kernel's ntfs3 would be: a walk sees nothing.
  ASSERT_TRUE(volume_->Mount(StreamInterface::kNone, true, loop_->path()));
  auto sources = OnlyThisVolumesMounts();
  std::vector<MountEntry> mounts = sources->mounts();
  ASSERT_EQ(mounts.size(), 1u);
  mounts[0].fs_type = "ntfs3";

  ScanRequest all;
  all.whole_computer = true;
  Found found = RowsUnder(Scan(all, std::make_shared<SourceRegistry>(mounts)), volume_->mount_point());
  EXPECT_EQ(found.rows, expected_);
  EXPECT_EQ(found.kinds, std::set<std::string>{"NTFS image"});
}


// A device that fails midway during `--all` is dropped for a walk of its mount: only its own rows
// go, wherever a sort has moved them, and the volume read before it keeps every row.
TEST_F(AllVolumes, DeviceFailingMidwayIsWalkedAndOnlyItsOwnRowsAreDropped) {
  std::string second_dir = dir_.path() + "/second";
  std::filesystem::create_directories(second_dir);
  NtfsVolume second(second_dir, 16);
  ASSERT_TRUE(second.created());
  ASSERT_TRUE(second.Mount(StreamInterface::kWindows));
  std::filesystem::create_directories(second.Path("deep"));
  WriteFile(second.Path("a.txt"), "a");
  WriteFile(second.Path("a.txt:note"), "on the second volume");
  for (const char* name : {"deep/b.exe", "deep/broken"}) {
    WriteFile(second.Path(name), "x");
    WriteFile(second.Path(name) + ":payload", std::string("MZ") + std::string(300, '\0'));
  }
  second.Unmount();
  ScanRequest image;
  image.image = second.image();
  auto walkable = RowsUnder(Scan(image, std::make_shared<SourceRegistry>()), "").rows;
  std::erase_if(walkable, [](const auto& cells) { return cells[kColStreamPath] == "/deep/broken:payload"; });
  ASSERT_EQ(walkable.size(), 2u);

  // A record in use that no longer reads: the device can't give the volume whole, the walk still
  // lists the rest.
  uint64_t broken = 0;
  {
    auto source = OpenImage(second.image());
    ASSERT_TRUE(source);
    broken = RecordOf(*source, "/deep/broken");
  }
  ASSERT_GE(broken, kMftFirstOrdinaryRecord);
  WriteBytes(second.image(), MftOffset(second.image()) + broken * 1024, std::string(1024, '\0'));
  LoopDevice second_loop(second.image());
  ASSERT_FALSE(second_loop.path().empty());
  ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows, true, loop_->path()));
  ASSERT_TRUE(second.Mount(StreamInterface::kWindows, true, second_loop.path()));
  std::vector<MountEntry> mounts = OnlyThisVolumesMounts()->mounts();
  for (const auto& m : ReadMountTable())
    if (m.source == second_loop.path()) mounts.push_back(m);  // read after the first volume
  ASSERT_EQ(mounts.size(), 2u);

  auto list = std::make_shared<ResultList>();
  ScanRun run(list, std::make_shared<SourceRegistry>(mounts));
  ScanRequest all;
  all.whole_computer = true;
  // Each batch analysed turns the list around, as a click on a column header would mid-scan: the
  // second volume's rows come before the first's.
  all.analyzer = [list](ScanEngine& engine, StreamSource& source, const std::vector<RowId>& rows) {
    PerformStreamAnalysis(engine, source, rows);
    list->Sort([](const ResultRow& a, const ResultRow& b) { return a.StreamPath() > b.StreamPath(); });
  };
  ASSERT_EQ(run.Start(all), "");
  run.Wait();
  std::vector<ResultRow> rows = list->Snapshot();

  Found first = RowsUnder(rows, volume_->mount_point());
  EXPECT_EQ(first.rows, expected_);
  EXPECT_EQ(first.kinds, std::set<std::string>{SourceKindName(SourceKind::kNtfs3gWindows)});
  Found walked = RowsUnder(rows, second.mount_point());
  EXPECT_EQ(walked.rows, walkable);
  EXPECT_EQ(walked.kinds, std::set<std::string>{SourceKindName(SourceKind::kNtfs3gWindows)});
  auto notices = run.DeviceNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("walking " + second.mount_point() + ": ", 0), 0u) << notices[0];
  // The broken file can't be read through the mount either: the scan says so.
  EXPECT_FALSE(run.Complete());
  auto errors = run.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].path, second.Path("deep/broken"));
  second.Unmount();
}

}  // namespace
}  // namespace tessivar::test
