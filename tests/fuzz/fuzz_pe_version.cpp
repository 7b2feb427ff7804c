// The version resource of a PE image: the whole input is the image.

#include <cstdint>
#include <string_view>

#include "analysis/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view image(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"OriginalFilename", "CompanyName", "FileVersion"}) {
    tessivar::ReadPeVersionString(image, name);
  }
  return 0;
}
