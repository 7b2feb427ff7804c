#pragma once
// The service every named-stream source provides: enumeration of a file's or folder's stream
// records, and what actions need (read a stream, its size, delete it).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <sys/types.h>

#include "platform/backup_reader.h"

namespace tessivar {

// A stream opened for reading.
class StreamReader {
 public:
  virtual ~StreamReader() = default;
  // Reads up to `count` bytes; returns the number read, 0 at the end, -1 on failure.
  virtual ssize_t Read(void* buffer, size_t count) = 0;
  // Moves a reader that has read nothing yet past the stream's sparse start (clusters never
  // stored, which read as zeros) and returns the offset the next Read starts at; 0 when every
  // byte from the start is stored or the reader can't tell.
  virtual uint64_t SkipSparseStart() { return 0; }
};

// Outcome of an operation on a file system: empty on success, else the OS error text.
struct OpError {
  int code = 0;
  std::string message;
};

enum class SourceKind {
  kNone,             // no named-stream support
  kNtfs3gWindows,    // ntfs-3g, streams_interface=windows: ntfs.streams.list + base:name
  kNtfs3gXattr,      // ntfs-3g, default interface: user.NAME
  kSambaXattr,       // user.DosStream.NAME:$DATA on a file system with user xattrs
  kBackupRecords,    // raw backup record sequence (WIN32_STREAM_ID layout)
  kNtfsImage,        // an NTFS volume read directly
  kNtfsNoStreams,    // an NTFS mount whose driver shows no named streams (ntfs3, ntfs,
                     // ntfs-3g streams_interface=none): only its device shows them
};

const char* SourceKindName(SourceKind kind);

// The times of a file or folder, Unix seconds; each empty when unknown.
struct FileTimes {
  std::optional<int64_t> created;
  std::optional<int64_t> modified;  // its content
  std::optional<int64_t> accessed;
  std::optional<int64_t> changed;   // its record (inode, MFT entry)
  // The 100 ns steps past each second above (0 to 9,999,999), where the source keeps them.
  uint32_t created_ticks = 0, modified_ticks = 0, accessed_ticks = 0, changed_ticks = 0;
};

// Where a source's streams come from when it reads a Volume Shadow Copy store (the volume as it
// was when the copy was made), and how the live volume stands for each stream it listed.
class ShadowOrigin {
 public:
  ShadowOrigin(int store, std::string id, std::string created, std::string created_short)
      : store_(store), id_(std::move(id)), created_(std::move(created)), created_short_(std::move(created_short)) {}
  int store() const { return store_; }                 // 1 for the volume's first store
  const std::string& id() const { return id_; }        // the store's GUID
  const std::string& created() const { return created_; }  // ISO 8601 UTC; empty when unknown
  const std::string& created_short() const { return created_short_; }  // "2019-06-04 23:43"
  // "same", "changed" or "gone" for a stream the store listed; empty for one never compared.
  std::string LiveState(const std::string& base, const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = live_.find({base, name});
    return it == live_.end() ? std::string() : it->second;
  }
  void SetLiveState(const std::string& base, const std::string& name, std::string state) {
    std::lock_guard lock(mutex_);
    live_[{base, name}] = std::move(state);
  }

 private:
  int store_;
  std::string id_, created_, created_short_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> live_;
};

// Where a stream comes from when it is read from its file record alone rather than from a file the
// volume holds: a deleted file's record (no longer in use), or a record of a copied $MFT, which
// holds the records but none of the volume's clusters.
struct RecordOrigin {
  uint64_t record = 0;
  bool deleted = false;
  bool copied_mft = false;
  // How much of the stream's bytes are still its own: "whole" (resident, or every cluster still
  // free), "partial" (some clusters since given to other files: those read as zeros) or "none".
  std::string recovery;
  std::string note;  // why not whole, for people ("its clusters were since given to other files")
};

// Shared by the rows it listed (see ResultRow), so it is held by a shared_ptr wherever rows may
// outlive its first owner.
class StreamSource : public std::enable_shared_from_this<StreamSource> {
 public:
  virtual ~StreamSource() = default;
  virtual SourceKind Kind() const = 0;

  // Opens a file or folder for record reading, read-only. Null when it can't be opened, with errno
  // saying why where the system said it.
  virtual std::unique_ptr<BackupReader> OpenRecords(const std::string& path, bool is_folder) = 0;

  // Opens one named stream of `base` for reading. The name "" opens the base file's own content
  // (read-only, links not followed, never a folder or anything but a regular file).
  virtual std::unique_ptr<StreamReader> OpenStream(const std::string& base,
                                                   const std::string& name,
                                                   OpError* error = nullptr) = 0;
  virtual std::optional<int64_t> StreamSize(const std::string& base, const std::string& name,
                                            OpError* error = nullptr) = 0;
  // Removes only the named stream; the base file and its other streams stay as they are.
  virtual bool DeleteStream(const std::string& base, const std::string& name,
                            OpError* error = nullptr) = 0;

  // Creation time of a file or folder, seconds since the Unix epoch; empty when unknown.
  virtual std::optional<int64_t> CreationTime(const std::string& path) = 0;
  // All four times; a source that knows only the creation time gives that one.
  virtual FileTimes Times(const std::string& path) { return {CreationTime(path), {}, {}, {}}; }
  // The number of the partition of a disk image the source reads (as Linux numbers it); 0 when
  // it reads no partition of a table.
  virtual int Partition() const { return 0; }
  // The byte offset in its disk of a volume that no partition table lists; 0 for any other.
  virtual uint64_t UnlistedOffset() const { return 0; }
  // Set when the source reads a shadow copy store instead of the live volume.
  virtual const ShadowOrigin* Shadow() const { return nullptr; }
  // Set for a stream read from its file record alone (see RecordOrigin).
  virtual std::optional<RecordOrigin> OriginOf(const std::string& base, const std::string& name) {
    (void)base;
    (void)name;
    return std::nullopt;
  }
};

}  // namespace tessivar
