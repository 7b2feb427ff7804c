#pragma once
// Helpers for tests: temporary folders, real NTFS images mounted through ntfs-3g, running the CLI.

#include <string>
#include <vector>

namespace tessivar::test {

// A fresh folder under /tmp/tessivar-tests, removed (after unmounting anything inside) at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Why real-NTFS tests can't run here, or empty when they can.
std::string NtfsUnavailableReason();

// Skips the test where NTFS can't be mounted, except in CI (CI=true), where that is a failure.
#define TESSIVAR_REQUIRE_NTFS()                                                \
  do {                                                                         \
    std::string why_not = ::tessivar::test::NtfsUnavailableReason();           \
    if (!why_not.empty()) {                                                    \
      if (::tessivar::test::InCi()) FAIL() << why_not;                         \
      GTEST_SKIP() << why_not;                                                 \
    }                                                                          \
  } while (0)

bool InCi();

enum class StreamInterface { kWindows, kXattr, kNone };

// An NTFS image made with mkntfs, mounted with ntfs-3g; unmounted when it goes.
class NtfsVolume {
 public:
  // `format_options` go to mkntfs (a cluster size "-c", a sector size "-s").
  explicit NtfsVolume(const std::string& folder, int size_mb = 32, const std::vector<std::string>& format_options = {});
  ~NtfsVolume();
  // Mounts the image, or `device` (a loop device over it) when given.
  bool Mount(StreamInterface interface, bool read_only = false, const std::string& device = "");
  void Unmount();
  const std::string& image() const { return image_; }
  const std::string& mount_point() const { return mount_point_; }
  std::string Path(const std::string& relative) const { return mount_point_ + "/" + relative; }
  bool created() const { return created_; }

 private:
  std::string image_;
  std::string mount_point_;
  bool created_ = false;
  bool mounted_ = false;
};

// A loop device over an image file, attached with losetup (and its `options`, such as "-r" or
// "-o", "16M") and detached when it goes.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image, const std::vector<std::string>& options = {});
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& path() const { return path_; }  // "/dev/loopN"; empty when not attached

 private:
  std::string path_;
};

// Runs argv without a shell; returns the exit status (-1 when it could not run). Inside a TEST
// body, call it as RunCommand: gtest's own Test::Run hides the short name there.
// `cwd`, when given, is the folder the command starts in.
int RunCommand(const std::vector<std::string>& argv, std::string* out = nullptr, std::string* err = nullptr,
               const std::string& cwd = "");
inline int Run(const std::vector<std::string>& argv, std::string* out = nullptr, std::string* err = nullptr) {
  return RunCommand(argv, out, err);
}

void WriteFile(const std::string& path, const std::string& content);
// `size` bytes that type as an executable: an MZ header pointing at a PE header of an image.
std::string Executable(size_t size);
std::string ReadFile(const std::string& path);
void SetXattr(const std::string& path, const std::string& name, const std::string& value);

}  // namespace tessivar::test
