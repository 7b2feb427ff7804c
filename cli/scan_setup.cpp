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

ScanRequest MakeScanRequest(const ScanFlags& flags) {
  WarnOfRefusedSettings();
  ScanRequest request;
  ScanOptions& o = request.options;
  LoadScanOptions(SettingsFolder(), o);  // defaults when there is no file
  GeneralOptions general;
  LoadGeneralOptions(SettingsFolder(), general);
  if (flags.no_subfolders) o.ScanSubfolders = false;
  if (flags.no_folder_streams) o.CheckStreamInFolder = false;
  if (flags.ignore_known) o.IgnoreKnownStreams = true;
  if (flags.list_empty) o.IgnoreZeroSizeStreams = false;
  if (flags.modern_known) o.ModernKnownStreams = true;
  if (!flags.shadows.empty()) o.ShadowCopies = true;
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
    SaveBannerToFile(input.banner_path);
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
