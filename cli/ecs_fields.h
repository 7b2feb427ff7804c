#pragma once
// The Elastic Common Schema names of what a scan prints as JSON Lines: one object per row and one
// summing up the scan. Every field is one entry of the table in ecs_fields.cpp; docs/feeds.md and
// docs/feeds.schema.json describe the same fields.

#include <string>

#include "cli/output.h"
#include "results/result_row.h"

namespace tessivar::cli {

inline constexpr const char* kDatasetStreams = "tessivar.stream";  // scan's rows
inline constexpr const char* kDatasetOrigins = "tessivar.origin";  // origins' rows
inline constexpr const char* kDatasetScan = "tessivar.scan";       // the summing-up line
inline constexpr const char* kDatasetJournal = "tessivar.journal";  // journal's records

// What every line of one run shares.
struct FeedContext {
  std::string dataset;  // of the rows: kDatasetStreams or kDatasetOrigins
  std::string host_name;
  // No line, its newline included, longer than this (0: no bound). The longest strings of a line
  // that would be are cut, ending in U+2026, and named in tessivar.cut.
  size_t max_line = 0;
};
// The least --max-line takes: room for every field of a row cut short.
inline constexpr size_t kMinMaxLine = 2048;

// One line's JSON object, without the newline.
std::string EcsRow(const ResultRow& row, const FeedContext& context);
// `end_ms`: when the scan ended, Unix milliseconds.
std::string EcsSummary(const ScanFigures& figures, int64_t end_ms, const FeedContext& context);

// ISO 8601 in UTC with milliseconds ("2024-05-01T10:00:00.250Z"); empty outside the years 1 to
// 9999, which a date field can't hold.
std::string EcsTime(int64_t unix_ms);

}  // namespace tessivar::cli
