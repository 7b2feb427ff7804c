#include "support/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tessivar::test {

namespace fs = std::filesystem;

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  fs::create_directories("/tmp/tessivar-tests");
  path_ = "/tmp/tessivar-tests/" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string NtfsUnavailableReason() {
  if (geteuid() != 0) return "NTFS mounts need root";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is not usable";
  if (access("/usr/bin/ntfs-3g", X_OK) != 0 && access("/bin/ntfs-3g", X_OK) != 0) return "ntfs-3g is not installed";
  if (access("/usr/sbin/mkntfs", X_OK) != 0 && access("/sbin/mkntfs", X_OK) != 0) return "mkntfs is not installed";
  return {};
}

int RunCommand(const std::vector<std::string>& argv, std::string* out, std::string* err, const std::string& cwd) {
  char out_name[] = "/tmp/tessivar-run-out-XXXXXX";
  char err_name[] = "/tmp/tessivar-run-err-XXXXXX";
  int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (rc == 0) waitpid(pid, &status, 0);
  close(out_fd);
  close(err_fd);
  if (out) *out = ReadFile(out_name);
  if (err) *err = ReadFile(err_name);
  unlink(out_name);
  unlink(err_name);
  if (rc != 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

NtfsVolume::NtfsVolume(const std::string& folder, int size_mb, const std::vector<std::string>& format_options)
    : image_(folder + "/volume.img"), mount_point_(folder + "/mnt") {
  fs::create_directories(mount_point_);
  {
    std::ofstream f(image_, std::ios::binary);
  }
  fs::resize_file(image_, static_cast<uintmax_t>(size_mb) << 20);
  std::vector<std::string> argv = {"mkntfs", "-F", "-q", "-Q", "-L", "TESSIVAR"};
  argv.insert(argv.end(), format_options.begin(), format_options.end());
  argv.push_back(image_);
  created_ = Run(argv) == 0;
}

NtfsVolume::~NtfsVolume() { Unmount(); }

bool NtfsVolume::Mount(StreamInterface interface, bool read_only, const std::string& device) {
  Unmount();
  std::vector<std::string> argv = {"ntfs-3g"};
  if (read_only) argv.insert(argv.end(), {"-o", "ro"});
  if (interface == StreamInterface::kWindows) argv.insert(argv.end(), {"-o", "streams_interface=windows"});
  if (interface == StreamInterface::kNone) argv.insert(argv.end(), {"-o", "streams_interface=none"});
  argv.insert(argv.end(), {device.empty() ? image_ : device, mount_point_});
  mounted_ = Run(argv) == 0;
  return mounted_;
}

void NtfsVolume::Unmount() {
  if (!mounted_) return;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (Run({"umount", mount_point_}) == 0) break;
    usleep(100000);
  }
  mounted_ = false;
}

LoopDevice::LoopDevice(const std::string& image, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"losetup", "-f", "--show"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(image);
  std::string out;
  if (Run(argv, &out) != 0) return;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  path_ = out;
}

LoopDevice::~LoopDevice() {
  if (!path_.empty()) Run({"losetup", "-d", path_});
}

std::string Executable(size_t size) {
  std::string bytes(size, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[60] = static_cast<char>(0x80);
  bytes.replace(0x80, 4, std::string("PE\0\0", 4));
  bytes[0x80 + 22] = 0x02;
  return bytes;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!f) throw std::runtime_error("short write to " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void SetXattr(const std::string& path, const std::string& name, const std::string& value) {
  if (lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
    throw std::runtime_error("setxattr " + name + " on " + path + " failed");
}

}  // namespace tessivar::test
