#pragma once
// How the CLI shows what Zone.Identifier streams say: the "zone" object of a JSON row, the lines
// of `info`, and the origins list. URLs come from the disk: they are escaped for the output they
// go to and never opened.

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "actions/stream_address.h"
#include "analysis/zone_origin.h"
#include "cli/output.h"
#include "results/result_row.h"

namespace tessivar::cli {

nlohmann::ordered_json ZoneJson(const ZoneRecord& record);

// The zone lines `info` adds for a Zone.Identifier stream.
void PrintZoneInfo(std::ostream& out, const StreamAddress& address);

// One file that carries a Zone.Identifier stream.
struct OriginEntry {
  std::string file;
  std::string stream_path;
  ZoneOrigin origin;
  int partition = 0;  // the partition of a disk image the file is in; 0 for none
  std::vector<std::string> yara_matches;  // the rules that matched the Zone.Identifier stream
};

// The Zone.Identifier rows of a scan, oldest base file first (unknown creation times last).
std::vector<OriginEntry> CollectOrigins(const std::vector<ResultRow>& rows);

// "2024-05-01 10:00:00 UTC"; empty for an unknown time.
std::string UtcTimeText(std::optional<int64_t> unix_seconds);

void PrintOriginsTable(std::ostream& out, const std::string& location, const std::vector<OriginEntry>& entries);
// The document of scan --json with "origins" for "rows". `terminal`: in ASCII, as PrintJson writes it. `with_yara` (rules were given): each
// entry tells which rules matched its Zone.Identifier stream.
void PrintOriginsJson(std::ostream& out, const ScanFigures& figures, const std::vector<OriginEntry>& entries,
                      bool terminal = false, bool with_yara = false);
// `terminal`: every text field made ShowableText, as the table shows it; for a file or pipe the
// fields stay exact.
void PrintOriginsCsv(std::ostream& out, const std::vector<OriginEntry>& entries, bool terminal = false,
                     bool with_yara = false);

}  // namespace tessivar::cli
