// The HTML scan report: the exact page for a small set of rows with hostile names.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "actions/banner_image.h"
#include "actions/report.h"
#include "support/test_support.h"

namespace tessivar {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Noon of 1 February 2020 in local time, so the date cell reads "01-02-2020" in any zone.
int64_t FirstOfFebruary2020() {
  std::tm noon{};
  noon.tm_year = 120;
  noon.tm_mon = 1;
  noon.tm_mday = 1;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&noon));
}

ResultRow MakeRow(const std::string& name, std::optional<ThreatLevel> level, int32_t text_color = 0) {
  ResultRow row;
  row.name = name;
  row.base = std::make_shared<const std::string>("/mnt/c/a&b/x.txt");
  row.size = 1234;
  row.created = FirstOfFebruary2020();
  row.verdict.content_type = "Executable \"PE\"";
  row.verdict.message = "Tom & Jerry's";
  row.verdict.level = level;
  if (level) row.verdict.back_color = static_cast<int32_t>(ThreatLevelColor(*level));
  row.verdict.text_color = text_color;
  return row;
}

ReportInput SampleInput() {
  ReportInput input;
  input.rows.push_back(MakeRow("<script>alert(1)</script>", ThreatLevel::kDangerous));
  input.rows.push_back(MakeRow("s", ThreatLevel::kSuspicious));
  input.location = "/mnt/<x>&\"y\"";
  input.scanned = " 3 folders, 10 files";
  input.elapsed = " 00 hrs 00 min 05 sec";
  input.total_streams = 7;
  input.dangerous_streams = 2;
  input.suspicious_streams = 1;
  input.analysis_streams = 1;
  input.date = {5, 3, 2024};
  input.product_page = "https://tessivar.example/";
  input.maker_web_address = "www.tessivar.example";
  return input;
}

const char kRowCells[] =
    "<td style='text-align:right;'>1,234 B</td><td>Executable &quot;PE&quot;</td><td>Tom &amp; Jerry&#39;s</td>"
    "<td>File</td><td style='text-align:right;'>01-02-2020</td>";

