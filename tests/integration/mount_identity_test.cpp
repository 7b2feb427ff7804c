// A mount read through its device shows exactly that mount: a loop device's window of its file, the
// volume mounted now and not a file renamed over its image since, a bind mount's folder only, and
// none of the files other mounts cover. A driver that shows no named streams is read through its
// device, or the scan ends incomplete: never clean.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "image_helpers.h"
#include "scan/scan_run.h"

namespace tessivar::test {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// 302 bytes that start with the MZ mark of an executable, to give the analyzer content other than
// plain text.
const std::string kPe = std::string("MZ") + std::string(300, '\0');

// What one finished scan left behind, copied out so that it can be checked after the ScanRun is
// gone. rows is for comparing two scans; raw keeps the list's own order and each row's source,
// through which its stream can still be opened.
struct Outcome {
  std::string method;
  std::vector<std::string> notices;
  std::string incomplete;
  bool complete = false;
  std::string message;
  std::vector<std::vector<std::string>> rows;  // every cell; sorted
  std::set<std::string> kinds;
  std::vector<ResultRow> raw;
};

// Runs one scan to its end. The default argument is evaluated at each call, so a scan that is
// given no registry gets a new one and not one built before the mounts last changed.
Outcome Scan(const std::string& location, MountWay way,
             std::shared_ptr<SourceRegistry> sources = std::make_shared<SourceRegistry>()) {
  auto list = std::make_shared<ResultList>();
  ScanRun run(list, std::move(sources));
  ScanRequest request;
  request.location = location;
  request.mount_way = way;
  request.analyzer = PerformStreamAnalysis;
  // Start returns an empty text when it accepts the request, otherwise the reason for refusing it.
  EXPECT_EQ(run.Start(request), "");
  // The results below are read after this, since the run may still be adding rows until Wait
  // returns.
  run.Wait();
  Outcome out;
  out.method = run.Method();
  out.notices = run.DeviceNotices();
  out.incomplete = run.IncompleteReason();
  out.complete = run.Complete();
  out.message = run.FinalMessage();
  out.raw = list->Snapshot();
  for (const auto& row : out.raw) {
    auto cells = CellsOf(row);
    out.rows.emplace_back(cells.begin(), cells.end());
    out.kinds.insert(row.source ? SourceKindName(row.source->Kind()) : "none");
  }
  // The device and the walk may meet the files in different orders; sorting lets their rows be
  // compared as a whole, cell by cell.
  std::sort(out.rows.begin(), out.rows.end());
  return out;
}

// Sorts again because rows is ordered by all cells from the first on, which need not be the order
// of the paths.
std::vector<std::string> StreamPaths(const Outcome& o) {
  std::vector<std::string> paths;
  for (const auto& r : o.rows) paths.push_back(r[kColStreamPath]);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A mount made in a test, undone when it goes.
class ExtraMount {
 public:
  // Creates the mount point if needed, then runs the given command; any exit code but 0 leaves
  // mounted_ false, which the tests assert on before they go on.
  ExtraMount(std::vector<std::string> argv, std::string point) : point_(std::move(point)) {
    fs::create_directories(point_);
    mounted_ = RunCommand(argv) == 0;
  }
  ~ExtraMount() { Undo(); }
  // A umount can fail while something still has the mount open, so it is tried up to 50 times, 100
  // ms apart, about 5 seconds in all.
  void Undo() {
    for (int attempt = 0; mounted_ && attempt < 50; ++attempt) {
      if (RunCommand({"umount", point_}) == 0) break;
      usleep(100000);
    }
    // Cleared even when every attempt failed, so the destructor after an explicit Undo does not go
    // through the wait again.
    mounted_ = false;
  }
  bool mounted() const { return mounted_; }

 private:
  std::string point_;
  bool mounted_ = false;
};

// A fresh NTFS volume in its own folder, filled through a windows-interface mount and left unmounted.
std::unique_ptr<NtfsVolume> MakeVolume(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files) {
  fs::create_directories(folder);
  auto volume = std::make_unique<NtfsVolume>(folder, 16);
  // A null result tells the caller that the volume could not be made or mounted; the tests assert
  // on it before using the volume.
  if (!volume->created() || !volume->Mount(StreamInterface::kWindows)) return nullptr;
  for (const auto& [path, content] : files) {
    std::string full = volume->Path(path);
    // The search for the colon starts behind the mount point, so a colon in the folder's own path
    // does not count. "docs/a.txt:note" gives the file "docs/a.txt" below the mount point; without
    // a colon, find returns npos and substr keeps the whole path.
    std::string file = full.substr(0, full.find(':', volume->mount_point().size()));
    fs::create_directories(fs::path(file).parent_path());
    // A stream needs a file to hang on, so a missing one is created with "base". A file that
    // exists keeps its content, and a stream on the root, such as ":innerroot", finds the root
    // folder there already.
    if (full.find(':', volume->mount_point().size()) != std::string::npos && !fs::exists(file)) WriteFile(file, "base");
    WriteFile(full, content);
  }
  volume->Unmount();
  return volume;
}

// Options for running ntfs-3g directly. Its default stream interface is xattr, so that case needs
// nothing besides "ro".
std::vector<std::string> ReadOnlyWith(StreamInterface interface) {
  return {"-o", interface == StreamInterface::kWindows ? "ro,streams_interface=windows" : "ro"};
}

// Each test runs once per stream interface. The walk reads streams through that interface and the
// device way does not, yet both must give the same rows.
class MountIdentity : public ::testing::TestWithParam<StreamInterface> {
 protected:
  void SetUp() override { TESSIVAR_REQUIRE_NTFS(); }
  TempDir dir_;
};

TEST_P(MountIdentity, LoopDeviceWithAnOffsetShowsItsOwnWindow) {
  // A whole-disk image: a decoy volume at 0, the real one 16 MiB in.
  auto decoy = MakeVolume(dir_.path() + "/decoy", {{"readme.txt:note", "nothing here"}});
  auto real = MakeVolume(dir_.path() + "/real", {{"tool.txt:payload", kPe}});
  ASSERT_TRUE(decoy && real);
  const std::string disk = dir_.path() + "/disk.img";
  {
    std::ofstream out(disk, std::ios::binary);
    // Joins the two images end to end. The block closes the file afterwards, so all of it is
    // written before the loop device is set up on it.
    out << std::ifstream(decoy->image(), std::ios::binary).rdbuf() << std::ifstream(real->image(), std::ios::binary).rdbuf();
  }
  // The offset equals the 16 MiB of the decoy and the limit equals the size of the real volume.
  // The device is declared outside the block of the mount, so it is released after the unmount.
  LoopDevice part(disk, {"-r", "-o", "16M", "--sizelimit", "16M"});
  const std::string& loop = part.path();
  ASSERT_FALSE(loop.empty());
  const std::string point = dir_.path() + "/part";
  {
    std::vector<std::string> argv = {"ntfs-3g"};
    for (const auto& o : ReadOnlyWith(GetParam())) argv.push_back(o);
    argv.insert(argv.end(), {loop, point});
    ExtraMount mount(argv, point);
    ASSERT_TRUE(mount.mounted());
    Outcome device = Scan(point, MountWay::kAuto);
    // The walk goes through the mounted file system itself and so serves as the measure for what
    // the device way should find.
    Outcome walk = Scan(point, MountWay::kMount);
    EXPECT_EQ(device.method, "device");
    EXPECT_TRUE(device.complete) << device.incomplete;
    EXPECT_EQ(device.notices, std::vector<std::string>{});
    // The decoy's "readme.txt:note" would turn up here if the offset of the loop device were
    // ignored.
    EXPECT_EQ(StreamPaths(device), std::vector<std::string>{point + "/tool.txt:payload"});
    EXPECT_EQ(device.rows, walk.rows);
  }
}

TEST_P(MountIdentity, ImageReplacedAfterMountingIsNeverRead) {
  auto mounted = MakeVolume(dir_.path() + "/v", {{"tool.txt:payload", kPe}, {"docs/a.txt:note", "a note"}});
  auto decoy = MakeVolume(dir_.path() + "/decoy", {{"tool.txt", "same name, nothing hidden"}, {"docs/a.txt:note", "a note"}});
  ASSERT_TRUE(mounted && decoy);
  ASSERT_TRUE(mounted->Mount(GetParam(), true));
  // The ntfs-3g process keeps the old file open, so the mount still shows the first volume while
  // the image's name now leads to the decoy.
  ASSERT_EQ(std::rename(decoy->image().c_str(), mounted->image().c_str()), 0);
  const std::string point = mounted->mount_point();
  // Scanning a folder inside the mount must run the same check; the notice names the mount point
  // in both cases, not the folder.
  for (const std::string& location : {point, point + "/docs"}) {
    SCOPED_TRACE(location);
    Outcome auto_way = Scan(location, MountWay::kAuto);
    Outcome walk = Scan(location, MountWay::kMount);
    EXPECT_EQ(auto_way.method, "walk");
    ASSERT_EQ(auto_way.notices.size(), 1u);
    EXPECT_NE(auto_way.notices[0].find("walking " + point + ": " + mounted->image() + " does not hold the volume mounted at"),
              std::string::npos)
        << auto_way.notices[0];
    EXPECT_EQ(auto_way.rows, walk.rows);
    // Falling back to the walk costs nothing here: this mount shows its streams, so the scan still
    // counts as complete and just carries the notice.
    EXPECT_TRUE(auto_way.complete);
  }
  // The decoy has a "tool.txt" without the payload stream, so finding that stream proves the
  // mounted volume was read.
  EXPECT_EQ(StreamPaths(Scan(point, MountWay::kAuto)),
            (std::vector<std::string>{point + "/docs/a.txt:note", point + "/tool.txt:payload"}));
}

TEST_P(MountIdentity, ACopyRenamedOverTheImageIsToldFromIt) {
  // The copy differs from the mounted volume only in the stream added after it was taken: every
  // name, record number and size alike. Only the file the daemon holds tells them apart.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to look at the daemon's open files";
  auto volume = MakeVolume(dir_.path() + "/v", {{"tool.txt", "base"}, {"docs/a.txt:note", "a note"}});
  ASSERT_TRUE(volume);
  const std::string copy = dir_.path() + "/copy.img";
  // Copied while the volume is unmounted, so the copy is a whole and settled file system.
  fs::copy_file(volume->image(), copy);
  ASSERT_TRUE(volume->Mount(StreamInterface::kWindows));
  WriteFile(volume->Path("tool.txt:payload"), kPe);
  // Follows the first mount without an Unmount in between, so it relies on Mount to replace the
  // mount that is there. The stream written above has to be in the image before the copy takes its
  // name.
  ASSERT_TRUE(volume->Mount(GetParam(), true));
  ASSERT_EQ(std::rename(copy.c_str(), volume->image().c_str()), 0);
  const std::string point = volume->mount_point();
  Outcome o = Scan(point, MountWay::kAuto);
  EXPECT_EQ(o.method, "walk");
  EXPECT_EQ(o.notices, std::vector<std::string>{"walking " + point + ": " + volume->image() +
                                                " does not hold the volume mounted at " + point +
                                                " (another file has taken its name since it was mounted)"});
  EXPECT_EQ(StreamPaths(o), (std::vector<std::string>{point + "/docs/a.txt:note", point + "/tool.txt:payload"}));
}

TEST_P(MountIdentity, BindMountOfAFolderListsOnlyThatFolder) {
  // "a.txt" exists both at the root and in "pub". If paths below the bind mount were looked up
  // from the volume's root, the root file's payload would appear in place of the note.
  auto volume = MakeVolume(dir_.path() + "/v", {{"a.txt:payload", kPe}, {"pub/a.txt:note", "a plain note"},
                                                {"pub/deeper/b.txt:hidden", "text"}});
  ASSERT_TRUE(volume);
  ASSERT_TRUE(volume->Mount(GetParam(), true));
  const std::string bind = dir_.path() + "/bind";
  ExtraMount mount({"mount", "--bind", "-o", "ro", volume->Path("pub"), bind}, bind);
  ASSERT_TRUE(mount.mounted());
  // The ro option may not take effect in the step that makes the bind; this second call sets it on
  // the bind mount itself.
  ASSERT_EQ(RunCommand({"mount", "-o", "remount,bind,ro", bind}), 0);
  for (const std::string& location : {bind, bind + "/deeper"}) {
    SCOPED_TRACE(location);
    Outcome device = Scan(location, MountWay::kAuto);
    Outcome walk = Scan(location, MountWay::kMount);
    EXPECT_EQ(device.method, "device");
    EXPECT_EQ(device.notices, std::vector<std::string>{});
    // Two empty results would also be equal, so this keeps the comparison below from passing
    // without having found anything.
    EXPECT_FALSE(walk.rows.empty());
    EXPECT_EQ(device.rows, walk.rows);
  }
  EXPECT_EQ(StreamPaths(Scan(bind, MountWay::kAuto)),
            (std::vector<std::string>{bind + "/a.txt:note", bind + "/deeper/b.txt:hidden"}));  // never /a.txt:payload
  mount.Undo();
}

TEST_P(MountIdentity, MountsBelowTheLocationAreEachReadByTheirOwnWay) {
  // "sub/covered.txt" disappears under the inner mount, as "deeper/hidden.txt" does under the
  // deepest. They also create the folders used as mount points, which could not be added later
  // because the outer and inner volumes are mounted read-only.
  auto outer = MakeVolume(dir_.path() + "/outer", {{"top.txt:note", "outer note"}, {"sub/covered.txt:payload", kPe}});
  auto inner = MakeVolume(dir_.path() + "/inner", {{"x.txt:inner", kPe}, {":innerroot", "on the inner root"},
                                                   {"deeper/hidden.txt:covered", kPe}});
  auto deepest = MakeVolume(dir_.path() + "/deepest", {{"d.txt:deep", kPe}});
  ASSERT_TRUE(outer && inner && deepest);
  ASSERT_TRUE(outer->Mount(GetParam(), true));
  const std::string sub = outer->Path("sub");
  std::vector<std::string> argv = {"ntfs-3g"};
  for (const auto& o : ReadOnlyWith(GetParam())) argv.push_back(o);
  // The lambda works on a copy of argv and adds the image and the mount point behind the options.
  // The mounts are undone in reverse order of declaration, deepest first, as a mount can't be
  // released while another sits below it.
  ExtraMount inner_mount([&] { auto a = argv; a.insert(a.end(), {inner->image(), sub}); return a; }(), sub);
  ASSERT_TRUE(inner_mount.mounted());
  // The deepest one is read-write: walked, while the others are read through their devices.
  ExtraMount deepest_mount({"ntfs-3g", "-o", "streams_interface=windows", deepest->image(), sub + "/deeper"}, sub + "/deeper");
  ASSERT_TRUE(deepest_mount.mounted());

  const std::string point = outer->mount_point();
  Outcome device = Scan(point, MountWay::kAuto);
  Outcome walk = Scan(point, MountWay::kMount);
  // The method is still "device", although the deepest mount below the location is walked.
  EXPECT_EQ(device.method, "device");
  EXPECT_TRUE(device.complete) << device.incomplete;
  EXPECT_EQ(device.notices, std::vector<std::string>{});
  // Neither covered stream may be in this list. A stream on the inner root keeps the slash before
  // its colon, and since ':' sorts before letters it comes first.
  EXPECT_EQ(StreamPaths(device), (std::vector<std::string>{point + "/sub/:innerroot",
                                                           point + "/sub/deeper/d.txt:deep",
                                                           point + "/sub/x.txt:inner",
                                                           point + "/top.txt:note"}));
  EXPECT_EQ(device.rows, walk.rows);
  // Each row acts on the file it was read from.
  for (const auto& row : device.raw) {
    OpError error;
    // The rows come from three volumes. Asking each row's own source for the size fails if a row
    // was given the source of another mount or a path that source can't resolve.
    auto size = row.source->StreamSize(row.BasePath(), row.name, &error);
    EXPECT_TRUE(size.has_value()) << row.StreamPath() << ": " << error.message;
  }
}

// What sysfs says of a loop device: the window it shows, and no name for a file removed since
// (the kernel then adds " (deleted)", and the old name may have been given to another file).
TEST(LoopFacts, TellTheWindowAndForgetARemovedFile) {
  TESSIVAR_REQUIRE_NTFS();
  TempDir dir;
  const std::string file = dir.path() + "/disk.img";
  WriteFile(file, std::string(1 << 20, '\0'));
  // Shows 64 KiB of the 1 MiB file, starting 4096 bytes in; offset and limit differ, so swapping
  // the two would be noticed.
  LoopDevice loop(file, {"-r", "-o", "4096", "--sizelimit", "65536"});
  ASSERT_FALSE(loop.path().empty());
  auto facts = ReadLoopFacts(loop.path());
  ASSERT_TRUE(facts);
  // The path is compared in canonical form, because the temporary folder may itself be reached
  // through a symbolic link.
  EXPECT_EQ(facts->backing_file, fs::canonical(file).string());
  EXPECT_TRUE(facts->window_known);
  EXPECT_EQ(facts->offset, 4096u);
  EXPECT_EQ(facts->size_limit, 65536u);
  fs::remove(file);
  // The new file bears exactly the text the kernel now reports, so a mere check that this path
  // exists would accept the wrong file.
  WriteFile(file + " (deleted)", "a file that only carries the name");
  // The loop device keeps the removed file open, so its facts can still be read; just the name is
  // lost.
  facts = ReadLoopFacts(loop.path());
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->backing_file, "");
}

INSTANTIATE_TEST_SUITE_P(Interfaces, MountIdentity, ::testing::Values(StreamInterface::kWindows, StreamInterface::kXattr),
                         [](const auto& info) { return info.param == StreamInterface::kWindows ? "windows" : "xattr"; });

// ntfs-3g without a stream interface, and the same mount presented to the scan as the kernel's ntfs3.
class HiddenStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSIVAR_REQUIRE_NTFS();
    volume_ = MakeVolume(dir_.path() + "/v", {{"tool.txt:payload", kPe}, {"docs/a.txt:note", "a plain note"}});
    ASSERT_TRUE(volume_);
    ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows, true));
    // The expected paths come from walking the same volume while its streams are visible. The size
    // check guards the tests that compare against this list from comparing with nothing.
    expected_ = StreamPaths(Scan(volume_->mount_point(), MountWay::kMount));
    ASSERT_EQ(expected_.size(), 2u);
  }
  // The mount table with this volume's line as the kernel's ntfs3 driver would give it.
  std::shared_ptr<SourceRegistry> AsNtfs3() {
    // Changes just the table handed to the registry. The volume stays mounted by ntfs-3g, so this
    // tests how the scan decides and not the ntfs3 driver itself.
    std::vector<MountEntry> mounts = ReadMountTable();
    for (auto& m : mounts)
      if (m.mount_point == volume_->mount_point()) m.fs_type = "ntfs3";
    return std::make_shared<SourceRegistry>(mounts);
  }
  TempDir dir_;
  std::unique_ptr<NtfsVolume> volume_;
  std::vector<std::string> expected_;
};

