#pragma once
// Everything that is not about the reach of a scan: the thread limit, the viewers, the warning
// before running a stream, the online services and starting with the desktop.

#include <cstdint>
#include <string>

namespace tessivar {

// The application that shows a stream when nothing better is registered. For executable streams
// it only ever opens the copy for reading. Defined with the viewer code.
std::string DefaultViewerAppPath(bool executable_stream);

struct GeneralOptions {
  uint32_t MaximumThreadCount = 150;  // replaced by GetDefaultThreadCount when loaded
  std::string NonExecutableStream_AppPath;
  std::string ExecutableStream_AppPath;
  bool UseDefaultApp = false;
  bool ShowWarning = true;
  bool RunAtStartup = false;
  bool Threat_VirusTotal = true;
  bool Threat_Expert = false;
  bool Threat_Malwarehash = false;
  bool UseDefaultThreadCount = true;
};

}  // namespace tessivar
