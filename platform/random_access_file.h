#pragma once
// A regular file or block device read and written at offsets: what evidence on a disk is made of.
// Opening never waits (a FIFO or a terminal is refused by its type, not blocked on) and never
// makes a terminal the controlling one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tessivar {

enum class FileType { kMissing, kRegular, kBlockDevice, kOther };

// What is at `path`, links followed; kMissing with errno set when it can't be looked at.
FileType TypeOfFile(const std::string& path);

class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  // Bytes in the file, or in the device.
  virtual uint64_t Size() const = 0;
  // Like pread and pwrite (an interrupted call is retried): the bytes moved, fewer only at the
  // end; -1 with errno set when the system refuses.
  virtual int64_t ReadAt(void* buffer, size_t count, uint64_t offset) = 0;
  virtual int64_t WriteAt(const void* buffer, size_t count, uint64_t offset) = 0;
};

// Opens the regular file or block device at `path`, read-only unless `writable`. Null with errno
// set when it can't be opened or sized (EINVAL for anything else that is there).
std::unique_ptr<RandomAccessFile> OpenRandomAccessFile(const std::string& path, bool writable);

}  // namespace tessivar