TEST_F(HiddenStreams, ReadThroughTheDeviceWhateverTheMountsState) {
  const std::string point = volume_->mount_point();
  for (bool read_only : {true, false}) {
    ASSERT_TRUE(volume_->Mount(StreamInterface::kNone, read_only));
    // Both temporary registries live until the end of the full expression, so the mount returned
    // by the second is still there while the first looks at it.
    EXPECT_EQ(SourceRegistry().KindOf(*SourceRegistry().MountOf(point)), SourceKind::kNtfsNoStreams);
    for (bool as_ntfs3 : {false, true}) {
      SCOPED_TRACE(std::string(read_only ? "read-only" : "read-write") + (as_ntfs3 ? ", as ntfs3" : ""));
      const std::string driver = as_ntfs3 ? "ntfs3" : "ntfs-3g (streams_interface=none)";
      // Asking for the mount way makes no difference here: a walk would see no streams, so the
      // device is expected for both.
      for (MountWay way : {MountWay::kAuto, MountWay::kMount}) {
        Outcome o = Scan(point, way, as_ntfs3 ? AsNtfs3() : std::make_shared<SourceRegistry>());
        EXPECT_EQ(o.method, "device");
        EXPECT_TRUE(o.complete) << o.incomplete;
        EXPECT_EQ(StreamPaths(o), expected_);
        EXPECT_EQ(o.kinds, std::set<std::string>{"NTFS image"});
        // A read-write mount may hold changes that have not reached the device, hence one notice
        // there and none when it is read-only.
        if (read_only) {
          EXPECT_EQ(o.notices, std::vector<std::string>{});
        } else {
          ASSERT_EQ(o.notices.size(), 1u);
          EXPECT_EQ(o.notices[0], "read the device " + volume_->image() + " of the read-write mount " + point + " (" +
                                      driver + " shows no named streams); changes not yet written may be missing");
        }
      }
      // Viewed through the device; deleting is refused with the way to do it.
      Outcome o = Scan(point, MountWay::kAuto, as_ntfs3 ? AsNtfs3() : std::make_shared<SourceRegistry>());
      // Searches raw and not rows, because the checks below need the row's source as well as its
      // text.
      auto note = std::find_if(o.raw.begin(), o.raw.end(), [](const ResultRow& r) { return r.name == "note"; });
      ASSERT_NE(note, o.raw.end());
      EXPECT_EQ(note->BasePath(), point + "/docs/a.txt");
      OpError error;
      auto reader = note->source->OpenStream(note->BasePath(), note->name, &error);
      ASSERT_TRUE(reader) << error.message;
      char text[64] = {};
      ssize_t got = reader->Read(text, sizeof text);
      // The clamp matters when Read fails: a negative count cast to size_t would become a huge
      // length.
      EXPECT_EQ(std::string(text, static_cast<size_t>(std::max<ssize_t>(got, 0))), "a plain note");
      // The source that served the read above must refuse the delete, and its message has to name
      // both the mount and the image so that the user can act on it.
      EXPECT_FALSE(note->source->DeleteStream(note->BasePath(), note->name, &error));
      EXPECT_NE(error.message.find(point + " is mounted with " + driver + ", which shows no named streams"),
                std::string::npos)
          << error.message;
      EXPECT_NE(error.message.find("unmount it and use `tessivar-cli delete --image " + volume_->image()),
                std::string::npos)
          << error.message;
    }
  }
  volume_->Unmount();
  // Mounted with visible streams again, to look past the refusal: four delete attempts later the
  // stream must still have its content.
  ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows, true));
  EXPECT_EQ(ReadFile(volume_->Path("docs/a.txt:note")), "a plain note");  // still there
}

