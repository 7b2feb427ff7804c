// The feeds for other tools on a small NTFS volume: JSON Lines (checked against the schema in
// docs/, read directly, through the device behind a read-only mount and by walking it), origins
// as JSON Lines, the bodyfile read by mactime, the recipes in docs/integrations run as written,
// and rows handed on while the scan still runs, never those of a device read given up for a walk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "analysis/threat_rating.h"
#include "analysis/zone_origin.h"
#include "image_helpers.h"
#include "scan/scan_run.h"

namespace tessivar::test {
namespace {

using nlohmann::json;

constexpr int64_t kCreated = 1609459200;   // 2021-01-01 00:00:00 UTC
constexpr int64_t kModified = 1640995200;  // 2022-01-01
constexpr int64_t kAccessed = 1672531200;  // 2023-01-01
constexpr int64_t kFarFuture = 900000000000;  // the year 30489: no date field holds it
const char* kPython = "/usr/bin/python3";  // Debian's, with python3-jsonschema and python3-yaml

// The 100 ns steps past the second of the fixture's times, which the feed keeps.
constexpr uint32_t kCreatedTicks = 1234567;
constexpr uint32_t kModifiedTicks = 7654321;
constexpr uint32_t kAccessedTicks = 1;

std::string NtfsTime(int64_t unix_seconds, uint32_t ticks = 0) {
  uint64_t t = static_cast<uint64_t>(unix_seconds + 11644473600LL) * 10000000ULL + ticks;
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(t >> (8 * i));
  return bytes;
}

const std::string kPe = "MZ" + std::string(58, '\0') + std::string("\x40\0\0\0", 4) + std::string("PE\0\0", 4) +
                        std::string(2000, '\0');  // a PE image is at least 1024 bytes
const std::string kZone =
    "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.org/\r\nHostUrl=https://dl.example.org/report.pdf\r\n";

class CliFeeds : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSIVAR_REQUIRE_NTFS();
    volume_ = std::make_unique<NtfsVolume>(dir_.path());
    ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
    std::filesystem::create_directories(volume_->Path("tools"));
    std::filesystem::create_directories(volume_->Path("docs"));
    WriteFile(volume_->Path("tools/setup.txt"), "setup");
    WriteFile(volume_->Path("tools/setup.txt") + ":payload.exe", kPe);
    WriteFile(volume_->Path("report.pdf"), "%PDF-1.7 and more");
    WriteFile(volume_->Path("report.pdf") + ":Zone.Identifier", kZone);
    WriteFile(volume_->Path("notes.txt"), "notes");
    WriteFile(volume_->Path("notes.txt") + ":a|b", "a name with the bodyfile's separator");
    WriteFile(volume_->Path("docs") + ":folder.note", "a folder's own stream");
    for (const char* file : {"tools/setup.txt", "report.pdf", "notes.txt", "docs"}) {
      ASSERT_EQ(RunCommand({"touch", "-m", "-d", "@" + std::to_string(kModified) + ".7654321", volume_->Path(file)}), 0);
      ASSERT_EQ(RunCommand({"touch", "-a", "-d", "@" + std::to_string(kAccessed) + ".0000001", volume_->Path(file)}), 0);
      SetXattr(volume_->Path(file), "system.ntfs_crtime",
               file == std::string("notes.txt") ? NtfsTime(kFarFuture) : NtfsTime(kCreated, kCreatedTicks));
    }
    volume_->Unmount();
  }
  int Cli(std::vector<std::string> args, std::string* out, std::string* err = nullptr) {
    args.insert(args.begin(), TESSIVAR_CLI);
    std::string ignored;
    return RunCommand(args, out, err ? err : &ignored);
  }
  // Checks the lines against the schema with Debian's python, then parses them.
  std::vector<json> CheckedLines(const std::string& text) {
    std::string file = dir_.path() + "/lines.jsonl";
    WriteFile(file, text);
    std::string out, err;
    EXPECT_EQ(RunCommand({kPython, TESSIVAR_SOURCE_DIR "/tests/support/check_feeds.py", "lines",
                          TESSIVAR_SOURCE_DIR "/docs/feeds.schema.json", file},
                         &out, &err),
              0)
        << err;
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }
  TempDir dir_;
  std::unique_ptr<NtfsVolume> volume_;
};

