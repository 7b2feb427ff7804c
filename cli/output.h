#pragma once
// How the CLI prints a scan: a table for people, JSON for scripts.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/terminal.h"
#include "evidence/disk_layout.h"
#include "results/result_row.h"
#include "scan/scan_engine.h"
#include "scan/shadow_scan.h"
#include "settings/scan_options.h"

namespace tessivar::cli {

class RowJournal;

// How the rules and lists went, over the streams they read.
struct HuntFigures {
  long read = 0, matched = 0, cut = 0, timed_out = 0, failed = 0;
};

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
  ScanOptions options;  // in effect: the settings file's, overridden by the flags
  bool rating = true;
  bool shadows = false;  // shadow copies were asked for: the document lists the stores read
  std::vector<SnapshotFigures> snapshots;
  std::optional<HuntFigures> hunt;  // rules or lists were given
  std::optional<DiskLayout> layout;  // a disk image's: every byte of it, and what was read
  const RowJournal* journal = nullptr;  // image rows' change journal events, for the JSON document
};

// The options in effect, for the JSON outputs: "subfolders", "folder_streams", ... .
nlohmann::ordered_json OptionsJson(const ScanFigures& figures);

// The reason `errors` gives for a scan stopped by Ctrl-C or a signal before it ended.
inline constexpr char kStoppedReason[] = "the scan was stopped before it ended: what it had not reached is not listed";

// {"read", "matched", "cut", "timed_out", "failed"}, for the JSON outputs.
nlohmann::ordered_json HuntJson(const HuntFigures& hunt);

// Why a scan did not read everything, for the one line it prints on stderr; empty when complete.
std::string IncompleteSummary(const ScanFigures& figures);
// The JSON name of the kind of source that listed a row: "ntfs-3g-windows", "ntfs-3g-xattr",
// "samba-xattr", "image" ("backup-records" for raw records).
const char* SourceKey(SourceKind kind);

// The stream's name as the volume holds it, whichever source read it: an image's rows name a
// stream in its address form, where a backslash is doubled (a UTF-16 unit no text can hold, a lone
// surrogate, stays \uXXXX there: no source gives it as text).
std::string StreamNameOnVolume(const ResultRow& row);

// Whether any row lies in a partition of a disk image, or in a volume there no table lists.
bool AnyPartition(const std::vector<ResultRow>& rows);

// The document `scan --json` prints, with `list` under `list_key` ("rows"; origins: "origins"):
// location, method, options, statistics, the list, complete, errors, error.
nlohmann::ordered_json ScanDocument(const ScanFigures& figures, const char* list_key, nlohmann::ordered_json list);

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
