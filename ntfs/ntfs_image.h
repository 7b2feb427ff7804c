#pragma once
// An NTFS volume read directly from an image file or a block device, without mounting it.
// Paths inside the volume are "/inner/path"; the root folder is "/". The volume is opened
// read-only and stays so; only DeleteStream opens it for writing, for that one operation.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/backup_records.h"
#include "evidence/evidence.h"
#include "ntfs/mft_record.h"
#include "platform/stream_source.h"

namespace tessivar {

// Records whose chain of parents can't be followed to the root are listed under this folder, as
// "/$OrphanFiles/#<record>-<name>".
inline constexpr const char* kOrphanFolder = "/$OrphanFiles";

// What is known of one file record: enough to reach it again without a lookup by name.
struct ImageRecordFacts {
  uint64_t reference = 0;  // record number and sequence number
  bool is_folder = false;
  std::optional<int64_t> creation_time;  // Unix seconds, from $STANDARD_INFORMATION
  std::optional<int64_t> modification_time, access_time, change_time;  // the same record's other times
  uint32_t creation_ticks = 0, modification_ticks = 0, access_ticks = 0, change_ticks = 0;  // 100 ns past each
};

// A file, folder or stream name inside an image as text, and back. The text is UTF-8, except where the on-disk
// UTF-16 name holds what UTF-8 can't carry or a path can't hold: an unpaired surrogate or a NUL
// becomes a backslash, 'u' and four upper-case hex digits, and a backslash itself is doubled.
// So two names that differ only there stay two names, and the text opens the very stream it names.
std::string ImageStreamNameText(const std::u16string& units);
std::u16string ImageStreamNameUnits(const std::string& text);
// A stream name as a mount of the volume shows it: the plain UTF-8 text (a backslash as it is),
// or, for a name no mount can show (an unpaired surrogate, a NUL), the image's escaped form.
std::string MountStreamNameText(const std::u16string& units);
// A path a mount shows (UTF-8, which holds no lone surrogate) as a path inside the image.
std::string ImagePathOfMountPath(const std::string& path);

// One named $DATA attribute with its name as stored.
struct ImageNamedData {
  std::u16string name;
  int64_t size = -1;  // -1 when the volume gives no usable size
};

// A file whose attributes spread over several records, as libntfs-3g assembles it by following
// the base record's attribute list.
struct ImageSpreadRecord {
  std::vector<ImageNamedData> streams;  // first extents only
  bool has_name = false;                // the primary name, as the scan picks it
  uint64_t parent_reference = 0;
  std::u16string name;
  // The records the attribute list names besides the base itself, each once, as stored
  // (sequence numbers included): a scan checks each is a true extension of the base. Set
  // whenever the list itself was read (`list_read`), even where following it failed.
  std::vector<uint64_t> list_references;
  bool list_read = false;
  bool list_whole = true;  // false when the list itself is cut or malformed
};

// One entry of a folder's index.
struct ImageFolderEntry {
  std::u16string name;  // the long name (DOS aliases are left out)
  uint64_t reference = 0;
  bool is_folder = false;
};

// What a scan noted of the paths it listed (NtfsImageSource::RememberRecord), for a source that
// reads records itself: each path's record, and the streams its next OpenRecords delivers once.
class RememberedRecords {
 public:
  void Remember(const std::string& path, const ImageRecordFacts& facts, std::optional<std::vector<ListedStream>> streams);
  std::optional<ImageRecordFacts> Find(const std::string& path) const;
  // The streams noted for `path`, as records, taken once; null when none wait.
  std::unique_ptr<BackupReader> TakeListed(const std::string& path);
  void ForgetPending();

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, ImageRecordFacts> known_;
  std::unordered_map<std::string, std::vector<ListedStream>> pending_;
};

class NtfsImageSource : public StreamSource {
 public:
  SourceKind Kind() const override { return SourceKind::kNtfsImage; }
  virtual const std::string& ImagePath() const = 0;