// A file time as the feed writes it, with its 100 ns steps.
std::string Iso(int64_t unix_seconds, uint32_t ticks) {
  char text[40];
  std::time_t t = unix_seconds;
  std::tm utc{};
  gmtime_r(&t, &utc);
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%07uZ", ticks);
  return text + std::string(fraction);
}

// The rows by stream path; the summary line last.
std::map<std::string, json> RowsByPath(const std::vector<json>& lines) {
  std::map<std::string, json> rows;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(rows.emplace(lines[i]["tessivar"]["stream_path"], lines[i]).second) << "listed twice: " << lines[i];
  }
  return rows;
}

void ExpectFeed(const std::vector<json>& lines, const std::string& prefix, const std::string& source,
                const std::string& method) {
  ASSERT_FALSE(lines.empty());
  std::map<std::string, json> rows = RowsByPath(lines);
  std::set<std::string> paths;
  for (const auto& [path, row] : rows) paths.insert(path);
  EXPECT_EQ(paths, (std::set<std::string>{prefix + "/docs:folder.note", prefix + "/notes.txt:a|b",
                                          prefix + "/report.pdf:Zone.Identifier",
                                          prefix + "/tools/setup.txt:payload.exe"}));
  for (const auto& [path, row] : rows) {
    std::string level = row["tessivar"]["threat_level"];
    EXPECT_EQ(row["event"]["kind"], level == "A-Dangerous" || level == "B-Suspicious" ? "alert" : "event") << path;
    EXPECT_EQ(row["event"]["dataset"], "tessivar.stream");
    EXPECT_EQ(row["tessivar"]["source"], source) << path;
    if (path == prefix + "/notes.txt:a|b") EXPECT_FALSE(row["file"].contains("created")) << "left out, not garbled";
    else EXPECT_EQ(row["file"]["created"], Iso(kCreated, kCreatedTicks)) << path;
    EXPECT_EQ(row["file"]["mtime"], Iso(kModified, kModifiedTicks)) << path;
    EXPECT_EQ(row["file"]["accessed"], Iso(kAccessed, kAccessedTicks)) << path;
    EXPECT_TRUE(row["file"].contains("ctime")) << path;
  }
  const json& payload = rows[prefix + "/tools/setup.txt:payload.exe"];
  EXPECT_EQ(payload["event"]["kind"], "alert");
  EXPECT_EQ(payload["tessivar"]["threat_level"], "A-Dangerous");
  EXPECT_EQ(payload["tessivar"]["stream_name"], "payload.exe");
  EXPECT_EQ(payload["tessivar"]["stream_size"], kPe.size());
  EXPECT_EQ(payload["file"]["path"], prefix + "/tools/setup.txt");
  EXPECT_EQ(payload["file"]["directory"], prefix + "/tools");
  EXPECT_EQ(payload["file"]["name"], "setup.txt");
  EXPECT_EQ(payload["file"]["type"], "file");
  const json& zone = rows[prefix + "/report.pdf:Zone.Identifier"];
  EXPECT_EQ(zone["file"]["origin_url"], "https://dl.example.org/report.pdf");
  EXPECT_EQ(zone["file"]["origin_referrer_url"], "https://example.org/");
  EXPECT_EQ(zone["file"]["size"], 17);
  EXPECT_EQ(zone["tessivar"]["zone"]["zone"], "Internet");
  EXPECT_FALSE(payload["file"].contains("origin_url")) << "only a decoded Zone.Identifier gives an origin";
  EXPECT_EQ(rows[prefix + "/docs:folder.note"]["file"]["type"], "dir");

  const json& summary = lines.back();
  EXPECT_EQ(summary["event"]["dataset"], "tessivar.scan");
  EXPECT_EQ(summary["event"]["outcome"], "success");
  EXPECT_EQ(summary["tessivar"]["complete"], true);
  EXPECT_EQ(summary["tessivar"]["statistics"]["total"], rows.size());
  EXPECT_EQ(summary["tessivar"]["statistics"]["dangerous"], 1);
  EXPECT_EQ(summary["tessivar"]["errors"], json::array());
  if (method.empty()) EXPECT_FALSE(summary["tessivar"].contains("method"));
  else EXPECT_EQ(summary["tessivar"]["method"], method);
}

