#include "ntfs/mft_name_index.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ntfs/mft_record.h"
#include "ntfs/ntfs_layout.h"

namespace tessivar {

namespace {

constexpr uint64_t kChunkRecords = 1024;
// The deepest chain of folders followed; a longer one is a loop in damaged records.
constexpr size_t kMaxDepth = 4096;

bool ValidRecordSize(uint64_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

}  // namespace

void MftNameIndex::Build(uint32_t record_size, uint64_t count, const MftRecordReader& read) {
  entries_.clear();
  names_.clear();
  unreadable_ = damaged_ = 0;
  first_error_.clear();
  if (!ValidRecordSize(record_size) || count == 0) return;
  entries_.resize(count);
  std::vector<unsigned char> buffer(std::min(kChunkRecords, count) * record_size);
  MftRecordModel model;
  for (uint64_t first = 0; first < count; first += kChunkRecords) {
    uint64_t want = std::min(kChunkRecords, count - first);
    std::string error;
    uint64_t got = std::min(read(first, want, buffer.data(), &error), want);
    // Past a failure, record by record: one bad sector costs only its own records.
    std::vector<bool> readable(want, true);
    for (uint64_t i = got; i < want; ++i) {
      if (read(first + i, 1, buffer.data() + i * record_size, &error) == 1) continue;
      readable[i] = false;
      ++unreadable_;
      if (first_error_.empty()) first_error_ = error;
    }
    for (uint64_t i = 0; i < want; ++i) {
      if (!readable[i]) continue;
      Entry& e = entries_[first + i];
      switch (ParseMftRecord(buffer.data() + i * record_size, record_size, model)) {
        case MftRecordStatus::kUnused: continue;
        case MftRecordStatus::kCorrupt: ++damaged_; continue;
        case MftRecordStatus::kValid: break;
      }
      if (model.IsExtensionOf(first + i)) continue;  // its base names the file
      e.in_use = true;
      e.sequence = model.sequence;
      if (!model.has_name) continue;
      std::string text = ImageStreamNameText(model.name);
      if (names_.size() + text.size() > UINT32_MAX || text.size() > UINT16_MAX) continue;
      e.named = true;
      e.parent = model.parent_reference;
      e.name_at = static_cast<uint32_t>(names_.size());
      e.name_size = static_cast<uint16_t>(text.size());
      names_ += text;
    }
  }
}

void MftNameIndex::Build(NtfsImageSource& source) {
  Build(source.MftRecordSize(), source.MftRecordCount(),
        [&source](uint64_t first, uint64_t count, unsigned char* out, std::string* error) {
          return source.ReadMftRecords(first, count, out, error);
        });
}

bool MftNameIndex::Build(RandomAccessFile& file, std::string* error) {
  unsigned char head[ntfs::RecordHeader::BytesAllocated::kEnd] = {};
  if (file.ReadAt(head, sizeof head, 0) != int64_t(sizeof head) || !HasFileRecordSignature(head, sizeof head)) {
    if (error) *error = "it does not start with a file record (\"FILE\")";
    return false;
  }
  uint32_t size = ntfs::Read<ntfs::RecordHeader::BytesAllocated>(ntfs::Bytes(head, sizeof head));
  if (!ValidRecordSize(size)) {
    if (error) *error = "its first record gives a record size of " + std::to_string(size) + " bytes";
    return false;
  }
  Build(size, file.Size() / size, [&file, size](uint64_t first, uint64_t count, unsigned char* out, std::string* why) {
    int64_t got = file.ReadAt(out, count * size, first * size);
    if (got < 0 && why) *why = std::strerror(errno);
    return got < 0 ? 0 : uint64_t(got) / size;
  });
  return true;
}

RecordMatch MftNameIndex::Match(uint64_t reference) const {
  uint64_t record = MftRecordNumber(reference);
  if (record >= entries_.size() || !entries_[record].in_use) return RecordMatch::kUnknown;
  return entries_[record].sequence == MftSequence(reference) ? RecordMatch::kCurrent : RecordMatch::kReused;
}

std::string MftNameIndex::PathOf(uint64_t record) const {
  if (record == kMftRecordRoot) return "/";
  if (record >= entries_.size() || !entries_[record].in_use || !entries_[record].named) return {};
  auto name = [this](uint64_t r) { return names_.substr(entries_[r].name_at, entries_[r].name_size); };
  // A parent holds a record when it is an in-use, named folder of the sequence the name gives.
  auto parent_of = [this](uint64_t r) -> std::optional<uint64_t> {
    uint64_t parent = MftRecordNumber(entries_[r].parent);
    if (parent == kMftRecordRoot) return parent;
    if (parent >= entries_.size() || parent == r || !entries_[parent].in_use || !entries_[parent].named ||
        entries_[parent].sequence != MftSequence(entries_[r].parent))
      return std::nullopt;
    return parent;
  };
  std::vector<uint64_t> chain = {record};
  while (true) {
    std::optional<uint64_t> parent = parent_of(chain.back());
    if (parent == kMftRecordRoot) break;
    if (!parent || chain.size() >= kMaxDepth || std::find(chain.begin(), chain.end(), *parent) != chain.end()) {
      // The chain breaks here: the file hangs in the orphan folder under its topmost record.
      uint64_t top = chain.back();
      chain.pop_back();
      std::string path = std::string(kOrphanFolder) + "/#" + std::to_string(top) + "-" + name(top);
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += "/" + name(*it);
      return path;
    }
    chain.push_back(*parent);
  }
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += "/" + name(*it);
  return path;
}

}  // namespace tessivar