  // The $MFT's record size and how many records it holds (never more than the device has room
  // for, whatever the volume claims).
  virtual uint32_t MftRecordSize() = 0;
  virtual uint64_t MftRecordCount() = 0;
  // Reads records [first, first + count) as stored, fixups not applied, into `out` (count times
  // the record size). Returns how many whole records were read; fewer means a read failed, and
  // `error` says why.
  virtual uint64_t ReadMftRecords(uint64_t first, uint64_t count, unsigned char* out, std::string* error) = 0;
  // Says that the whole $MFT is read next, in order: evidence that decodes its bytes (a
  // compressed container) starts on the $MFT's runs ahead of the reads.
  virtual void WillReadMft() {}
  // Says that the streams starting at these clusters (`first_lcn`, `first_clusters`, `size` of
  // each) are read soon, while the $MFT still is: such evidence decodes their first bytes ahead.
  virtual void WillReadStreamsSoon(const std::vector<MftNamedData>& streams) { (void)streams; }
  // $MFT's own bitmap: bit r % 8 of byte r / 8 is set when record r is in use. Empty with `error`
  // set when it can't be read; empty with `error` left empty when this source keeps none.
  virtual std::optional<std::vector<uint8_t>> ReadMftBitmap(std::string* error) {
    (void)error;
    return std::nullopt;
  }
  // Bytes the volume spans and bytes the image or device really holds; an image cut short holds
  // fewer, and whatever lies past its end can't be read.
  virtual uint64_t VolumeBytes() = 0;
  virtual uint64_t DeviceBytes() = 0;
  // The volume's upper-case table, which orders names as NTFS does.
  virtual std::vector<char16_t> UpcaseTable() = 0;

  // The named streams and primary name of the file at `reference`, reached through its attribute
  // list the way libntfs-3g reaches them for reading and deleting. False with `error` set when
  // the list can't be followed.
  virtual bool ReadSpreadRecord(uint64_t reference, ImageSpreadRecord& out, std::string* error) = 0;
  // What the index of the folder at `reference` holds; empty with `error` set when unreadable.
  virtual std::optional<std::vector<ImageFolderEntry>> ReadFolderIndex(uint64_t reference, std::string* error) = 0;

  // The record a path inside the volume names; empty with `error` set when there is none.
  virtual std::optional<ImageRecordFacts> ResolvePath(const std::string& path, std::string* error) = 0;

  // Notes what a scan found at `path`, so that later calls on it reach the record directly (also
  // for paths no lookup by name can follow, such as orphans). `streams`, when given, are what the
  // next OpenRecords of `path` delivers, once, without reading the record again.
  virtual void RememberRecord(const std::string& path, const ImageRecordFacts& facts,
                              std::optional<std::vector<ListedStream>> streams = std::nullopt) = 0;
  // Drops whatever RememberRecord left for OpenRecords and nobody took.
  virtual void ForgetPendingStreams() = 0;
  // What RememberRecord noted for `path`, without reading the volume; empty when nothing was.
  virtual std::optional<ImageRecordFacts> RememberedFacts(const std::string& /*path*/) { return std::nullopt; }
  // What was found damaged when the volume was opened and what of it can't be read, one sentence
  // each; empty for a volume the NTFS library opened. A scan of it is never complete.
  virtual std::vector<std::string> OpenedDamaged() const { return {}; }
  // Why no stream of this volume may ever be deleted (evidence held in a container), so that a
  // window can say it before anyone asks; empty when a delete may be tried.
  virtual std::string DeleteRefusal() const { return {}; }

  // The volume's bytes, for reading what no record in use leads to (a deleted file's clusters).
  // Null with `error` set when they can't be reached.
  virtual std::shared_ptr<EvidenceRange> VolumeRange(std::string* error) {
    if (error) *error = ImagePath() + ": the volume's clusters can't be read directly";
    return nullptr;
  }
  // A copied $MFT: the records alone, without the volume's clusters.
  virtual bool IsCopiedMft() const { return false; }

  // Marks the source as reading a shadow copy store; set once, before it lists anything.
  void SetShadow(std::shared_ptr<ShadowOrigin> origin) { shadow_ = std::move(origin); }
  const ShadowOrigin* Shadow() const override { return shadow_.get(); }
  void SetUnlistedOffset(uint64_t offset) { unlisted_offset_ = offset; }
  uint64_t UnlistedOffset() const override { return unlisted_offset_; }

 private:
  std::shared_ptr<ShadowOrigin> shadow_;
  uint64_t unlisted_offset_ = 0;
};

// True when `path` is a regular file or block device whose boot sector says NTFS, and not the first
// piece of a split raw set (which is evidence, read whole through OpenEvidence).
bool IsNtfsImage(const std::string& path);

// Opens the volume read-only. Null with `error` set (a sentence for the user) when it can't be.
// A volume the NTFS library refuses is read record by record instead (see ntfs_salvage.h), unless
// `salvage` is false (a mounted volume, whose mount can be walked instead).
std::unique_ptr<NtfsImageSource> OpenNtfsImage(const std::string& path, std::string* error, bool salvage = true);

// The NTFS volume in `length` bytes of `evidence` from `offset`: a partition of a disk, or a
// volume held in a container. `partition` is its number (0 when no table lists it). Deleting
// from it is refused when the evidence is a container.
std::unique_ptr<NtfsImageSource> OpenNtfsInEvidence(std::shared_ptr<EvidenceRange> evidence, uint64_t offset,
                                                    uint64_t length, int partition, std::string* error);

}  // namespace tessivar
