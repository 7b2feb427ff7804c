#pragma once
// What a scan from the command line takes from the settings files, the flags and the analysis.

#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/output.h"
#include "scan/scan_run.h"

namespace tessivar::cli {

// A setting of the scan settings file that a flag pair turns on or off for one run.
struct ScanToggle {
  const char* on_flag;   // "--subfolders"
  const char* off_flag;  // "--no-subfolders"
  const char* key;       // the settings file's key
  bool ScanOptions::*member;
  bool narrowing;        // the value with which the scan looks at less
  const char* narrowed;  // how the notice names it narrowed: "subfolders off"
  const char* json_key;  // its name among the options in effect
  const char* on_help;
  const char* off_help;
};
extern const ScanToggle kScanToggles[5];

struct ScanFlags {
  // The toggles given, in the order given: the last of a pair counts.
  std::vector<std::pair<const ScanToggle*, bool>> toggles;
  bool no_rating = false;  // list only: no content type, level or colour
  bool system_streams = false;  // the file system's own streams too (a volume read directly)
  long threads = -1;       // -1: from the settings
  std::string yara_max_bytes, yara_timeout;  // as given; empty: from the settings
  int64_t max_bytes = -1;
  int32_t timeout_seconds = -1;
  bool deleted = false;  // --deleted: deleted files' streams too
  std::string shadows;  // --shadows: "changed" (the default when given) or "all"; empty: not given
};

// Adds the flag pair of every toggle to `command`.
void AddScanToggles(CLI::App& command);
// The toggles `command` was given, in order.
void ReadScanToggles(const CLI::App& command, ScanFlags& flags);

// The settings files of the settings folder, overridden for this run by the flags. A setting of
// the file that narrows what the scan looks at, and no flag overrode, is said on stderr with the
// file it came from and the flag that undoes it, prefixed "tessivar-cli COMMAND: ".
ScanRequest MakeScanRequest(const ScanFlags& flags, const std::string& command = "scan");

// Says on stderr which settings files are refused for their size (their defaults are used).
void WarnOfRefusedSettings();

// Writes the HTML report of a finished scan; false with `error` set when it can't.
bool WriteReport(const std::string& file, const ScanFigures& figures, const ScanStatus& status,
                 const ScanCountValues& counts, std::vector<ResultRow> rows, std::string& error);

}  // namespace tessivar::cli
