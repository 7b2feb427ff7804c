#pragma once
// How the CLI prints a scan: a table for people, JSON for scripts.

#include "scan/shadow_scan.h"
#include <ostream>
#include <string>
#include <vector>

#include "cli/terminal.h"
#include "results/result_row.h"
#include "scan/scan_engine.h"

namespace tessivar::cli {

struct ScanFigures {
  std::string location;
  std::string method;  // a location's scan: "device" or "walk"; empty for an image
  long folders = 0, files = 0, total = 0, dangerous = 0, suspicious = 0, analysis = 0;
  unsigned long long elapsed_ms = 0;
  bool aborted = false;
  std::string message;  // the final message of the scan
  std::string incomplete;  // an image that could not be read whole: why
  bool complete = true;    // not stopped, no errors, an image read whole
  std::vector<ScanError> errors;  // paths that could not be listed or opened, then the volumes'
                                  // reasons of `incomplete`, each once
  size_t volume_errors = 0;       // how many at the end of `errors` are the volumes' reasons
  bool yara = false;  // rules were given: every row tells which matched it
  bool shadows = false;  // shadow copies were asked for: the document lists the stores read
  std::vector<SnapshotFigures> snapshots;
};

// Why a scan did not read everything, for the one line it prints on stderr; empty when complete.
std::string IncompleteSummary(const ScanFigures& figures);
// The JSON name of the kind of source that listed a row: "ntfs-3g-windows", "ntfs-3g-xattr",
// "samba-xattr", "image" ("backup-records" for raw records).
const char* SourceKey(SourceKind kind);

// Whether any row lies in a partition of a disk image.
bool AnyPartition(const std::vector<ResultRow>& rows);

// `terminal`: written in ASCII, every other character as a \uXXXX escape, so nothing in a name acts
// on the terminal and a JSON reader still gets the text exact.
void PrintJson(std::ostream& out, const ScanFigures& figures, const std::vector<ResultRow>& rows,
               bool terminal = false);
// `color`: each row in its level's colours (for a terminal).
void PrintTable(std::ostream& out, const ScanFigures& figures, const std::vector<ResultRow>& rows,
                bool color = false);
// `terminal`: every field made ShowableText; CSV for a file or pipe stays exact. `with_yara`
// adds the column of the rules that matched, ";"-separated.
void PrintCsv(std::ostream& out, const std::vector<ResultRow>& rows, bool terminal = false, bool with_yara = false);

}  // namespace tessivar::cli
