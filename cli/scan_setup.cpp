#include "cli/scan_setup.h"

#include <iostream>

#include "actions/report.h"
#include "platform/system.h"
#include "analysis/modern_known_streams.h"
#include "analysis/threat_rating.h"
#include "analysis/zone_origin.h"
#include "settings/thread_count.h"
#include "settings/general_options.h"
#include "settings/ini_reader.h"
#include "settings/scan_options.h"

namespace tessivar::cli {

void WarnOfRefusedSettings() {
  for (const char* name : {kScanSettingsFileName, kGeneralOptionsFileName}) {
    std::string refusal = SettingsFileRefusal(SettingsFilePath(SettingsFolder(), name));
    if (!refusal.empty()) std::cerr << "tessivar-cli: " << ShowableText(refusal) << "\n";
  }
}

const ScanToggle kScanToggles[5] = {
    {"--subfolders", "--no-subfolders", "ScanSubfolders", &ScanOptions::ScanSubfolders, false, "subfolders off",
     "subfolders", "Scan the location's subfolders too", "Only the location's own files (and its own streams)"},
    {"--folder-streams", "--no-folder-streams", "CheckStreamInFolder", &ScanOptions::CheckStreamInFolder, false,
     "folder streams off", "folder_streams", "List the streams of folders too", "Skip the streams of folders"},
    {"--ignore-known", "--no-ignore-known", "IgnoreKnownStreams", &ScanOptions::IgnoreKnownStreams, true,
     "known streams left out", "ignore_known", "Leave out streams that Windows and common programs attach",
     "List the known streams too"},
    {"--skip-empty", "--list-empty", "IgnoreZeroSizeStreams", &ScanOptions::IgnoreZeroSizeStreams, true,
     "empty streams left out", "skip_empty", "Leave out streams of size 0 (the default)", "List streams of size 0 as well"},
    {"--modern-known", "--no-modern-known", "ModernKnownStreams", &ScanOptions::ModernKnownStreams, true,
     "today's harmless streams known", "modern_known", "Also know the harmless streams of today's Windows and programs",
     "Know only the classic list of harmless streams"},
};

void AddScanToggles(CLI::App& command) {
  for (const ScanToggle& t : kScanToggles) {
    command.add_flag(t.on_flag, t.on_help);
    command.add_flag(t.off_flag, t.off_help);
  }
}

void ReadScanToggles(const CLI::App& command, ScanFlags& flags) {
  for (const CLI::Option* option : command.parse_order())
    for (const ScanToggle& t : kScanToggles) {
      if (option->check_lname(t.on_flag + 2)) flags.toggles.push_back({&t, true});
      if (option->check_lname(t.off_flag + 2)) flags.toggles.push_back({&t, false});
    }
}

namespace {

bool Given(const ScanFlags& flags, const ScanToggle& toggle) {
  for (const auto& [t, on] : flags.toggles)
    if (t == &toggle) return true;
  return false;
}

// "subfolders off (--subfolders)" for each setting of the file that narrows the scan unasked.
std::vector<std::string> NarrowingSettings(const ScanOptions& from_file, const ScanFlags& flags) {
  const ScanOptions defaults;
  std::vector<std::string> said;
  for (const ScanToggle& t : kScanToggles) {
    bool value = from_file.*t.member;
    if (value == defaults.*t.member || value != t.narrowing || Given(flags, t)) continue;
    said.push_back(std::string(t.narrowed) + " (" + (t.narrowing ? t.off_flag : t.on_flag) + " undoes it)");
  }
  if (flags.max_bytes < 0 && from_file.YaraMaxBytes < defaults.YaraMaxBytes)
    said.push_back("YARA sees " + std::to_string(from_file.YaraMaxBytes) + " bytes of a stream (--yara-max-bytes)");
  if (flags.timeout_seconds < 0 && from_file.YaraTimeoutSeconds < defaults.YaraTimeoutSeconds)
    said.push_back("YARA gives up after " + std::to_string(from_file.YaraTimeoutSeconds) + " s (--yara-timeout)");
  return said;
}

}  // namespace

ScanRequest MakeScanRequest(const ScanFlags& flags, const std::string& command) {
  WarnOfRefusedSettings();
  ScanRequest request;
  ScanOptions& o = request.options;
  LoadScanOptions(SettingsFolder(), o);  // defaults when there is no file
  std::vector<std::string> narrowing = NarrowingSettings(o, flags);
  if (!narrowing.empty()) {
    std::string text;
    for (const auto& s : narrowing) text += (text.empty() ? "" : ", ") + s;
    std::cerr << "tessivar-cli " << command << ": scan settings ("
              << ShowableText(SettingsFilePath(SettingsFolder(), kScanSettingsFileName)) << "): " << text << "\n";
  }
  GeneralOptions general;
  LoadGeneralOptions(SettingsFolder(), general);
  for (const auto& [t, on] : flags.toggles) o.*(t->member) = on;
  o.SystemStreams = flags.system_streams;
  if (flags.max_bytes >= 0) o.YaraMaxBytes = flags.max_bytes;
  if (flags.timeout_seconds >= 0) o.YaraTimeoutSeconds = flags.timeout_seconds;
  if (!flags.shadows.empty()) o.ShadowCopies = true;
  if (flags.deleted) o.DeletedFiles = true;
  request.all_shadow_rows = flags.shadows == "all";
  request.analyzer = WithZoneOrigins(flags.no_rating ? ScanEngine::Analyzer() : PerformStreamAnalysis);
  request.known_by_content = IsModernKnownStream;
  request.maximum_thread_count =
      flags.threads >= 0 ? static_cast<uint32_t>(flags.threads) : general.MaximumThreadCount;
  return request;
}

bool WriteReport(const std::string& file, const ScanFigures& figures, const ScanStatus& status,
                 const ScanCountValues& counts, std::vector<ResultRow> rows, std::string& error) {
  ReportInput input = ReportInputFromScan(std::move(rows), status, counts, figures.location);
  std::string why;
  if (IsSameFileAs(file, 1)) {
    // A report to our own standard output goes through it, so what follows is not written over it.
    std::cout << BuildReportHtml(input);
    std::cout.flush();
    if (std::cout) return true;
  } else if (ExportResultToFile(file, input, &why)) {
    return true;
  }
  error = ExportFailedText(why);
  return false;
}

}  // namespace tessivar::cli
