#pragma once
// Everything that is not about the reach of a scan: the thread limit, the viewers, the warning
// before running a stream, the online services and starting with the desktop.

#include <cstdint>
#include <string>

namespace tessivar {

// The application that shows a stream when nothing better is registered. For executable streams
// it only ever opens the copy for reading. Empty when none of the editors it knows is here: View
// then opens the copy in the desktop's viewer for its type. Defined with the viewer code.
std::string DefaultViewerAppPath(bool executable_stream);

// On a reserved domain, so that no build asks a server this project does not run.
inline constexpr char kDefaultUpdateServerUrl[] = "http://updates.tessivar.example";
// The options file's key for the server; a key of our own, read and written only through the record.
inline constexpr char kUpdateServerUrlKey[] = "UpdateServerUrl";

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
  // Where the update check asks for the version document (kUpdateServerUrlKey).
  std::string UpdateServerUrl = kDefaultUpdateServerUrl;
};

inline constexpr char kGeneralOptionsFileName[] = "Tessivar_GlobalOptions.ini";
inline constexpr char kGeneralOptionsSection[] = "Morvandil_Global_Options";
// The highest thread limit kept from the file; anything above it gets the computed default.
inline constexpr uint32_t kMaximumThreadCountLimit = 5000;

// The record of a first run: the computed thread limit, the default viewers, the flags above.
GeneralOptions DefaultGeneralOptions();

// Reads the options file of `folder` (SettingsFolder() in the program). False when there is no
// readable file; `options` then holds DefaultGeneralOptions(). When the file exists, a missing or
// empty key takes its default, except UseDefaultThreadCount, which is then off.
bool LoadGeneralOptions(const std::string& folder, GeneralOptions& options);

// Writes all eleven keys into the file of `folder`, creating it when missing. False only when the
// first key can't be written; later failures are passed over and the other keys still written.
bool SaveGeneralOptions(const std::string& folder, const GeneralOptions& options);

}  // namespace tessivar
