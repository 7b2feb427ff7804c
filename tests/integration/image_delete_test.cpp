// Deleting a stream from an image removes that stream and leaves every other byte of the volume's
// files and streams as it was; a refused delete leaves the image file untouched.

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>
#include <functional>

#include "image_helpers.h"

namespace tessivar::test {
namespace {

namespace fs = std::filesystem;

// Every file's content and every stream's content on a windows-interface mount, by path below it.
std::map<std::string, size_t> HashEverything(const std::string& mount_point) {
  std::map<std::string, size_t> hashes;
  auto take = [&](const fs::path& path, bool folder) {
    std::string below = BelowMount(path.string(), mount_point);
    if (!folder) hashes[below] = std::hash<std::string>{}(ReadFile(path.string()));
    char list[65536];
    ssize_t n = getxattr(path.c_str(), "ntfs.streams.list", list, sizeof list);
    if (n < 0) return;
    for (ssize_t at = 0; at < n;) {
      std::string name(list + at, strnlen(list + at, size_t(n - at)));  // the last one may lack its NUL
      at += ssize_t(name.size()) + 1;
      if (name.empty()) continue;
      hashes[below + ":" + name] = std::hash<std::string>{}(ReadFile(path.string() + ":" + name));
    }
  };
  take(mount_point + "/", true);
  for (const auto& entry : fs::recursive_directory_iterator(mount_point)) take(entry.path(), entry.is_directory());
  return hashes;
}

struct ReadOnlyMount {
  ReadOnlyMount(const std::string& image, const std::string& at) : mount_point(at) {
    ok = RunCommand({"ntfs-3g", "-o", "ro,streams_interface=windows", image, at}) == 0;
  }
  ~ReadOnlyMount() {
    if (ok) RunCommand({"umount", mount_point});
  }
  std::string mount_point;
  bool ok = false;
};

class ImageDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSIVAR_REQUIRE_NTFS();
    volume_ = std::make_unique<NtfsVolume>(dir_.path(), 16);
    ASSERT_TRUE(volume_->created());
    ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
    auto& v = *volume_;
    fs::create_directories(v.Path("docs/inner"));
    WriteFile(v.Path(":root stream"), "root");
    WriteFile(v.Path("docs:folder stream"), "folder");
    WriteFile(v.Path("docs/a.txt"), std::string(3000, 'a'));
    WriteFile(v.Path("docs/a.txt:small"), "resident");
    WriteFile(v.Path("docs/a.txt:large"), std::string(200000, 'L'));
    WriteFile(v.Path("docs/a.txt:keep"), "keep me");
    WriteFile(v.Path("docs/inner/b.bin"), std::string(100000, 'b'));
    WriteFile(v.Path("docs/inner/b.bin:x"), "x");
    WriteFile(v.Path("many"), "many");
    for (int i = 0; i < 120; ++i) WriteFile(v.Path("many:spread-over-an-attribute-list-" + std::to_string(i)), std::to_string(i));
    before_ = HashEverything(v.mount_point());
    v.Unmount();
  }
  void TearDown() override {
    if (volume_) volume_->Unmount();
  }
  std::string ImageHash() const { return std::to_string(std::hash<std::string>{}(ReadFile(volume_->image()))); }

  TempDir dir_;
  std::unique_ptr<NtfsVolume> volume_;
  std::map<std::string, size_t> before_;
};

TEST_F(ImageDelete, RemovesOnlyTheNamedStreams) {
  struct Target {
    std::string base, name;
  } targets[] = {
      {"/docs/a.txt", "small"},
      {"/docs/a.txt", "large"},
      {"/", "root stream"},
      {"/docs", "folder stream"},
      {"/many", "spread-over-an-attribute-list-77"},
  };
  auto source = OpenImage(volume_->image());
  ASSERT_TRUE(source);
  auto open_before = source->OpenStream("/docs/a.txt", "keep");  // a reader of the read-only view
  ASSERT_TRUE(open_before);
  ASSERT_EQ(before_.count("/docs/a.txt:large"), 1u);
  std::map<std::string, size_t> expected = before_;
  for (const auto& t : targets) {
    OpError error;
    EXPECT_TRUE(source->DeleteStream(t.base, t.name, &error)) << t.base << ":" << t.name << " " << error.message;
    expected.erase((t.base == "/" ? "/" : t.base) + ":" + t.name);
  }
  char text[16] = {};
  EXPECT_EQ(open_before->Read(text, sizeof text), 7) << "a reader opened before still reads";
  open_before.reset();

  // The same source sees the volume as it is now.
  ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
  EXPECT_TRUE(scan.image.complete) << scan.image.Error();
  for (const auto& row : scan.rows) EXPECT_EQ(expected.count(row.cells[kColStreamPath]), 1u) << row.cells[kColStreamPath];
  EXPECT_EQ(scan.rows.size(), 1u + 1 + 120 - 1) << "keep, x and the many streams that remain";

  source.reset();  // it holds the image's lock, which a read-write mount needs
  ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
  EXPECT_EQ(HashEverything(volume_->mount_point()), expected);
  volume_->Unmount();
  EXPECT_EQ(RunCommand({"ntfsfix", "-n", volume_->image()}), 0) << "the volume is consistent";
}

TEST_F(ImageDelete, RefusedDeletesLeaveTheImageUntouched) {
  {
    // A read-only mount lets us read, never write.
    ReadOnlyMount mounted(volume_->image(), volume_->mount_point());
    ASSERT_TRUE(mounted.ok);
    auto source = OpenImage(volume_->image());
    ASSERT_TRUE(source);
    OpError busy;
    EXPECT_FALSE(source->DeleteStream("/docs/a.txt", "small", &busy)) << "the image is mounted";
    EXPECT_EQ(busy.code, EBUSY) << busy.message;
    EXPECT_EQ(source->StreamSize("/docs/a.txt", "small"), 8);
  }

  auto source = OpenImage(volume_->image());
  ASSERT_TRUE(source);

  std::string untouched = ImageHash();
  struct Case {
    std::string base, name;
  } cases[] = {
      {"/docs/a.txt", ""},  // the main content is not a named stream
      {"/docs/a.txt", "no such stream"},
      {"/docs/a.txt", "sm/all"},
      {"/no/such/file", "small"},
      {"relative", "small"},
  };
  for (const auto& c : cases) {
    OpError error;
    EXPECT_FALSE(source->DeleteStream(c.base, c.name, &error)) << c.base << ":" << c.name;
    EXPECT_NE(error.code, 0) << c.base << ":" << c.name;
    EXPECT_FALSE(error.message.empty()) << c.base << ":" << c.name;
  }
  EXPECT_EQ(ImageHash(), untouched);
}

}  // namespace
}  // namespace tessivar::test