TEST_F(CliFeeds, JsonLinesReadDirectlyThroughTheDeviceAndByWalking) {
  std::string out, err;
  EXPECT_EQ(Cli({"scan", "--jsonl", volume_->image()}, &out, &err), 1) << err;
  ExpectFeed(CheckedLines(out), "", "image", "");

  // A read-only mount is read through its device: rows are held until that read is whole.
  ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows, /*read_only=*/true));
  const std::string& mount = volume_->mount_point();
  EXPECT_EQ(Cli({"scan", "--jsonl", mount}, &out, &err), 1) << err;
  ExpectFeed(CheckedLines(out), mount, "ntfs-3g-windows", "device");
  EXPECT_EQ(Cli({"scan", "--jsonl", "--via-mount", mount}, &out, &err), 1) << err;
  ExpectFeed(CheckedLines(out), mount, "ntfs-3g-windows", "walk");

  EXPECT_EQ(Cli({"scan", "--jsonl", "--csv", mount}, &out, &err), 2);
  EXPECT_NE(err.find("--csv and --jsonl exclude each other"), std::string::npos) << err;
  EXPECT_EQ(out, "") << "a refused scan prints no lines";
}

// One stream has one name in the feed whichever source read it; U+2028, U+2029 and U+0085 in a
// name are written escaped.
TEST_F(CliFeeds, AStreamHasOneNameWhicheverSourceReadIt) {
  const std::string odd = "back\\slash \u2028\u2029\u0085";
  ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
  WriteFile(volume_->Path("notes.txt") + ":" + odd, "a name with a backslash and line separators");
  volume_->Unmount();
  auto name_in = [&](const std::vector<std::string>& args) {
    std::string out, err;
    EXPECT_EQ(Cli(args, &out, &err), 1) << err;
    EXPECT_EQ(out.find("\u2028"), std::string::npos) << "written raw";
    EXPECT_EQ(out.find("\u0085"), std::string::npos) << "written raw";
    EXPECT_NE(out.find("\\u2028\\u2029\\u0085"), std::string::npos) << out;
    for (const json& line : CheckedLines(out))
      if (line["tessivar"].contains("stream_name") && line["tessivar"]["stream_name"].get<std::string>().rfind("back", 0) == 0)
        return line["tessivar"]["stream_name"].get<std::string>();
    return std::string("(none)");
  };
  EXPECT_EQ(name_in({"scan", "--jsonl", volume_->image()}), odd);
  ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows, /*read_only=*/true));
  EXPECT_EQ(name_in({"scan", "--jsonl", "--via-mount", volume_->mount_point()}), odd);
  EXPECT_EQ(name_in({"scan", "--jsonl", "--via-device", volume_->mount_point()}), odd);
  // The device read's row is acted on through the mount, under that name.
  std::string out;
  EXPECT_EQ(Cli({"cat", volume_->Path("notes.txt") + ":" + odd}, &out), 0);
  EXPECT_EQ(out, "a name with a backslash and line separators");
}

TEST_F(CliFeeds, OriginsAsJsonLinesHoldOnlyTheZoneRows) {
  std::string out, err;
  EXPECT_EQ(Cli({"origins", "--jsonl", "--ignore-known", volume_->image()}, &out, &err), 1) << err;
  std::vector<json> lines = CheckedLines(out);
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_EQ(lines[0]["event"]["dataset"], "tessivar.origin");
  EXPECT_EQ(lines[0]["tessivar"]["stream_path"], "/report.pdf:Zone.Identifier");
  EXPECT_EQ(lines[0]["file"]["origin_url"], "https://dl.example.org/report.pdf");
  EXPECT_EQ(lines[1]["tessivar"]["statistics"]["total"], 4) << "the summary counts the whole scan";
}

// The name field of a body line read back: \\ and \xNN undone.
std::string UnescapedBodyName(const std::string& field) {
  std::string name;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 >= field.size()) {
      name += field[i];
    } else if (field[i + 1] == '\\') {
      name += '\\', ++i;
    } else if (field[i + 1] == 'x' && i + 3 < field.size()) {
      name += static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16)), i += 3;
    } else {
      ADD_FAILURE() << "a lone backslash in " << field;
    }
  }
  return name;
}

