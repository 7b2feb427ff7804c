// tessivar-cli origins end to end on a small NTFS volume with three downloaded files: oldest
// first, read directly from the image and through its mount; the zone on scan's JSON rows and in
// info; the modern known-stream list on and off.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace tessivar::test {
namespace {

using nlohmann::json;

// NTFS keeps times in 100 ns units since 1601; ntfs-3g takes the creation time as that number.
std::string NtfsTime(int64_t unix_seconds) {
  uint64_t t = static_cast<uint64_t>(unix_seconds + 11644473600LL) * 10000000ULL;
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(t >> (8 * i));
  return bytes;
}

std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

constexpr int64_t kOld = 1609459200;  // 2021-01-01 00:00:00 UTC
constexpr int64_t kMid = 1640995200;  // 2022-01-01
constexpr int64_t kNew = 1672531200;  // 2023-01-01
const std::string kHostile = "https://evil.example/<script>alert(1)</script>";

class CliOrigins : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSIVAR_REQUIRE_NTFS();
    volume_ = std::make_unique<NtfsVolume>(dir_.path());
    ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
    // Made newest first, so that the order printed is the creation times' and not the $MFT's.
    Download("new.pdf", "%PDF-1.7", "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=" + kHostile + "\r\n", kNew);
    Download("tools/mid.zip", "PK\x03\x04",
             Utf16Le("[ZoneTransfer]\r\nZoneId=2\r\nReferrerUrl=https://intranet.example/\r\n"
                     "HostUrl=https://intranet.example/mid.zip\r\n"),
             kMid);
    Download("old.exe", std::string(3000, 'x'),
             "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.org/\r\n"
             "HostUrl=https://dl.example.org/old.exe\r\n",
             kOld);
    Download("plain.txt", "no record", "this is not a zone record, just a long line of text", kOld - 10);
    WriteFile(volume_->Path("clean.txt"), "no streams");
    volume_->Unmount();
  }
  void Download(const std::string& file, const std::string& content, const std::string& zone, int64_t created) {
    if (file.find('/') != std::string::npos)
      std::filesystem::create_directories(volume_->Path(file.substr(0, file.rfind('/'))));
    WriteFile(volume_->Path(file), content);
    WriteFile(volume_->Path(file) + ":Zone.Identifier", zone);
    SetXattr(volume_->Path(file), "system.ntfs_crtime", NtfsTime(created));
  }
  int Cli(std::vector<std::string> args, std::string* out, std::string* err = nullptr) {
    args.insert(args.begin(), TESSIVAR_CLI);
    std::string ignored;
    return RunCommand(args, out, err ? err : &ignored, dir_.path());
  }
  TempDir dir_;
  std::unique_ptr<NtfsVolume> volume_;
};

void ExpectDownloadHistory(const json& doc, const std::string& prefix) {
  const auto& origins = doc["origins"];
  ASSERT_EQ(origins.size(), 4u) << doc.dump(1);
  EXPECT_EQ(origins[0]["file"], prefix + "/plain.txt");
  EXPECT_TRUE(origins[0]["zone"].is_null()) << "not a zone record";
  EXPECT_EQ(origins[1]["file"], prefix + "/old.exe");
  EXPECT_EQ(origins[1]["created"], "2021-01-01T00:00:00Z");
  EXPECT_EQ(origins[1]["created_unix"], kOld);
  EXPECT_EQ(origins[1]["size"], 3000);
  EXPECT_EQ(origins[1]["zone"]["zone"], "Internet");
  EXPECT_EQ(origins[1]["zone"]["host_url"], "https://dl.example.org/old.exe");
  EXPECT_EQ(origins[1]["zone"]["referrer_url"], "https://example.org/");
  EXPECT_EQ(origins[2]["file"], prefix + "/tools/mid.zip");
  EXPECT_EQ(origins[2]["zone"]["zone_id"], 2);
  EXPECT_EQ(origins[2]["zone"]["zone"], "Trusted sites");
  EXPECT_EQ(origins[2]["zone"]["host_url"], "https://intranet.example/mid.zip");
  EXPECT_EQ(origins[3]["file"], prefix + "/new.pdf");
  EXPECT_EQ(origins[3]["zone"]["host_url"], kHostile) << "JSON carries the URL as data";
  EXPECT_EQ(origins[3]["stream_path"], prefix + "/new.pdf:Zone.Identifier");
}

