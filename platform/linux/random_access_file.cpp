#include "platform/random_access_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessivar {

namespace {

class PosixFile final : public RandomAccessFile {
 public:
  PosixFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~PosixFile() override { close(fd_); }
  uint64_t Size() const override { return size_; }
  int64_t ReadAt(void* buffer, size_t count, uint64_t offset) override {
    ssize_t got;
    do got = pread(fd_, buffer, count, off_t(offset));
    while (got < 0 && errno == EINTR);
    return got;
  }
  int64_t WriteAt(const void* buffer, size_t count, uint64_t offset) override {
    ssize_t put;
    do put = pwrite(fd_, buffer, count, off_t(offset));
    while (put < 0 && errno == EINTR);
    return put;
  }

 private:
  int fd_;
  uint64_t size_;
};

}  // namespace

FileType TypeOfFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return FileType::kMissing;
  if (S_ISREG(st.st_mode)) return FileType::kRegular;
  if (S_ISBLK(st.st_mode)) return FileType::kBlockDevice;
  return FileType::kOther;
}

std::unique_ptr<RandomAccessFile> OpenRandomAccessFile(const std::string& path, bool writable) {
  int fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st {};
  uint64_t size = 0;
  bool sized = fstat(fd, &st) == 0;
  if (sized && S_ISBLK(st.st_mode)) {
    sized = ioctl(fd, BLKGETSIZE64, &size) == 0;
  } else if (sized && S_ISREG(st.st_mode)) {
    size = static_cast<uint64_t>(st.st_size);
  } else if (sized) {
    errno = EINVAL;
    sized = false;
  }
  if (!sized) {
    int code = errno;
    close(fd);
    errno = code;
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, size);
}

}  // namespace tessivar