TEST_F(CliFeeds, BodyfileCarriesTheBaseTimesAndMactimeReadsIt) {
  // A name that reads like the escape of another: the two must stay apart.
  ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
  WriteFile(volume_->Path("notes.txt") + ":a\\x7Cb", "a backslash, not a separator");
  WriteFile(volume_->Path("notes.txt") + ":tab\there", "a control character");
  volume_->Unmount();
  std::string out, err;
  EXPECT_EQ(Cli({"scan", "--bodyfile", volume_->image()}, &out, &err), 1) << err;
  std::map<std::string, std::vector<std::string>> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '|');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 11u) << line;
    lines[fields[1]] = fields;
  }
  ASSERT_EQ(lines.size(), 6u) << out;
  ASSERT_TRUE(lines.count("/notes.txt:a\\x7Cb")) << "the separator in a name is escaped: " << out;
  ASSERT_TRUE(lines.count("/notes.txt:a\\\\x7Cb")) << "a backslash is escaped too: " << out;
  ASSERT_TRUE(lines.count("/notes.txt:tab\\x09here")) << out;
  std::set<std::string> names;
  for (const auto& [field, fields] : lines) names.insert(UnescapedBodyName(field));
  EXPECT_EQ(names, (std::set<std::string>{"/tools/setup.txt:payload.exe", "/report.pdf:Zone.Identifier", "/docs:folder.note",
                                          "/notes.txt:a|b", "/notes.txt:a\\x7Cb", "/notes.txt:tab\there"}))
      << "every name reads back as it is on the disk";
  // The Sleuth Kit names a stream the same way; where a name holds '|' or a control character its
  // fls -m breaks the fields or writes '^', which can't be read back.
  std::string fls;
  ASSERT_EQ(RunCommand({"fls", "-m", "/", "-r", volume_->image()}, &fls, &err), 0) << err;
  EXPECT_NE(fls.find("|/tools/setup.txt:payload.exe|"), std::string::npos) << fls;
  EXPECT_NE(fls.find("|/docs:folder.note|"), std::string::npos) << fls;
  EXPECT_NE(fls.find("|/notes.txt:tab^here|"), std::string::npos) << fls;
  const auto& payload = lines["/tools/setup.txt:payload.exe"];
  EXPECT_EQ(payload[0], "0");
  EXPECT_NE(payload[2].find("-128-"), std::string::npos) << "the inode as fls -m writes it: " << payload[2];
  EXPECT_EQ(payload[3], "r/rrwxrwxrwx");
  EXPECT_EQ(payload[6], std::to_string(kPe.size()));
  EXPECT_EQ(payload[7], std::to_string(kAccessed));
  EXPECT_EQ(payload[8], std::to_string(kModified));
  EXPECT_NE(payload[9], "0") << "the record's change time";
  EXPECT_EQ(payload[10], std::to_string(kCreated));
  EXPECT_EQ(lines["/docs:folder.note"][3], "d/drwxrwxrwx");
  EXPECT_EQ(lines["/notes.txt:a\\x7Cb"][10], std::to_string(kFarFuture)) << "mactime takes any number";

  std::string body = dir_.path() + "/streams.body";
  WriteFile(body, out);
  std::string timeline;
  ASSERT_EQ(RunCommand({"mactime", "-b", body, "-d", "-z", "UTC"}, &timeline, &err), 0) << err;
  // The creation of the payload's file, on the timeline as mactime writes it (comma-separated).
  EXPECT_NE(timeline.find("Fri Jan 01 2021 00:00:00," + std::to_string(kPe.size()) + ",...b,r/rrwxrwxrwx,0,0," +
                          payload[2] + ","
                          "\"/tools/setup.txt:payload.exe\""),
            std::string::npos)
      << timeline;
  std::istringstream rows(timeline);
  int payload_entries = 0;
  for (std::string row; std::getline(rows, row);)
    payload_entries += row.find("/tools/setup.txt:payload.exe") != std::string::npos;
  EXPECT_EQ(payload_entries, 4) << "created, modified, accessed and changed at four times:\n" << timeline;
}

// Makes `depth` nested folders of long CJK names below `root` (deeper than PATH_MAX, so one
// level at a time) and a stream `name` on a file in the deepest.
void PutDeep(const std::string& root, int depth, const std::string& name, const std::string& content) {
  std::string folder;
  for (int i = 0; i < 80; ++i) folder += "\u6DF1";  // 深: 240 bytes a name
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(fd, folder.c_str(), 0755), 0) << i;
    int next = openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(fd = next, 0);
  }
  for (const std::string& file : {std::string("deep.txt"), "deep.txt:" + name}) {
    int out = openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0) << file;
    ASSERT_EQ(write(out, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(out);
  }
  close(fd);
}

