// A row of an image scan is acted on through the store: viewed, hashed and deleted through the
// image source that listed it, after the scan that opened the image has ended.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "actions/delete_stream.h"
#include "actions/stream_hash.h"
#include "actions/viewer.h"
#include "image_helpers.h"
#include "platform/digest.h"
#include "scan/scan_run.h"

namespace tessivar::test {
namespace {

// Called from the viewer's own thread, which nobody joins: the lock orders its write before the
// destructor's read at exit.
class RecordingLauncher : public Launcher {
 public:
  ~RecordingLauncher() override {
    std::lock_guard<std::mutex> lock(mutex_);
    spawned_.clear();
  }
  bool Spawn(const std::vector<std::string>& argv, std::string* = nullptr) override {
    std::lock_guard<std::mutex> lock(mutex_);
    spawned_.push_back(argv);
    return true;
  }
  bool OpenWithDesktop(const std::string&, std::string* = nullptr) override { return true; }

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::string>> spawned_;
};

TEST(ImageRowActions, ViewHashAndDeleteThroughTheStore) {
  TESSIVAR_REQUIRE_NTFS();
  TempDir dir;
  NtfsVolume volume(dir.path(), 16);
  ASSERT_TRUE(volume.created());
  ASSERT_TRUE(volume.Mount(StreamInterface::kWindows));
  const std::string kPayload = "what the stream holds";
  WriteFile(volume.Path("a.txt"), "base");
  WriteFile(volume.Path("a.txt:payload"), kPayload);
  WriteFile(volume.Path("a.txt:other"), "stays");
  volume.Unmount();

  auto list = std::make_shared<ResultList>();
  std::optional<ResultRow> row;
  {
    ScanRun run(list, std::make_shared<SourceRegistry>(std::vector<MountEntry>{}));
    ScanRequest request;
    request.image = volume.image();
    ASSERT_EQ(run.Start(request), "");
    run.Wait();
    EXPECT_TRUE(run.Complete());
  }  // the run is gone; the rows keep the image open
  for (const ResultRow& r : list->Snapshot())
    if (r.name == "payload") row = list->Find(r.id);
  ASSERT_TRUE(row);
  std::string error;
  auto address = AddressOfRow(*row, &error);
  ASSERT_TRUE(address) << error;
  EXPECT_EQ(address->source->Kind(), SourceKind::kNtfsImage);
  EXPECT_EQ(address->StreamPath(), "/a.txt:payload");

  std::string md5;
  ASSERT_TRUE(GetMD5ChecksumOfFile(*address, md5));
  Digest expected(DigestAlgorithm::kMd5);
  expected.Update(kPayload.data(), kPayload.size());
  EXPECT_EQ(md5, expected.FinishHex());

  GeneralOptions options = DefaultGeneralOptions();
  options.UseDefaultApp = true;
  options.NonExecutableStream_AppPath = "/usr/bin/true";
  static RecordingLauncher launcher;  // the viewer starts on a thread of its own that may outlive the test
  ActionResult viewed = ViewStream(ViewRequestOf(*row, *address), options, launcher);
  ASSERT_TRUE(viewed.done()) << viewed.message << " " << viewed.detail;
  EXPECT_EQ(ReadFile(viewed.path), kPayload);
  std::filesystem::remove(viewed.path);

  ASSERT_TRUE(DeleteListedStream(*address).done());
  EXPECT_FALSE(address->source->OpenStream("/a.txt", "payload"));
  EXPECT_TRUE(address->source->OpenStream("/a.txt", "other")) << "only that stream is gone";
}

}  // namespace
}  // namespace tessivar::test
