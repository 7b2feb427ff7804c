// The base file's own content through the mounted sources (stream name ""), as the rating reads
// it: regular files only, links not followed, pipes never waited on, access times left alone.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "analysis/content_type.h"
#include "platform/mounts.h"
#include "support/test_support.h"
#include "tests/unit/analysis_fake_source.h"

namespace tessivar {
namespace {

class BaseContent : public ::testing::TestWithParam<SourceKind> {
 protected:
  void SetUp() override {
    source_ = MakeStreamSource(GetParam());
    ASSERT_NE(source_, nullptr);
    test::WriteFile(Path("program"), test::PeImage(4096));
    test::WriteFile(Path("small"), test::PeImage(500));
    test::WriteFile(Path("text"), "just text");
    ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink(Path("program").c_str(), Path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
  }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  test::TempDir dir_;
  std::unique_ptr<StreamSource> source_;
};

TEST_P(BaseContent, OnlyRegularFilesAreRead) {
  EXPECT_TRUE(IsBinaryFile(*source_, Path("program")));
  EXPECT_FALSE(IsBinaryFile(*source_, Path("small")));
  EXPECT_FALSE(IsBinaryFile(*source_, Path("text")));
  EXPECT_FALSE(IsBinaryFile(*source_, Path("folder")));
  EXPECT_FALSE(IsBinaryFile(*source_, Path("link")));  // even though it points at an executable
  EXPECT_FALSE(IsBinaryFile(*source_, Path("pipe")));  // and returns at once, with no writer
  EXPECT_FALSE(IsBinaryFile(*source_, Path("missing")));

  OpError error;
  EXPECT_EQ(source_->OpenStream(Path("folder"), "", &error), nullptr);
  EXPECT_EQ(error.code, EISDIR);
  EXPECT_EQ(source_->OpenStream(Path("missing"), "", &error), nullptr);
  EXPECT_EQ(error.code, ENOENT);
}

TEST_P(BaseContent, ReadsTheFileItselfAndLeavesItsAccessTime) {
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};  // atime and mtime of 2001
  ASSERT_EQ(utimensat(AT_FDCWD, Path("text").c_str(), past, 0), 0);

  StreamHead head;
  ASSERT_TRUE(ReadStreamHead(*source_, Path("text"), "", head));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(head.bytes.data()), head.count), "just text");

  struct stat st {};
  ASSERT_EQ(stat(Path("text").c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
}

INSTANTIATE_TEST_SUITE_P(MountedSources, BaseContent,
                         ::testing::Values(SourceKind::kNtfs3gWindows, SourceKind::kNtfs3gXattr, SourceKind::kSambaXattr),
                         [](const auto& info) {
                           switch (info.param) {
                             case SourceKind::kNtfs3gWindows: return "NtfsWindows";
                             case SourceKind::kNtfs3gXattr: return "NtfsXattr";
                             default: return "Samba";
                           }
                         });

}  // namespace
}  // namespace tessivar
