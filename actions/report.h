#pragma once
// The HTML scan report: the banner, the scan statistics, the counts per threat level, one
// colour-coded table row per result row, the legend and the footer, all on one line.
// Every text that comes from the scanned volume or the window is HTML-escaped.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream_source.h"
#include "results/result_row.h"
#include "scan/scan_engine.h"

namespace tessivar {

inline constexpr char kProgramVersion[] = "1.5";
// The product's addresses, on a reserved domain like the update server's: no click ever reaches a
// host this project does not run. The window, the About box and the report all take them from here.
inline constexpr char kProductPageUrl[] = "https://tessivar.example/";
inline constexpr char kMakerWebAddress[] = "www.tessivar.example";
inline constexpr char kMakerContact[] = "info@tessivar.example";
inline constexpr char kDefaultReportFileName[] = "StreamScanResult.html";
// Shown by the caller when ExportResultToFile fails.
inline constexpr char kExportFailedMessage[] =
    "Failed to create file for exporting the scan results.\nMake sure you have specified valid file path.";

struct ReportDate {
  int day = 1;
  int month = 1;
  int year = 1970;
};

// What the report shows: a snapshot of the result rows, the status texts and the counters.
struct ReportInput {
  std::vector<ResultRow> rows;
  std::string location;  // the scan location as the user gave it
  std::string scanned;   // the "Scanned:" status text, " %ld folders, %ld files"
  std::string elapsed;   // the elapsed-time status text
  int32_t total_streams = 0;
  int32_t dangerous_streams = 0;
  int32_t suspicious_streams = 0;
  int32_t analysis_streams = 0;
  ReportDate date;  // the day of the export, not of the scan
  std::string version = kProgramVersion;
  std::string product_page = kProductPageUrl;
  std::string maker_web_address = kMakerWebAddress;
};

// Today in local time.
ReportDate TodayLocalDate();

// A report input from a finished scan's rows, status texts and counters, for `location`, dated
// today.
ReportInput ReportInputFromScan(std::vector<ResultRow> rows, const ScanStatus& status, const ScanCountValues& counts,
                                const std::string& location);

// "dangerrow", "suspiciousrow", "analysisrow" or "normalrow" from the row's level; rows not drawn in
// black are "normalrow".
std::string ReportRowClass(const ResultRow& row);

// & < > " ' as character references.
std::string HtmlEscape(const std::string& text);

// The whole document.
std::string BuildReportHtml(const ReportInput& input);

// Writes the report to `report_path` through OutputFile (a file lands only whole; a FIFO or
// /dev/stdout gets the document in place), and nothing beside it: the banner is inside. False when the report can't be opened or written: then `why` holds the system's reason
// ("No space left on device"), an old report is left as it was and nothing made for this one stays.
bool ExportResultToFile(const std::string& report_path, const ReportInput& input, std::string* why = nullptr);

// kExportFailedMessage followed by the system's reason, when there is one.
std::string ExportFailedText(const std::string& why);

}  // namespace tessivar
