#include "cli/scan_setup.h"

#include "analysis/threat_rating.h"
#include "scan/thread_count.h"

namespace tessivar::cli {

ScanRequest MakeScanRequest(const ScanFlags& flags) {
  ScanRequest request;
  ScanOptions& o = request.options;
  if (flags.no_subfolders) o.ScanSubfolders = false;
  if (flags.no_folder_streams) o.CheckStreamInFolder = false;
  if (flags.ignore_known) o.IgnoreKnownStreams = true;
  if (flags.list_empty) o.IgnoreZeroSizeStreams = false;
  request.analyzer = PerformStreamAnalysis;
  request.maximum_thread_count = flags.threads >= 0 ? static_cast<uint32_t>(flags.threads) : GetDefaultThreadCount();
  return request;
}

bool WriteReport(const std::string&, const ScanFigures&, const ScanStatus&, const std::vector<ResultRow>&,
                 std::string& error) {
  error = "the HTML report is not available in this build";
  return false;
}

}  // namespace tessivar::cli
