// One $MFT record, fixups and all. The record size follows the input: its length rounded up to
// whole 512-byte sectors (at most 4096), zeros after the input.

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
  tessivar::ParseMftRecord(record.data(), record.size(), model);
  return 0;
}