TEST_F(CliFeeds, RecipesRunTheirCommandLines) {
  // An alert whose paths make a line longer than a collector takes.
  ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
  PutDeep(volume_->mount_point(), 100, "payload.exe", kPe);
  volume_->Unmount();
  std::string out, err;
  EXPECT_EQ(RunCommand({kPython, TESSIVAR_SOURCE_DIR "/tests/support/check_feeds.py", "recipes",
                        TESSIVAR_SOURCE_DIR "/docs", TESSIVAR_CLI, volume_->image()},
                       &out, &err),
            0)
      << err;
  // The cut fields end in an ellipsis and are named.
  ASSERT_EQ(Cli({"scan", "--jsonl", "--max-line", "60000", volume_->image()}, &out, &err), 1) << err;
  std::vector<json> lines = CheckedLines(out);
  int cut = 0;
  for (const json& line : lines) {
    if (!line["tessivar"].contains("cut")) continue;
    ++cut;
    EXPECT_EQ(line["tessivar"]["cut"], json::array({"file.path", "file.directory", "tessivar.stream_path"})) << line;
    std::string path = line["tessivar"]["stream_path"];
    EXPECT_EQ(path.substr(path.size() - 3), "\u2026");
    EXPECT_EQ(line["event"]["kind"], "alert");
  }
  EXPECT_EQ(cut, 1);
  EXPECT_EQ(Cli({"scan", "--jsonl", "--max-line", "100", volume_->image()}, &out, &err), 2);
  EXPECT_NE(err.find("--max-line is at least 2048 bytes"), std::string::npos) << err;
}

TEST_F(CliFeeds, RowsAreHandedOnOnceEachWhileTheScanRuns) {
  auto list = std::make_shared<ResultList>();
  ScanRun run(list, std::make_shared<SourceRegistry>());
  ScanRequest request;
  request.image = volume_->image();
  request.analyzer = WithZoneOrigins(PerformStreamAnalysis);
  std::mutex mutex;
  std::multiset<RowId> fed;
  bool all_rated = true, all_while_running = true;
  request.row_feed = [&](const std::vector<RowId>& rows) {
    std::lock_guard lock(mutex);
    for (RowId id : rows) {
      fed.insert(id);
      std::optional<ResultRow> row = list->Find(id);
      all_rated = all_rated && row && row->verdict.level;
      all_while_running = all_while_running && run.Running();
    }
  };
  ASSERT_EQ(run.Start(request), "");
  run.Wait();
  std::multiset<RowId> listed;
  for (const auto& row : list->Snapshot()) listed.insert(row.id);
  EXPECT_EQ(fed, listed);
  EXPECT_TRUE(all_rated) << "a row is handed on once its verdict is in";
  EXPECT_TRUE(all_while_running);
}

TEST_F(CliFeeds, RowsOfADeviceReadGivenUpForAWalkAreNeverHandedOn) {
  uint64_t record = 0;
  {
    auto image = OpenImage(volume_->image());
    ASSERT_TRUE(image);
    record = RecordOf(*image, "/notes.txt");
  }
  // A torn write in one record: the device read ends incomplete and the mount is walked instead.
  WriteBytes(volume_->image(), MftOffset(volume_->image()) + record * 1024 + 510, "\xAB\xCD");
  ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows, /*read_only=*/true));

  auto list = std::make_shared<ResultList>();
  ScanRun run(list, std::make_shared<SourceRegistry>());
  ScanRequest request;
  request.location = volume_->mount_point();
  request.analyzer = WithZoneOrigins(PerformStreamAnalysis);
  std::mutex mutex;
  std::multiset<RowId> fed;
  request.row_feed = [&](const std::vector<RowId>& rows) {
    std::lock_guard lock(mutex);
    fed.insert(rows.begin(), rows.end());
  };
  ASSERT_EQ(run.Start(request), "");
  run.Wait();
  ASSERT_EQ(run.Method(), "walk") << "the device read was meant to fail";
  std::multiset<RowId> listed;
  for (const auto& row : list->Snapshot()) listed.insert(row.id);
  EXPECT_FALSE(listed.empty());
  EXPECT_EQ(fed, listed) << "only the walk's rows, each once";
}

}  // namespace
}  // namespace tessivar::test
