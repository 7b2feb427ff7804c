#include "actions/report.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "actions/action_result.h"
#include "actions/banner_image.h"
#include "platform/output_file.h"
#include "platform/system.h"
#include "results/showable_text.h"
#include "scan/scan_engine.h"

namespace tessivar {
namespace {


std::string Number(int32_t value) { return std::to_string(value); }

std::string DateText(const ReportDate& date) {
  char text[64];
  std::snprintf(text, sizeof text, "%2.2d-%2.2d-%4d", date.day, date.month, date.year);
  return text;
}

const char kSectionTitleStyle[] =
    "<br><p style='color: #860003; font-size:16px; font-family: Arial; font-weight:bold;"
    "text-shadow: 1px 1px 2px #C0C0C0;'><strong> ";
const char kListBlockStart[] =
    "<p><div style='border:1px;font-family:Verdana; font-size:12px;padding-left:50px;'>";

void AppendHead(std::string& out) {
  out += "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">";
  out += "<html xmlns=\"http://www.w3.org/1999/xhtml\">";
  out += "<head> <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />";
  out += "<title>Stream Scan Report by Tessivar</title>";
  out += "<style> table { border-collapse:collapse; table-layout:auto; }";
  out += "th { font-family:\"Times New Roman\", Times, serif; font-size:medium;color:white;"
         "background-color:#606060; border:1px solid black; }";
  out += "td { font-family:Verdana; font-size:10px; height:25px; border:1px solid  black; }";
  out += "tr.dangerrow { background-color:#FF5858; color:black}";
  out += "tr.suspiciousrow { background-color:#FFB95B; color:black}";
  out += "tr.analysisrow { background-color:#F2FF78; color:black}";
  out += "tr.normalrow { background-color:#F5F5F5; color:black}";
  out += ".dangerrow { background-color:#FF5858; color:black}";
  out += ".suspiciousrow { background-color:#FFB95B; color:black}";
  out += ".analysisrow { background-color:#F2FF78; color:black}";
  out += ".normalrow { background-color:#F5F5F5; color:black}";
  out += "tr { color:black; }";
  out += ".footer { font-family:verdana; font-size:12px; color:black; }";
  out += "</style> </head>";
}

void AppendSummary(std::string& out, const ReportInput& in) {
  out += "<body style=\"width:98%\">";
  // The banner is inside the page, so that a report sent on keeps it.
  out += "<a style='border:0px;' href=\"" + HtmlEscape(in.product_page) + "\" target='_blank'> <img src=\"" + BannerDataUri() +
         "\" style='border:0px;' width='100%' ></a><br>";
  out += "<center><h1 style='color:black;text-shadow: 1px 1px 2px #C0C0C0;font-family: Arial;'> "
         "STREAM SCAN REPORT  </center></h1> ";
  out += kSectionTitleStyle;
  out += "Scan Statistics: </strong>";
  out += kListBlockStart;
  out += "<p><ul type='square'> <li> Scan Date: " + DateText(in.date) + "</li>";
  out += "<li> Scan location: " + HtmlEscape(ShowableText(in.location)) + "</li>";
  out += "<li> Scanned: " + HtmlEscape(in.scanned) + "</li>";
  out += "<li> Total scan time: " + HtmlEscape(in.elapsed) + "</li>";
  out += "</ul></div>";
  out += kSectionTitleStyle;
  out += "Scan Results: </strong>";
  out += kListBlockStart;
  out += "<p><ul type='square'> <li> Total Streams: " + Number(in.total_streams) + "</li>";
  out += "<li> Dangerous Streams: " + Number(in.dangerous_streams) + "</li>";
  out += "<li> Suspicious Streams: " + Number(in.suspicious_streams) + "</li>";
  out += "<li> Analysis Streams: " + Number(in.analysis_streams) + "</li>";
  out += "</ul></div>";
  out += kSectionTitleStyle;
  out += "Detailed Threat Report: </strong>";
}

void AppendTable(std::string& out, const std::vector<ResultRow>& rows) {
  out += "<p class=\"footer\" style=\"color:#6C6CFF\"> <b> ";
  out += "<table cellspacing=5 cellpadding=5 width=100%> <tr style=\"height:35px\"> "
         "<th style=\"width:8%\">Stream Name</th> <th style=\"width:6%\">Size</th> "
         "<th style=\"width:12%\">Content Type</th> ";
  out += "<th style=\"width:20%\">Threat Information</th><th style=\"width:8%\">Base Type</th>"
         "<th style=\"width:80px\" nowrap=\"nowrap\">File Date</th>  <th>Stream File Path</th> </tr> ";
  for (const ResultRow& row : rows) {
    out += "<tr class=\"" + ReportRowClass(row) + "\">";
    out += "<td>" + HtmlEscape(ShowableText(CellText(row, kColStreamName))) + "</td>";
    out += "<td style='text-align:right;'>" + HtmlEscape(CellText(row, kColSize)) + "</td>";
    out += "<td>" + HtmlEscape(CellText(row, kColContentType)) + "</td>";
    out += "<td>" + HtmlEscape(CellText(row, kColThreatInfo)) + "</td>";
    out += "<td>" + HtmlEscape(CellText(row, kColBaseType)) + "</td>";
    out += "<td style='text-align:right;'>" + HtmlEscape(CellText(row, kColFileDate)) + "</td>";
    out += "<td style='text-align:left;'>" + HtmlEscape(ShowableText(DisplayStreamPath(row))) + "</td>";
    out += "</tr>";
  }
  out += "</table></br></br>";
}

void AppendLegendAndFooter(std::string& out, const ReportInput& in) {
  const char legend_cell[] =
      "<td style='border:0px;vertical-align:middle;'><div style='width:85px;height:16px;"
      "text-align:center;border:1px gray solid' class='";
  out += "<table border=0 cellpadding=5 cellspacing=5 style='height:30px;border:0px' ><tr>";
  out += "<td style='border:0px;vertical-align:middle;font-family:Cambria; font-size:small'> "
         "<b>Threat Levels:</b> </td>";
  out += std::string(legend_cell) + "dangerrow'>Dangerous</div> </td>";
  out += std::string(legend_cell) + "suspiciousrow'>Suspicious </div> </td>";
  out += std::string(legend_cell) + "analysisrow'>Analysis</div> </td>";
  out += "</tr> </table></br>";
  out += " <br/><hr/><div class=\"footer\"> Report generated by <b>'Tessivar'</b> Application (version " +
         HtmlEscape(in.version) + ") from ";
  out += "<a href=\"" + HtmlEscape(in.product_page) + "\">" + HtmlEscape(in.maker_web_address) + ".</a> </div> ";
  out += " <br/> </body> </html> ";
}

}  // namespace

ReportDate TodayLocalDate() {
  auto now = std::chrono::system_clock::now();
  int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  ReportDate date;
  std::sscanf(LocalDateText(seconds).c_str(), "%d-%d-%d", &date.day, &date.month, &date.year);
  return date;
}

ReportInput ReportInputFromScan(std::vector<ResultRow> rows, const ScanStatus& status, const ScanCountValues& counts,
                                const std::string& location) {
  ReportInput input;
  input.rows = std::move(rows);
  input.location = location;
  input.scanned = status.scanned;
  input.elapsed = status.elapsed;
  input.total_streams = counts.total;
  input.dangerous_streams = counts.dangerous;
  input.suspicious_streams = counts.suspicious;
  input.analysis_streams = counts.analysis;
  input.date = TodayLocalDate();
  return input;
}

std::string ReportRowClass(const ResultRow& row) {
  const RowVerdict& v = row.verdict;
  if (v.text_color != 0 || !v.level) return "normalrow";
  switch (*v.level) {
    case ThreatLevel::kDangerous: return "dangerrow";
    case ThreatLevel::kSuspicious: return "suspiciousrow";
    case ThreatLevel::kNeedAnalysis: return "analysisrow";
    case ThreatLevel::kNormal: break;
  }
  return "normalrow";
}

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string BuildReportHtml(const ReportInput& input) {
  std::string out;
  AppendHead(out);
  AppendSummary(out, input);
  AppendTable(out, input.rows);
  AppendLegendAndFooter(out, input);
  return out;
}

bool ExportResultToFile(const std::string& report_path, const ReportInput& input, std::string* why) {
  auto fail = [why] {
    if (why) *why = std::strerror(errno ? errno : EIO);
    return false;
  };
  std::string html = BuildReportHtml(input);
  std::unique_ptr<OutputFile> out = OutputFile::Create(report_path);
  if (!out) return fail();
  // Every write is checked before the report takes the old one's place.
  if (!out->Write(html.data(), html.size())) {
    int code = errno;
    out->Remove();
    errno = code;
    return fail();
  }
  return out->Close() || fail();
}

std::string ExportFailedText(const std::string& why) {
  return WithReason(kExportFailedMessage, why);
}

}  // namespace tessivar
