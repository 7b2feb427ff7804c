#pragma once
// What a scan from the command line takes from the settings files, the flags and the analysis.

#include <string>
#include <vector>

#include "cli/output.h"
#include "scan/scan_run.h"

namespace tessivar::cli {

struct ScanFlags {
  bool no_subfolders = false;
  bool no_folder_streams = false;
  bool ignore_known = false;
  bool list_empty = false;
  bool no_rating = false;  // list only: no content type, level or colour
  bool modern_known = false;
  std::string shadows;  // --shadows: "changed" (the default when given) or "all"; empty: not given
  long threads = -1;  // -1: from the settings
};

// The settings files of the settings folder, overridden for this run by the flags.
ScanRequest MakeScanRequest(const ScanFlags& flags);

// Says on stderr which settings files are refused for their size (their defaults are used).
void WarnOfRefusedSettings();

// Writes the HTML report of a finished scan; false with `error` set when it can't.
bool WriteReport(const std::string& file, const ScanFigures& figures, const ScanStatus& status,
                 const ScanCountValues& counts, std::vector<ResultRow> rows, std::string& error);

}  // namespace tessivar::cli
