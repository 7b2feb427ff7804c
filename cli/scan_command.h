#pragma once
// The scan as `tessivar-cli scan` runs it, shared by the commands that print its rows their own
// way (origins): the same options, sources, progress line, Ctrl-C and exit codes.

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/output.h"
#include "cli/scan_setup.h"
#include "scan/scan_run.h"

namespace tessivar::cli {

// The scan's options and location as given.
struct ScanArgs {
  std::string location;
  std::string image;
  bool all = false;
  MountWay mount_way = MountWay::kAuto;  // set from --via-device and --via-mount once parsed
  bool json = false;
  bool csv = false;
  bool jsonl = false;
  size_t max_line = 0;    // --jsonl: no line longer than this many bytes (0: no bound)
  bool bodyfile = false;  // scan's own
  std::string report;
  std::string threads;
  ScanFlags flags;
  std::vector<std::string> yara;        // rules files or folders
  std::vector<std::string> known_bad;   // hash lists
  std::vector<std::string> known_good;
  int partition = 0;    // a disk image's partition N alone
  uint64_t offset = 0;  // a disk image's volume at this byte alone (with --offset)
  bool sweep = false;   // every sector of a disk image's unallocated space searched
};

// Adds the scan's options and LOCATION operand to `command`.
void AddScanOptions(CLI::App& command, ScanArgs& args);

struct FinishedScan {
  bool ran = false;  // false: usage or location refused, nothing to print
  int status = 2;    // the exit status: 0, 1 (dangerous or suspicious), 2 or 3 (incomplete)
  bool json = false;
  bool csv = false;
  ScanFigures figures;
  std::vector<ResultRow> rows;
};

// Given each file's rows as soon as they are final, from the scanning threads (several at once).
using RowSink = std::function<void(const std::vector<ResultRow>& rows)>;

// Checks the parsed options of `command` together, runs the scan to its end and writes the report
// when asked. `adjust` may change the request before the scan starts; `sink`, when given, sees
// the rows while the scan runs.
FinishedScan RunScanFromArguments(const CLI::App& command, ScanArgs args,
                                  const std::function<void(ScanRequest&)>& adjust = {}, RowSink sink = {});

// The JSON Lines a command prints: its rows while the scan runs (only those `keep` takes, when
// given), then the summing-up line. Returns the exit status.
int RunScanAsJsonLines(const CLI::App& command, const ScanArgs& args, const std::string& dataset,
                       const std::function<void(ScanRequest&)>& adjust = {},
                       const std::function<bool(const ResultRow&)>& keep = {});

}  // namespace tessivar::cli