TEST_F(HiddenStreams, ADeviceThatCantBeShownMakesTheScanIncomplete) {
  const std::string point = volume_->mount_point();
  ASSERT_TRUE(volume_->Mount(StreamInterface::kNone, true));
  // Another volume renamed over the image: nothing may be read, and no walk can see the streams.
  auto decoy = MakeVolume(dir_.path() + "/decoy", {{"other.txt", "x"}});
  ASSERT_TRUE(decoy);
  ASSERT_EQ(std::rename(decoy->image().c_str(), volume_->image().c_str()), 0);
  Outcome o = Scan(point, MountWay::kAuto, AsNtfs3());
  // Neither way is left: the device holds another volume and the mount shows no streams. An empty
  // but complete result would look as if there were no streams at all.
  EXPECT_EQ(o.method, "none");
  EXPECT_FALSE(o.complete);
  EXPECT_TRUE(o.rows.empty());
  // The reason is built in layers: the driver that hides the streams, the device that can't stand
  // in for it, then why that device was rejected.
  EXPECT_NE(o.incomplete.find(point + " is mounted with ntfs3, which shows no named streams, and its device " +
                              volume_->image() + " can't be read for them: " + volume_->image() +
                              " does not hold the volume mounted at " + point),
            std::string::npos)
      << o.incomplete;
  EXPECT_NE(o.message.find("The scan is incomplete: "), std::string::npos) << o.message;
}

