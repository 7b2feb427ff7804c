#pragma once
// Files that copies of streams are written into: a target the user chose, or a new file in the
// private temporary folder.

#include <cstddef>
#include <memory>
#include <string>

namespace tessivar {

class OutputFile {
 public:
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates or replaces `path` (mode 0666 less the umask). Null when it can't be created.
  static std::unique_ptr<OutputFile> Create(const std::string& path);
  // A new file `name` in the temporary folder (see CreateTempFolderFile).
  static std::unique_ptr<OutputFile> CreateInTempFolder(const std::string& name);

  // Writes all of `size` bytes; false when that fails.
  bool Write(const void* data, size_t size);
  // False when the last data could not be flushed.
  bool Close();
  // Closes and removes the file: what a failed copy leaves behind.
  void Remove();
  const std::string& path() const { return path_; }

 private:
  OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace tessivar
