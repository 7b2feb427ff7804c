#include "platform/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/temp_folder.h"

namespace tessivar {

OutputFile::~OutputFile() { Close(); }

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::unique_ptr<OutputFile>(new OutputFile(fd, path));
}

std::unique_ptr<OutputFile> OutputFile::CreateInTempFolder(const std::string& name) {
  std::string path;
  int fd = CreateTempFolderFile(name, &path);
  if (fd < 0) return nullptr;
  return std::unique_ptr<OutputFile>(new OutputFile(fd, path));
}

bool OutputFile::Write(const void* data, size_t size) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::Close() {
  if (fd_ < 0) return true;
  int rc = close(fd_);
  fd_ = -1;
  return rc == 0;
}

void OutputFile::Remove() {
  Close();
  unlink(path_.c_str());
}

}  // namespace tessivar
