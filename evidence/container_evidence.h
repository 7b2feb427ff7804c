#pragma once
// What every container reader shares: a path, a size, one lock for every library call (the
// libraries' handles are not safe to share between threads), reads kept inside the media and
// refused writes. Used by the readers in evidence/ only.

#include <cerrno>
#include <mutex>
#include <string>

#include "evidence/evidence.h"

namespace tessivar::evidence {

// Each reader says how to open itself and read what lies inside.
class ContainerEvidence : public EvidenceRange {
 public:
  ContainerEvidence(std::string path, EvidenceFormat format) : path_(std::move(path)), format_(format) {}
  uint64_t Size() const final { return size_; }
  const std::string& Path() const final { return path_; }
  EvidenceFormat Format() const final { return format_; }
  std::vector<UnreadRange> UnreadRanges() const final { return unread_.Ranges(); }
  bool ReadAt(void* buffer, size_t count, uint64_t offset, std::string* error) final {
    std::lock_guard guard(lock_);
    std::string why;
    if (offset > size_ || count > size_ - offset) {
      why = "Read past the end of " + path_ + " at " + std::to_string(offset);
    } else if (ReadLocked(buffer, count, offset, &why)) {
      return true;
    } else {
      unread_.Note(offset, offset + count, why);
    }
    if (error) *error = std::move(why);
    errno = EIO;
    return false;
  }
  bool WriteAt(const void*, size_t, uint64_t, std::string* error) final {
    if (error) *error = path_ + " is a container, which is only ever read";
    errno = EROFS;
    return false;
  }

 protected:
  // Reads `count` bytes at `offset`, inside the media, under the lock; else says why (and the
  // range asked for is noted as unread).
  virtual bool ReadLocked(void* buffer, size_t count, uint64_t offset, std::string* why) = 0;
  std::string ReadFailure(uint64_t offset, ssize_t got, const std::string& library_text) const {
    return "Can't read " + path_ + " at " + std::to_string(offset) + ": " + (got < 0 ? library_text : "short read");
  }

  // The lock every library call is made under, for a reader that calls the library outside ReadAt.
  std::mutex& HandleLock() { return lock_; }

  std::string path_;
  uint64_t size_ = 0;

 private:
  EvidenceFormat format_;
  std::mutex lock_;
  UnreadLog unread_;
};

// Sets `error` to `why` and gives false: a refusal in one line.
inline bool Refuse(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

// The file a snapshot's parent hint names, looked for beside `child` only: a hint is the child's
// own text, so a folder in it (a path on the machine it was made on, or one that climbs out) is
// never followed, only its last name. Empty with `why` set when no such file is beside it.
std::string ParentBeside(const std::string& child, const std::string& hint, std::string* why);

// The last name of `path` ("base.vmdk" of "/x/base.vmdk" or "C:\\VMs\\base.vmdk").
std::string LastName(const std::string& path);

// A snapshot chain longer than this is refused: a loop of files naming each other ends here.
constexpr int kMaxChainDepth = 32;

}  // namespace tessivar::evidence
