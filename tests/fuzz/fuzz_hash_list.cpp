// A hash list as the user hands it: parsed, then asked about digests of each length.

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/hash_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto list = tessivar::HashList::Parse("list.txt", text, &error);
  if (!list) return 0;
  tessivar::StreamDigests digests{std::string(32, 'a'), std::string(40, 'B'), std::string(64, '0')};
  list->Contains(digests);
  list->Contains({});
  return 0;
}
