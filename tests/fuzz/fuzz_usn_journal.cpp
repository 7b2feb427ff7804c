// The input as a change journal's bytes: every record decoded, damage told, and the MFT name
// index built over the same bytes as a copied $MFT of 1024-byte records.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ntfs/mft_name_index.h"
#include "ntfs/usn_journal.h"

namespace {

class InputJournal : public tessivar::UsnJournalBytes {
 public:
  InputJournal(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() override { return size_; }
  bool ReadAt(uint64_t offset, unsigned char* out, size_t count, std::string*) override {
    if (offset > size_ || count > size_ - offset) return false;
    std::memcpy(out, data_ + offset, count);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputJournal journal(data, size);
  uint64_t names = 0;
  tessivar::ReadUsnJournal(journal, [&names](const tessivar::UsnRecord& r) {
    names += r.name ? r.name->size() : 0;
    names += tessivar::UsnReasonNames(r.reason).size();
    if (r.timestamp) names += tessivar::NtfsTimeText(*r.timestamp).size();
  });
  // Each page decoded on its own, cut at every 8-byte step, as a damaged neighbour would leave it.
  for (size_t at = 0; at < size && at < 4096; at += 8) {
    std::vector<unsigned char> rest(data + at, data + size);
    tessivar::UsnRecord record;
    std::string why;
    tessivar::DecodeUsnRecord(rest.data(), rest.size(), at, record, &why);
  }
  constexpr uint32_t kRecord = 1024;
  tessivar::MftNameIndex index;
  index.Build(kRecord, size / kRecord, [data, size](uint64_t first, uint64_t count, unsigned char* out, std::string*) {
    uint64_t whole = std::min<uint64_t>(count, size / kRecord - first);
    std::memcpy(out, data + first * kRecord, whole * kRecord);
    return whole;
  });
  for (uint64_t r = 0; r < index.records(); ++r) names += index.PathOf(r).size();
  return names == UINT64_MAX;
}