TEST_F(CliOrigins, ListsTheDownloadsOfAnImageOldestFirst) {
  std::string out, err;
  int code = Cli({"origins", "--json", volume_->image()}, &out, &err);
  EXPECT_EQ(code, 0) << "nothing dangerous or suspicious: " << err;
  json doc = json::parse(out);
  ExpectDownloadHistory(doc, "");
  // The document of scan --json, the origins in place of the rows.
  for (const char* key : {"location", "options", "statistics", "complete", "errors"})
    EXPECT_TRUE(doc.contains(key)) << key << ": " << doc.dump(1);
  EXPECT_EQ(doc["complete"], true);
  EXPECT_EQ(doc["errors"], json::array());

  ASSERT_EQ(Cli({"origins", volume_->image()}, &out), 0);
  size_t old_at = out.find("/old.exe"), mid_at = out.find("/tools/mid.zip"), new_at = out.find("/new.pdf");
  ASSERT_NE(new_at, std::string::npos) << out;
  EXPECT_LT(old_at, mid_at);
  EXPECT_LT(mid_at, new_at);
  EXPECT_NE(out.find("not a zone record"), std::string::npos);
  EXPECT_NE(out.find("2021-01-01 00:00:00 UTC"), std::string::npos);

  ASSERT_EQ(Cli({"origins", "--csv", volume_->image()}, &out), 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5) << out;
  EXPECT_NE(out.find("/old.exe,/old.exe:Zone.Identifier,2021-01-01 00:00:00 UTC,1609459200,3000,3,Internet,"
                     "https://dl.example.org/old.exe,https://example.org/\r\n"),
            std::string::npos)
      << out;

  // One folder inside the image, as scan takes it.
  ASSERT_EQ(Cli({"origins", "--json", "--image", volume_->image(), "/tools"}, &out), 0);
  json inside = json::parse(out);
  ASSERT_EQ(inside["origins"].size(), 1u);
  EXPECT_EQ(inside["origins"][0]["file"], "/tools/mid.zip");
}

TEST_F(CliOrigins, SameHistoryThroughTheMount) {
  ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
  std::string out, err;
  EXPECT_EQ(Cli({"origins", "--json", volume_->mount_point()}, &out, &err), 0) << err;
  ExpectDownloadHistory(json::parse(out), volume_->mount_point());
}

TEST_F(CliOrigins, BadUsageAndRefusedLocationsAsScan) {
  std::string out;
  EXPECT_EQ(Cli({"origins", "--json", "--csv", volume_->image()}, &out), 2);
  EXPECT_EQ(Cli({"origins", "--bogus", volume_->image()}, &out), 2);
  EXPECT_EQ(Cli({"origins", "relative/folder"}, &out), 2);
}

TEST_F(CliOrigins, ZoneOnScanRowsAndInInfo) {
  std::string out;
  ASSERT_EQ(Cli({"scan", "--json", volume_->image()}, &out), 0);
  int with_zone = 0;
  const json rows = json::parse(out)["rows"];
  for (const auto& row : rows) {
    if (row["stream_path"] == "/old.exe:Zone.Identifier") {
      EXPECT_EQ(row["zone"]["zone"], "Internet");
      EXPECT_EQ(row["zone"]["host_url"], "https://dl.example.org/old.exe");
    }
    if (row["stream_path"] == "/plain.txt:Zone.Identifier") {
      EXPECT_FALSE(row.contains("zone"));
    }
    with_zone += row.contains("zone");
  }
  EXPECT_EQ(with_zone, 3);

  ASSERT_EQ(Cli({"info", "--image", volume_->image(), "/old.exe:Zone.Identifier"}, &out), 0);
  EXPECT_NE(out.find("Came from: Internet, https://dl.example.org/old.exe\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Referrer URL: https://example.org/\n"), std::string::npos) << out;
  ASSERT_EQ(Cli({"info", "--image", volume_->image(), "/plain.txt:Zone.Identifier"}, &out), 0);
  EXPECT_NE(out.find("Zone: not a zone record\n"), std::string::npos) << out;
}

TEST_F(CliOrigins, ModernKnownListOnAndOff) {
  std::string out;
  // Off (the default): the zone records with URLs outgrow the classic limit and need analysis.
  ASSERT_EQ(Cli({"scan", "--json", volume_->image()}, &out), 0);
  int flagged = 0;
  const json off = json::parse(out)["rows"];
  for (const auto& row : off) flagged += row["threat_level"] != "Z-Normal";
  EXPECT_EQ(flagged, 4);

  // On: every decoded record is known; the text that is no record still is not.
  ASSERT_EQ(Cli({"scan", "--json", "--modern-known", volume_->image()}, &out), 0);
  const json on = json::parse(out)["rows"];
  ASSERT_EQ(on.size(), 4u);
  for (const auto& row : on) {
    bool record = row["stream_path"] != "/plain.txt:Zone.Identifier";
    EXPECT_EQ(row["threat_info"] == "Known Stream File", record) << row.dump();
  }
  ASSERT_EQ(Cli({"scan", "--json", "--modern-known", "--ignore-known", volume_->image()}, &out), 0);
  ASSERT_EQ(json::parse(out)["rows"].size(), 1u);

  // origins still lists every download: known streams are never left out there.
  ASSERT_EQ(Cli({"origins", "--json", "--modern-known", "--ignore-known", volume_->image()}, &out), 0);
  EXPECT_EQ(json::parse(out)["origins"].size(), 4u);
}

}  // namespace
}  // namespace tessivar::test
