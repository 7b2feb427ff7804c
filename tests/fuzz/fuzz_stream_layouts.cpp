// The whole-stream checks of a resource fork and a property set, over the same bytes.

#include <cstdint>
#include <string_view>

#include "analysis/stream_layouts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  tessivar::IsWholeResourceFork(content);
  tessivar::IsWholePropertySet(content);
  return 0;
}
