#pragma once
// A byte range of evidence: a disk or volume as it is held (a file or device, split raw segments,
// or a container read through its library), or a window of one at a partition's offset. Whoever
// reads it does not know where its bytes come from.

#include <cstdint>
#include <memory>
#include <string>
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
  // The bytes per sector the container records for the disk it holds; 0 when it says none.
  virtual uint32_t SectorSize() const { return 0; }
  // Tells the range that `spans` will be read next, in this order, replacing what it was told
  // before: a compressed container decodes them ahead on other cores. Only a hint; reads of any
  // byte still go through ReadAt and deliver the same bytes and errors.
  virtual void WillRead(const std::vector<ByteSpan>& spans) { (void)spans; }
};

// Opens the evidence at `path` read-only (or for writing, raw formats only), its format told by
// its content and, for split raw, by its name. Null with `error` set (naming a missing segment
// when one is) when it can't be opened.
std::shared_ptr<EvidenceRange> OpenEvidence(const std::string& path, bool writable, std::string* error);

// `length` bytes of `whole` from `offset`, as a range of its own; reads past its end fail.
std::shared_ptr<EvidenceRange> EvidenceWindow(std::shared_ptr<EvidenceRange> whole, uint64_t offset, uint64_t length);

// The name of the segment that follows `name` in a set ("x.001" -> "x.002", "x.E09" -> "x.E10",
// "x.E99" -> "x.EAA"); empty when `name` ends in no segment number.
std::string NextSegmentName(const std::string& name);

}  // namespace tessivar