const std::string kExpectedPage = std::string() +
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">"
    "<head> <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />"
    "<title>Stream Scan Report by Tessivar</title>"
    "<style> table { border-collapse:collapse; table-layout:auto; }"
    "th { font-family:\"Times New Roman\", Times, serif; font-size:medium;color:white;background-color:#606060; "
    "border:1px solid black; }"
    "td { font-family:Verdana; font-size:10px; height:25px; border:1px solid  black; }"
    "tr.dangerrow { background-color:#FF5858; color:black}"
    "tr.suspiciousrow { background-color:#FFB95B; color:black}"
    "tr.analysisrow { background-color:#F2FF78; color:black}"
    "tr.normalrow { background-color:#F5F5F5; color:black}"
    ".dangerrow { background-color:#FF5858; color:black}"
    ".suspiciousrow { background-color:#FFB95B; color:black}"
    ".analysisrow { background-color:#F2FF78; color:black}"
    ".normalrow { background-color:#F5F5F5; color:black}"
    "tr { color:black; }"
    ".footer { font-family:verdana; font-size:12px; color:black; }"
    "</style> </head>"
    "<body style=\"width:98%\">"
    "<a style='border:0px;' href=\"https://tessivar.example/\" target='_blank'> "
    "<img src=\"" + BannerDataUri() + "\" style='border:0px;' width='100%' ></a><br>"
    "<center><h1 style='color:black;text-shadow: 1px 1px 2px #C0C0C0;font-family: Arial;'> STREAM SCAN REPORT  "
    "</center></h1> "
    "<br><p style='color: #860003; font-size:16px; font-family: Arial; font-weight:bold;text-shadow: 1px 1px 2px "
    "#C0C0C0;'><strong> Scan Statistics: </strong>"
    "<p><div style='border:1px;font-family:Verdana; font-size:12px;padding-left:50px;'>"
    "<p><ul type='square'> <li> Scan Date: 05-03-2024</li>"
    "<li> Scan location: /mnt/&lt;x&gt;&amp;&quot;y&quot;</li>"
    "<li> Scanned:  3 folders, 10 files</li>"
    "<li> Total scan time:  00 hrs 00 min 05 sec</li>"
    "</ul></div>"
    "<br><p style='color: #860003; font-size:16px; font-family: Arial; font-weight:bold;text-shadow: 1px 1px 2px "
    "#C0C0C0;'><strong> Scan Results: </strong>"
    "<p><div style='border:1px;font-family:Verdana; font-size:12px;padding-left:50px;'>"
    "<p><ul type='square'> <li> Total Streams: 7</li>"
    "<li> Dangerous Streams: 2</li>"
    "<li> Suspicious Streams: 1</li>"
    "<li> Analysis Streams: 1</li>"
    "</ul></div>"
    "<br><p style='color: #860003; font-size:16px; font-family: Arial; font-weight:bold;text-shadow: 1px 1px 2px "
    "#C0C0C0;'><strong> Detailed Threat Report: </strong>"
    "<p class=\"footer\" style=\"color:#6C6CFF\"> <b> "
    "<table cellspacing=5 cellpadding=5 width=100%> <tr style=\"height:35px\"> <th style=\"width:8%\">Stream Name</th> "
    "<th style=\"width:6%\">Size</th> <th style=\"width:12%\">Content Type</th> "
    "<th style=\"width:20%\">Threat Information</th><th style=\"width:8%\">Base Type</th><th style=\"width:80px\" "
    "nowrap=\"nowrap\">File Date</th>  <th>Stream File Path</th> </tr> "
    "<tr class=\"dangerrow\"><td>&lt;script&gt;alert(1)&lt;/script&gt;</td>" + kRowCells +
    "<td style='text-align:left;'>/mnt/c/a&amp;b/x.txt:&lt;script&gt;alert(1)&lt;/script&gt;</td></tr>"
    "<tr class=\"suspiciousrow\"><td>s</td>" + kRowCells +
    "<td style='text-align:left;'>/mnt/c/a&amp;b/x.txt:s</td></tr>"
    "</table></br></br>"
    "<table border=0 cellpadding=5 cellspacing=5 style='height:30px;border:0px' ><tr>"
    "<td style='border:0px;vertical-align:middle;font-family:Cambria; font-size:small'> <b>Threat Levels:</b> </td>"
    "<td style='border:0px;vertical-align:middle;'><div style='width:85px;height:16px;text-align:center;border:1px "
    "gray solid' class='dangerrow'>Dangerous</div> </td>"
    "<td style='border:0px;vertical-align:middle;'><div style='width:85px;height:16px;text-align:center;border:1px "
    "gray solid' class='suspiciousrow'>Suspicious </div> </td>"
    "<td style='border:0px;vertical-align:middle;'><div style='width:85px;height:16px;text-align:center;border:1px "
    "gray solid' class='analysisrow'>Analysis</div> </td>"
    "</tr> </table></br>"
    " <br/><hr/><div class=\"footer\"> Report generated by <b>'Tessivar'</b> Application (version 1.5) from "
    "<a href=\"https://tessivar.example/\">www.tessivar.example.</a> </div> "
    " <br/> </body> </html> ";

TEST(ReportHtmlTest, GoldenPageWithHostileNames) {
  EXPECT_EQ(BuildReportHtml(SampleInput()), kExpectedPage);
}

