#pragma once
// What a scan looks at. Defaults are those of a first run.

#include <string>

namespace tessivar {

struct ScanOptions {
  bool ScanSubfolders = true;
  bool CheckStreamInFolder = true;
  bool IgnoreKnownStreams = false;
  bool IgnoreZeroSizeStreams = true;
  bool UseSearchFilter = false;  // stored, never applied by the scan
  std::string ScanSearchFilter = "exe;dll;jpg;bmp;gif;avi;mpeg;wmv";
};

}  // namespace tessivar
