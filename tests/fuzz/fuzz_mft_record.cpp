// One $MFT record, fixups and all, then its attributes as the record-by-record reading of a
// damaged volume takes them (runs and attribute lists included). The record size follows the
// input: its length rounded up to whole 512-byte sectors (at most 4096), zeros after the input.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ntfs/mft_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t record_size = std::clamp<size_t>((size + 511) / 512 * 512, 512, 4096);
  // Its own allocation of exactly the record size, so any read past it is caught.
  std::vector<unsigned char> record(record_size, 0);
  std::memcpy(record.data(), data, std::min(size, record_size));
  tessivar::MftRecordModel model;
  if (tessivar::ParseMftRecord(record.data(), record.size(), model) == tessivar::MftRecordStatus::kValid) {
    std::vector<tessivar::MftAttribute> attributes;
    tessivar::ListMftAttributes(record.data(), record.size(), attributes);
    for (const auto& a : attributes) {
      if (a.type == 0x20 && a.resident) {
        bool whole = false;
        tessivar::AttributeListReferences(reinterpret_cast<const unsigned char*>(a.value.data()), a.value.size(), &whole);
      }
    }
  }
  // The input as a mapping pairs array on its own.
  std::vector<unsigned char> pairs(data, data + size);
  std::vector<tessivar::MftRun> runs;
  tessivar::DecodeRunList(pairs.data(), pairs.size(), 0, runs);
  return 0;
}
