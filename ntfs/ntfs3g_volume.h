#pragma once
// One NTFS volume mounted through libntfs-3g, with what the image source builds on: one shared
// ntfs_inode per open record, and paths inside the volume resolved to records. libntfs-3g is
// not thread-safe: every call on a Volume runs under its lock, which the caller holds.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "evidence/evidence.h"
#include "ntfs/ntfs3g.h"

namespace tessivar::ntfs3g {

// Sends the library's log to a capture that never prints; the last error it logged on this
// thread is kept for Explain.
void SilenceLibrary();
void ClearLibraryError();
// "what: the OS error text (what the library said)".
std::string Explain(const std::string& what, int code);
// Keeps why a read of the evidence failed, for the next Explain on this thread.
void NoteEvidenceError(const std::string& text);

class Volume {
 public:
  // Mounts the volume in `path`; null with `error` set when it can't be. Caller holds `lock`.
  static std::shared_ptr<Volume> Mount(const std::string& path, bool read_only, std::shared_ptr<std::mutex> lock,
                                       std::string* error);
  // Mounts the volume that fills `range`, read through it (a container or a partition of a
  // disk); for writing only when the range was opened so. Caller holds `lock`.
  static std::shared_ptr<Volume> MountRange(std::shared_ptr<EvidenceRange> range, bool read_only,
                                            std::shared_ptr<std::mutex> lock, std::string* error);
  ~Volume();  // unmounts, taking the lock, unless Unmount already ran
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  ntfs_volume* get() const { return vol_; }
  std::mutex& lock() const { return *lock_; }
  // Unmounts now; false when the library reports a failure (errno set).
  bool Unmount();

  // Opens the record `reference` names (sequence number checked when it has one). A record that
  // is open already is shared, never opened twice: the library loses track of a second copy.
  ntfs_inode* Acquire(uint64_t reference);
  // False when closing the last user failed to write the record back (errno set).
  bool Release(ntfs_inode* ni);

  // The record of "/", "/a/b" or "/$OrphanFiles/#<record>-<name>[/rest]"; null with errno set.
  ntfs_inode* AcquirePath(const std::string& path);

 private:
  Volume(ntfs_volume* vol, std::shared_ptr<std::mutex> lock);
  ntfs_inode* AcquireOrphan(const std::string& path);
  ntfs_inode* Walk(ntfs_inode* from, const std::string& rest);

  ntfs_volume* vol_;
  std::shared_ptr<std::mutex> lock_;
  std::shared_ptr<void> device_state_;  // what a custom device reads from, kept while mounted
  struct Open {
    ntfs_inode* ni;
    int users;
  };
  std::unordered_map<uint64_t, Open> open_;  // by record number
};

}  // namespace tessivar::ntfs3g
