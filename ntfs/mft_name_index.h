#pragma once
// Who each MFT record is now: its sequence number, its primary name and its parent, read from a
// volume's $MFT or from a copy of it. Enough to name the path of a file another record (a change
// journal entry) refers to, and to tell whether that record still holds the same file.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ntfs/ntfs_image.h"
#include "platform/random_access_file.h"

namespace tessivar {

// Reads records [first, first + count) as stored into `out`; returns how many whole records were
// read (fewer: a failure, which `error` says).
using MftRecordReader = std::function<uint64_t(uint64_t first, uint64_t count, unsigned char* out, std::string* error)>;

enum class RecordMatch {
  kCurrent,  // the record is in use and still bears that sequence number
  kReused,   // the record is in use by another file now
  kUnknown,  // not in use, damaged, unread or beyond the $MFT
};

class MftNameIndex {
 public:
  // Reads `count` records of `record_size` bytes through `read`. Unreadable and damaged records are
  // counted and left unknown.
  void Build(uint32_t record_size, uint64_t count, const MftRecordReader& read);
  // From a volume read directly.
  void Build(NtfsImageSource& source);
  // From a copied $MFT: the record size from the first record's header. False with `error` set
  // when the file holds no file record there.
  bool Build(RandomAccessFile& file, std::string* error);

  RecordMatch Match(uint64_t reference) const;
  // The path of the in-use record `record`, "/a/b" from the root; a record whose chain of parents
  // breaks is under "/$OrphanFiles/#<record>-<name>", as the image scan lists it. Empty when the
  // record is not in use or has no name.
  std::string PathOf(uint64_t record) const;

  uint64_t records() const { return entries_.size(); }
  uint64_t unreadable() const { return unreadable_; }
  uint64_t damaged() const { return damaged_; }
  const std::string& first_error() const { return first_error_; }

 private:
  struct Entry {
    uint64_t parent = 0;
    uint32_t name_at = 0;
    uint16_t name_size = 0;
    uint16_t sequence = 0;
    bool in_use = false;
    bool named = false;
  };
  std::vector<Entry> entries_;
  std::string names_;  // every name as text, one after another
  uint64_t unreadable_ = 0, damaged_ = 0;
  std::string first_error_;
};

}  // namespace tessivar
