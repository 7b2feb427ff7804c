#pragma once
// A byte range of evidence: a disk or volume as it is held (a file or device, split raw segments,
// or a container read through its library), or a window of one at a partition's offset. Whoever
// reads it does not know where its bytes come from.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessivar {

enum class EvidenceFormat {
  kRaw,       // one file or block device
  kSplitRaw,  // NAME.001, NAME.002, ... read as one disk
  kEwf,       // EnCase E01 and its further segments
  kVhd,       // VHD or VHDX
  kVmdk,
  kQcow,  // QCOW2 (and QCOW1), with its backing files
  kShadowCopy,  // a Volume Shadow Copy store of a volume, as the volume was then
};

// "raw", "split raw", "E01", "VHD/VHDX", "VMDK", "QCOW2", "shadow copy".
const char* EvidenceFormatName(EvidenceFormat format);

// True for formats whose bytes can only be read: a container is never written.
inline bool IsContainerFormat(EvidenceFormat format) {
  return format != EvidenceFormat::kRaw && format != EvidenceFormat::kSplitRaw;
}

// `length` bytes from `offset` of a range.
struct ByteSpan {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Bytes [start, end) of the evidence that a read asked for and did not get, and why.
struct UnreadRange {
  uint64_t start = 0, end = 0;
  std::string why;
};

// The ranges a piece of evidence failed to deliver, merged where they touch; safe from any
// thread. Past a bound only the count grows, so hostile damage can't fill memory.
class UnreadLog {
 public:
  void Note(uint64_t start, uint64_t end, const std::string& why);
  std::vector<UnreadRange> Ranges() const;
  // Failed reads not kept as ranges of their own once the bound was reached.
  uint64_t Dropped() const;

 private:
  static constexpr size_t kMaxRanges = 256;
  mutable std::mutex lock_;
  std::vector<UnreadRange> ranges_;  // in order of start, none touching another
  uint64_t dropped_ = 0;
};

// What a container keeps about the media it holds, as it stores it (hostile text: show it escaped).
struct StoredFacts {
  std::string md5, sha1;  // lowercase hexadecimal; empty when the container stores none
  // Acquisition facts in the container's order: ("Case number", "2024-17"), ("Examiner", ...).
  std::vector<std::pair<std::string, std::string>> facts;
};

class EvidenceRange {
 public:
  virtual ~EvidenceRange() = default;
  virtual uint64_t Size() const = 0;
  // Reads exactly `count` bytes at `offset`; false with `error` set when the range can't deliver
  // them (past its end, a failed read, a chunk that can't be decompressed). Safe from any thread.
  virtual bool ReadAt(void* buffer, size_t count, uint64_t offset, std::string* error) = 0;
  // Writes exactly `count` bytes at `offset`; only a range opened for writing does.
  virtual bool WriteAt(const void* buffer, size_t count, uint64_t offset, std::string* error) = 0;
  // The file the user named (the first segment for a set), and how it is held.
  virtual const std::string& Path() const = 0;
  virtual EvidenceFormat Format() const = 0;
  // What is known from opening it to be damaged, for the range as a whole; empty when nothing is.
  virtual std::string Damage() const { return {}; }
  // Every range a read from the evidence has failed on so far (a bad sector, a chunk that fails
  // its checksum or can't be decompressed), in the evidence's own offsets. Reads asked past its
  // end are not among them.
  virtual std::vector<UnreadRange> UnreadRanges() const { return {}; }
  // The hashes and acquisition facts the container stores (an E01 does); empty for the others.
  virtual StoredFacts Stored() const { return {}; }
  // The bytes per sector the container records for the disk it holds; 0 when it says none.
  virtual uint32_t SectorSize() const { return 0; }
  // Tells the range that `spans` will be read next, in this order, replacing what it was told
  // before: a compressed container decodes them ahead on other cores. Only a hint; reads of any
  // byte still go through ReadAt and deliver the same bytes and errors.
  virtual void WillRead(const std::vector<ByteSpan>& spans) { (void)spans; }
  // Tells the range that `spans`, scattered and small (the streams about to be listed), will be
  // read soon, beside what it was told by WillRead, replacing the last such hint. Only a hint too.
  virtual void WillReadSoon(const std::vector<ByteSpan>& spans) { (void)spans; }
};

// Opens the evidence at `path` read-only (or for writing, raw formats only), its format told by
// its content and, for split raw, by its name. Null with `error` set (naming a missing segment
// when one is) when it can't be opened.
std::shared_ptr<EvidenceRange> OpenEvidence(const std::string& path, bool writable, std::string* error);

// `length` bytes of `whole` from `offset`, as a range of its own; reads past its end fail.
std::shared_ptr<EvidenceRange> EvidenceWindow(std::shared_ptr<EvidenceRange> whole, uint64_t offset, uint64_t length);

// True when `path` names the first piece of a split raw set ("NAME.001"): whatever the set holds,
// even a bare volume, it is read as one, never from its first piece alone.
bool IsSplitRawName(const std::string& path);

// The first piece of the set from `first` ("x.001") that is not there: the one after its last.
std::string FirstMissingSegment(const std::string& first);

// The name of the segment that follows `name` in a set ("x.001" -> "x.002", "x.E09" -> "x.E10",
// "x.E99" -> "x.EAA"); empty when `name` ends in no segment number.
std::string NextSegmentName(const std::string& name);

}  // namespace tessivar
