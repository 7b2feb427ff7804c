#include "platform/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>

namespace tessivar {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

// Regular files only: a FIFO or a device would block or never end.
int OpenRegularForReading(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& content) {
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int CreateTemporaryBeside(const std::string& path, std::string& temp_path) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  // Cut so that a name of the longest length still leaves room for the suffix.
  const std::string prefix = FolderOf(path) + "/." + BaseNameOf(path).substr(0, 200) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix += kLetters[random() % (sizeof(kLetters) - 1)];
    temp_path = prefix + suffix + ".tmp";
    int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

namespace {

// Writes and flushes a temporary file beside `path`; on success its name is in `temp_path`.
bool WriteTemporaryBeside(const std::string& path, const std::string& content, mode_t* keep_mode,
                          std::string& temp_path) {
  Fd fd(CreateTemporaryBeside(path, temp_path));
  if (fd.get() < 0) return false;
  bool ok = WriteAll(fd.get(), content);
  if (ok && keep_mode) ok = fchmod(fd.get(), *keep_mode) == 0;
  if (ok) ok = fsync(fd.get()) == 0;
  if (!fd.Close()) ok = false;
  if (!ok) unlink(temp_path.c_str());
  return ok;
}

void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: the rename itself has already happened
  close(fd);
}

}  // namespace

bool IsReadableFile(const std::string& path) {
  int fd = OpenRegularForReading(path);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool ReadFileInPieces(const std::string& path, const std::function<bool(std::string_view piece)>& piece) {
  errno = 0;
  Fd fd(OpenRegularForReading(path));
  if (fd.get() < 0) {
    if (errno == 0) errno = EINVAL;  // opened, but not a regular file
    return false;
  }
  std::string buffer(1 << 20, '\0');
  for (;;) {
    ssize_t n = read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!piece(std::string_view(buffer.data(), static_cast<size_t>(n)))) return false;
  }
}

bool ReadWholeFile(const std::string& path, std::string& content, size_t max_size) {
  Fd fd(OpenRegularForReading(path));
  if (fd.get() < 0) return false;
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > max_size - data.size()) return false;
    data.append(buffer, static_cast<size_t>(n));
  }
  content = std::move(data);
  return true;
}

bool ReplaceFileContents(const std::string& path, const std::string& content) {
  if (path.empty()) return false;
  // Replace what a link points at, not the link itself.
  std::string target = path;
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    target = resolved;
    free(resolved);
  }
  mode_t mode = 0;
  mode_t* keep_mode = nullptr;
  struct stat st {};
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return false;
    mode = st.st_mode & 07777;
    keep_mode = &mode;
  }
  std::string temp_path;
  if (!WriteTemporaryBeside(target, content, keep_mode, temp_path)) return false;
  if (rename(temp_path.c_str(), target.c_str()) != 0) {
    unlink(temp_path.c_str());
    return false;
  }
  SyncFolder(FolderOf(target));
  return true;
}

CreateOnceResult CreateFileOnce(const std::string& path, const std::string& content) {
  if (path.empty()) return CreateOnceResult::kFailed;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return CreateOnceResult::kAlreadyThere;
  std::string temp_path;
  if (!WriteTemporaryBeside(path, content, nullptr, temp_path)) return CreateOnceResult::kFailed;
  // A hard link publishes the finished file and fails if anything took the name meanwhile.
  int linked = link(temp_path.c_str(), path.c_str());
  int link_error = errno;
  unlink(temp_path.c_str());
  if (linked == 0) {
    SyncFolder(FolderOf(path));
    return CreateOnceResult::kCreated;
  }
  if (link_error == EEXIST) return CreateOnceResult::kAlreadyThere;
  // File systems without hard links: create in place, removing the file if writing fails.
  Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) return errno == EEXIST ? CreateOnceResult::kAlreadyThere : CreateOnceResult::kFailed;
  bool ok = WriteAll(fd.get(), content) && fsync(fd.get()) == 0;
  if (!fd.Close()) ok = false;
  if (!ok) {
    unlink(path.c_str());
    return CreateOnceResult::kFailed;
  }
  return CreateOnceResult::kCreated;
}

std::string FileStamp(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

int64_t RegularFileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace tessivar