// A name and a folder that reorder themselves with U+202E ("report<RLO>fdp.exe" reads as
// "reportexe.pdf" in a browser) are shown escaped, as the terminal shows them.
TEST(ReportHtmlTest, DirectionOverridesAndInvisibleCharactersAreShownEscaped) {
  ReportInput input = SampleInput();
  input.rows = {MakeRow("report\xE2\x80\xAE" "fdp.exe", ThreatLevel::kDangerous)};
  input.rows[0].base = std::make_shared<const std::string>("/m/invoice\xE2\x80\xAEtxt.scr\xE2\x80\x8B");
  input.location = "/m\x1B[2J";
  std::string html = BuildReportHtml(input);
  EXPECT_NE(html.find("<td>report\\u202Efdp.exe</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("/m/invoice\\u202Etxt.scr\\u200B:report\\u202Efdp.exe</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("Scan location: /m\\x1B[2J"), std::string::npos);
  EXPECT_EQ(html.find("\xE2\x80"), std::string::npos) << "no override or zero-width space left raw";
  EXPECT_EQ(html.find('\x1B'), std::string::npos);
}

TEST(ReportHtmlTest, NoRowsGiveTheHeaderRowOnly) {
  ReportInput input = SampleInput();
  input.rows.clear();
  std::string page = BuildReportHtml(input);
  EXPECT_NE(page.find("<th>Stream File Path</th> </tr> </table></br></br>"), std::string::npos);
  EXPECT_EQ(page.find("<tr class="), std::string::npos);
  EXPECT_EQ(page.find('\n'), std::string::npos);
}

TEST(ReportHtmlTest, RowClassFromTheLevel) {
  const struct {
    std::optional<ThreatLevel> level;
    int32_t text_color;
    const char* expected;
  } cases[] = {
      {ThreatLevel::kDangerous, 0, "dangerrow"},
      {ThreatLevel::kSuspicious, 0, "suspiciousrow"},
      {ThreatLevel::kNeedAnalysis, 0, "analysisrow"},
      {ThreatLevel::kNormal, 0, "normalrow"},
      {ThreatLevel::kDangerous, 255, "normalrow"},  // text not black
      {ThreatLevel::kDangerous, -1, "normalrow"},   // no colours set
      {std::nullopt, 0, "normalrow"},               // not rated
  };
  for (const auto& c : cases) {
    ResultRow row = MakeRow("n", c.level, c.text_color);
    EXPECT_EQ(ReportRowClass(row), c.expected) << c.text_color;
  }
}

TEST(ReportHtmlTest, EscapesAllFiveMarkupCharacters) {
  EXPECT_EQ(HtmlEscape("<a href='x'>\"T&J\"</a>"),
            "&lt;a href=&#39;x&#39;&gt;&quot;T&amp;J&quot;&lt;/a&gt;");
  EXPECT_EQ(HtmlEscape("plain text"), "plain text");
}

// The page replaces an older report, and nothing lands beside it or in the runtime folder: the
// banner is inside the page.
TEST(ReportExportTest, WritesThePageAndNothingBesideIt) {
  TempDir temp;
  const std::string runtime = temp.path() + "/runtime";
  std::filesystem::create_directory(runtime);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string saved_runtime = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ReportInput input = SampleInput();
  const std::string report = temp.path() + "/StreamScanResult.html";
  WriteFile(report, "an older report");
  ASSERT_TRUE(ExportResultToFile(report, input));
  if (saved) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(ReadFile(report), BuildReportHtml(input));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 2);  // the report and runtime/
  EXPECT_TRUE(std::filesystem::is_empty(runtime));
}

TEST(ReportExportTest, UnwritablePathFailsAndLeavesNothing) {
  TempDir temp;
  ReportInput input = SampleInput();
  WriteFile(temp.path() + "/file", "x");
  EXPECT_FALSE(ExportResultToFile(temp.path() + "/file/report.html", input));
  EXPECT_FALSE(ExportResultToFile(temp.path() + "/missing/report.html", input));
  EXPECT_FALSE(ExportResultToFile("/proc/report.html", input));
  EXPECT_FALSE(std::filesystem::exists(temp.path() + "/missing"));
}

TEST(ReportDateTest, TodayIsAPlausibleLocalDate) {
  ReportDate today = TodayLocalDate();
  EXPECT_GE(today.year, 2024);
  EXPECT_GE(today.month, 1);
  EXPECT_LE(today.month, 12);
  EXPECT_GE(today.day, 1);
  EXPECT_LE(today.day, 31);
}

}  // namespace
}  // namespace tessivar