TEST_F(HiddenStreams, AUserWhoCantReadTheDeviceGetsAnIncompleteScan) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the scan as nobody";
  const std::string point = volume_->mount_point();
  ASSERT_TRUE(volume_->Mount(StreamInterface::kNone, false));
  // With mode 0600 the image can be opened by its owner, which is root here, but not by the user
  // the scan runs as.
  ASSERT_EQ(chmod(volume_->image().c_str(), 0600), 0);
  std::string out, err;
  // An incomplete scan exits with 3 and still writes a whole JSON document to standard output,
  // which is parsed next.
  EXPECT_EQ(RunCommand({"runuser", "-u", "nobody", "--", TESSIVAR_CLI, "scan", "--json", point}, &out, &err), 3) << err;
  json doc = json::parse(out);
  EXPECT_EQ(doc["complete"], false);
  EXPECT_TRUE(doc["rows"].empty());
  // The default keeps a missing "error" key from throwing; the search below then fails and prints
  // the output.
  std::string error = doc.value("error", "");
  EXPECT_NE(error.find(point + " is mounted with ntfs-3g (streams_interface=none), which shows no named streams, and "
                               "its device " + volume_->image() + " can't be read for them: " + volume_->image() +
                       " can't be read by this user"),
            std::string::npos)
      << out;
  // The reason goes to standard error as well, for whoever does not read the JSON.
  EXPECT_NE(err.find("incomplete: " + point + " is mounted with"), std::string::npos) << err;
}

TEST_F(HiddenStreams, StreamCommandsReadThroughTheDeviceAndRefuseToDelete) {
  const std::string point = volume_->mount_point();
  ASSERT_TRUE(volume_->Mount(StreamInterface::kNone, false));
  std::string out, err;
  // cat succeeds on the very path that delete refuses below with exit code 1, although the mount
  // itself shows no streams.
  EXPECT_EQ(RunCommand({TESSIVAR_CLI, "cat", point + "/docs/a.txt:note"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "a plain note");
  EXPECT_EQ(RunCommand({TESSIVAR_CLI, "delete", "--yes", point + "/docs/a.txt:note"}, &out, &err), 1) << err;
  EXPECT_NE(err.find("unmount it and use `tessivar-cli delete --image " + volume_->image() + " /inner/path:name`"),
            std::string::npos)
      << err;
  volume_->Unmount();
  ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows, true));
  // Checked through a fresh mount with visible streams, so the refusal is judged by the volume's
  // content and not just by the message.
  EXPECT_EQ(ReadFile(volume_->Path("docs/a.txt:note")), "a plain note");
}

}  // namespace
}  // namespace tessivar::test
