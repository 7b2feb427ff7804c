#include "settings/scan_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/system.h"
#include "settings/ini_reader.h"

namespace tessivar {
namespace {

struct FlagKey {
  const char* key;
  bool ScanOptions::*field;
};

// Reading order of the flags.
constexpr FlagKey kFlagKeys[] = {
    {"ScanSubfolders", &ScanOptions::ScanSubfolders},
    {"CheckStreamInFolder", &ScanOptions::CheckStreamInFolder},
    {"IgnoreKnownStreams", &ScanOptions::IgnoreKnownStreams},
    {"IgnoreZeroSizeStreams", &ScanOptions::IgnoreZeroSizeStreams},
    {"UseSearchFilter", &ScanOptions::UseSearchFilter},
    {"ModernKnownStreams", &ScanOptions::ModernKnownStreams},
    {"ShadowCopies", &ScanOptions::ShadowCopies},
    {"DeletedFiles", &ScanOptions::DeletedFiles},
};

const char* FlagText(bool on) { return on ? "1" : "0"; }

struct TextKey {
  const char* key;
  std::string ScanOptions::*field;
};

constexpr TextKey kHuntKeys[] = {
    {"YaraRules", &ScanOptions::YaraRules},
    {"KnownBadHashes", &ScanOptions::KnownBadHashes},
    {"KnownGoodHashes", &ScanOptions::KnownGoodHashes},
};

// A positive decimal number of any size; anything else keeps `fallback`.
int64_t PositiveNumber(const std::string& text, int64_t fallback) {
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno || end == text.c_str() || value <= 0) return fallback;
  // "256MB" is not 256: a number followed by anything but blanks is no number.
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0' ? value : fallback;
}

}  // namespace

bool LoadScanOptions(const std::string& folder, ScanOptions& options) {
  CIniReader ini;
  ini.setFileName(SettingsFilePath(folder, kScanSettingsFileName));
  const ScanOptions defaults;
  options = defaults;
  if (!ini.isFileExists()) return false;
  std::string text;
  for (const FlagKey& flag : kFlagKeys) {
    if (ini.readValue(kScanSettingsSection, flag.key, text)) options.*flag.field = ParseIniNumber(text) != 0;
  }
  if (ini.readValue(kScanSettingsSection, "ScanSearchFilter", text)) options.ScanSearchFilter = text;
  for (const TextKey& key : kHuntKeys)
    if (ini.readValue(kScanSettingsSection, key.key, text)) options.*key.field = text;
  if (ini.readValue(kScanSettingsSection, "YaraMaxBytes", text))
    options.YaraMaxBytes = PositiveNumber(text, defaults.YaraMaxBytes);
  if (ini.readValue(kScanSettingsSection, "YaraTimeoutSeconds", text))
    options.YaraTimeoutSeconds = static_cast<int32_t>(std::min<int64_t>(PositiveNumber(text, defaults.YaraTimeoutSeconds), INT32_MAX));
  return true;
}

bool SaveScanOptions(const std::string& folder, const ScanOptions& options) {
  CIniReader ini;
  CreateFolderTree(folder);  // the first save makes the settings folder
  ini.setFileName(SettingsFilePath(folder, kScanSettingsFileName));
  const char* section = kScanSettingsSection;
  if (!ini.writeValue(section, "ScanSubfolders", FlagText(options.ScanSubfolders))) return false;
  ini.writeValue(section, "CheckStreamInFolder", FlagText(options.CheckStreamInFolder));
  ini.writeValue(section, "IgnoreKnownStreams", FlagText(options.IgnoreKnownStreams));
  ini.writeValue(section, "IgnoreZeroSizeStreams", FlagText(options.IgnoreZeroSizeStreams));
  ini.writeValue(section, "UseSearchFilter", FlagText(options.UseSearchFilter));
  ini.writeValue(section, "ScanSearchFilter", options.ScanSearchFilter);
  ini.writeValue(section, "ModernKnownStreams", FlagText(options.ModernKnownStreams));
  ini.writeValue(section, "ShadowCopies", FlagText(options.ShadowCopies));
  ini.writeValue(section, "DeletedFiles", FlagText(options.DeletedFiles));
  for (const TextKey& key : kHuntKeys) ini.writeValue(section, key.key, options.*key.field);
  ini.writeValue(section, "YaraMaxBytes", std::to_string(options.YaraMaxBytes));
  ini.writeValue(section, "YaraTimeoutSeconds", std::to_string(options.YaraTimeoutSeconds));
  return true;
}

}  // namespace tessivar
