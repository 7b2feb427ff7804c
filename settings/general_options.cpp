#include "settings/general_options.h"

#include "settings/thread_count.h"
#include "platform/system.h"
#include "settings/ini_reader.h"

namespace tessivar {
namespace {

const char* FlagText(bool on) { return on ? "1" : "0"; }

}  // namespace

GeneralOptions DefaultGeneralOptions() {
  GeneralOptions options;
  options.MaximumThreadCount = GetDefaultThreadCount();
  options.ExecutableStream_AppPath = DefaultViewerAppPath(true);
  options.NonExecutableStream_AppPath = DefaultViewerAppPath(false);
  options.UseDefaultThreadCount = true;
  return options;
}

bool LoadGeneralOptions(const std::string& folder, GeneralOptions& options) {
  CIniReader ini;
  ini.setFileName(SettingsFilePath(folder, kGeneralOptionsFileName));
  options = DefaultGeneralOptions();
  if (!ini.isFileExists()) return false;

  const char* section = kGeneralOptionsSection;
  std::string text;
  // Read as unsigned, so a negative count is out of range too; 0 is kept.
  if (ini.readValue(section, "MaximumThreadCount", text)) {
    uint32_t count = static_cast<uint32_t>(ParseIniNumber(text));
    if (count <= kMaximumThreadCountLimit) options.MaximumThreadCount = count;
  }
  auto read_flag = [&](const char* key, bool& field) {
    if (ini.readValue(section, key, text)) field = ParseIniNumber(text) != 0;
  };
  options.UseDefaultThreadCount = false;  // an existing file without the key means "off"
  read_flag("UseDefaultThreadCount", options.UseDefaultThreadCount);
  read_flag("UseDefaultApp", options.UseDefaultApp);
  read_flag("RunAtStartup", options.RunAtStartup);
  read_flag("Threat_VirusTotal", options.Threat_VirusTotal);
  read_flag("Threat_Expert", options.Threat_Expert);
  read_flag("Threat_Malwarehash", options.Threat_Malwarehash);
  read_flag("ShowWarning", options.ShowWarning);
  if (ini.readValue(section, "ExecutableStream_AppPath", text)) options.ExecutableStream_AppPath = text;
  if (ini.readValue(section, "NonExecutableStream_AppPath", text)) options.NonExecutableStream_AppPath = text;
  if (ini.readValue(section, kUpdateServerUrlKey, text)) options.UpdateServerUrl = text;
  return true;
}

bool SaveGeneralOptions(const std::string& folder, const GeneralOptions& options) {
  CIniReader ini;
  CreateFolderTree(folder);  // the first save makes the settings folder
  ini.setFileName(SettingsFilePath(folder, kGeneralOptionsFileName));
  const char* section = kGeneralOptionsSection;
  if (!ini.writeValue(section, "RunAtStartup", FlagText(options.RunAtStartup))) return false;
  ini.writeValue(section, "UseDefaultApp", FlagText(options.UseDefaultApp));
  ini.writeValue(section, "ShowWarning", FlagText(options.ShowWarning));
  ini.writeValue(section, "Threat_VirusTotal", FlagText(options.Threat_VirusTotal));
  ini.writeValue(section, "Threat_Expert", FlagText(options.Threat_Expert));
  ini.writeValue(section, "Threat_Malwarehash", FlagText(options.Threat_Malwarehash));
  ini.writeValue(section, "MaximumThreadCount", std::to_string(options.MaximumThreadCount));
  ini.writeValue(section, "UseDefaultThreadCount", FlagText(options.UseDefaultThreadCount));
  ini.writeValue(section, "ExecutableStream_AppPath", options.ExecutableStream_AppPath);
  ini.writeValue(section, "NonExecutableStream_AppPath", options.NonExecutableStream_AppPath);
  ini.writeValue(section, kUpdateServerUrlKey, options.UpdateServerUrl);
  return true;
}

}  // namespace tessivar
