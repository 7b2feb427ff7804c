// The Zone.Identifier decoder over a stream's whole content, the check that it holds nothing but
// the record, and the text it shows of a record.

#include <cstdint>
#include <string_view>

#include "analysis/zone_identifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  if (auto record = tessivar::DecodeZoneIdentifier(content)) {
    tessivar::ZoneOriginLine(*record);
    tessivar::ZoneName(record->zone_id);
    for (const auto& field : record->other) tessivar::ShowableText(field.value);
  }
  tessivar::IsPlainZoneRecord(content);
  tessivar::ShowableText(content);
  return 0;
}
