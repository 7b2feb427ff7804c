// tessivar-cli as a newcomer meets it, on a small NTFS image: one exit status table and messages
// that say what is wrong and what to do, for every command; the table's level column when piped;
// the settings that narrow a scan said and undone; the bodyfile's inode against fls -m; the
// lookup addresses of check-online. The volume is made through an ntfs-3g mount, then read as an image.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "support/test_support.h"

namespace tessivar::test {
namespace {

using nlohmann::json;

class CliNewcomer : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSIVAR_REQUIRE_NTFS();
    volume_ = std::make_unique<NtfsVolume>(dir_.path(), 16);
    ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
    WriteFile(volume_->Path("notes.txt"), "base");
    WriteFile(volume_->Path("notes.txt:hidden"), "a hidden note");
    WriteFile(volume_->Path("notes.txt:run.exe"), "MZ" + std::string(200, '\0') + "This program cannot be run in DOS mode");
    std::filesystem::create_directories(volume_->Path("docs"));
    WriteFile(volume_->Path("docs/deep.txt"), "deep");
    WriteFile(volume_->Path("docs/deep.txt:inner"), "a stream in a subfolder");
    volume_->Unmount();
    image_ = volume_->image();
  }
  struct Result {
    int code;
    std::string out, err;
  };
  Result Cli(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), TESSIVAR_CLI);
    if (!env.empty()) {
      std::vector<std::string> with = {"env"};
      with.insert(with.end(), env.begin(), env.end());
      args.insert(args.begin(), with.begin(), with.end());
    }
    Result r;
    r.code = RunCommand(args, &r.out, &r.err);
    return r;
  }
  TempDir dir_;
  std::unique_ptr<NtfsVolume> volume_;
  std::string image_;
};

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

TEST_F(CliNewcomer, OneExitStatusTableAndMessagesThatSayWhatToDo) {
  const std::string img = image_;
  const struct {
    std::vector<std::string> args;
    int code;
    std::string message;  // stderr starts with it; empty: stderr is empty
  } cases[] = {
      // A path that names no stream is 2 for every stream command, in an image as on a mount.
      {{"cat", "--image", img, "/notes.txt:nosuch"}, 2,
       "tessivar-cli cat: /notes.txt:nosuch: no such stream: give a stream_path as a scan prints it inside the image"},
      {{"hash", "--image", img, "/notes.txt:nosuch"}, 2, "tessivar-cli hash: /notes.txt:nosuch: no such stream"},
      {{"hexdump", "--image", img, "/notes.txt:nosuch"}, 2, "tessivar-cli hexdump: /notes.txt:nosuch: no such stream"},
      {{"info", "--image", img, "/notes.txt:nosuch"}, 2, "tessivar-cli info: /notes.txt:nosuch: no such stream"},
      {{"save", "--image", img, "/notes.txt:nosuch", dir_.path() + "/copy"}, 2,
       "tessivar-cli save: /notes.txt:nosuch: no such stream"},
      {{"check-online", "--print", "--image", img, "/notes.txt:nosuch"}, 2,
       "tessivar-cli check-online: /notes.txt:nosuch: no such stream"},
      {{"cat", "--image", img, "/missing.txt:s"}, 2, "tessivar-cli cat: /missing.txt:s: no such stream"},
      // The same paths without --image: a hint to add it.
      {{"cat", "/notes.txt:hidden"}, 2, "tessivar-cli cat: /notes.txt: no such file or folder: if it lies inside an "
                                        "image or device, add --image IMAGE"},
      {{"cat", "--image", img, "/notes.txt:hidden"}, 0, ""},
      // Refused locations are 2, said with the program's name and what to give instead.
      {{"scan", "--image", img, "/nosuch"}, 2, "tessivar-cli scan: " + img + ": /nosuch: no such folder in the image"},
      {{"scan", "--image", img, "docs"}, 2, "tessivar-cli scan: 'docs' inside the image is relative: give it from the "
                                             "volume's root, e.g. /docs"},
      {{"scan", "rel"}, 2, "tessivar-cli scan: 'rel' is a relative path: give it from the root, e.g. \"$PWD/rel\""},
      {{"origins", dir_.path() + "/nonexistent.img"}, 2,
       "tessivar-cli origins: " + dir_.path() + "/nonexistent.img: no such file or folder: give an existing folder, or "
                                                 "an NTFS image file or device"},
      {{"scan", "--config", dir_.path(), img}, 2, "tessivar-cli scan: --config goes before the command"},
      {{"scan", "--yara-timeout", "0", img}, 2, "tessivar-cli scan: --yara-timeout takes a number of seconds"},
      {{"check-online", "--partition", "0", "--image", img, "/notes.txt:hidden"}, 2,
       "tessivar-cli check-online: --partition takes a number from 1 to 1048576"},
      // Something dangerous found: 1.
      {{"scan", img}, 1, ""},
  };
  for (const auto& c : cases) {
    Result r = Cli(c.args);
    EXPECT_EQ(r.code, c.code) << Joined(c.args) << ": " << r.err;
    if (c.message.empty()) {
      EXPECT_EQ(r.err, "") << Joined(c.args);
    } else {
      EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << Joined(c.args) << ":\n" << r.err;
    }
    if (c.code == 2) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << Joined(c.args) << ": " << r.err;
    }
  }
}

TEST_F(CliNewcomer, PipedTableTellsLevelsApart) {
  Result table = Cli({"scan", image_});
  ASSERT_EQ(table.code, 1) << table.err;
  Result doc = Cli({"scan", "--json", image_});
  json stats = json::parse(doc.out)["statistics"];
  std::istringstream lines(table.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("Level ", 0), 0u) << table.out;
  EXPECT_EQ(line.find("\x1b["), std::string::npos) << "no colour into a pipe";
  long dangerous = 0, suspicious = 0, rows = 0;
  while (std::getline(lines, line) && !line.empty()) {
    ++rows;
    std::string level = line.substr(0, line.find(' '));
    EXPECT_TRUE(level == "dangerous" || level == "suspicious" || level == "analysis" || level == "normal") << line;
    dangerous += level == "dangerous";
    suspicious += level == "suspicious";
  }
  EXPECT_EQ(rows, stats["total"].get<long>());
  EXPECT_EQ(dangerous, stats["dangerous"].get<long>());
  EXPECT_EQ(suspicious, stats["suspicious"].get<long>());
  EXPECT_GE(suspicious, 1) << "notes.txt has several streams";
}

TEST_F(CliNewcomer, NarrowingSettingsAreSaidAndUndone) {
  std::string config = dir_.path() + "/config";
  std::filesystem::create_directories(config);
  WriteFile(config + "/Tessivar_ScanSettings.ini",
            "[Morvandil_Scan_Settings]\nScanSubfolders=0\nCheckStreamInFolder=0\n");
  Result narrowed = Cli({"--config", config, "scan", "--json", image_});
  EXPECT_NE(narrowed.err.find("tessivar-cli scan: scan settings (" + config +
                              "/Tessivar_ScanSettings.ini): subfolders off (--subfolders undoes it), folder streams off "
                              "(--folder-streams undoes it)"),
            std::string::npos)
      << narrowed.err;
  json doc = json::parse(narrowed.out);
  EXPECT_EQ(doc["options"]["subfolders"], false);
  EXPECT_EQ(doc["options"]["folder_streams"], false);
  for (const auto& row : doc["rows"]) EXPECT_EQ(row["stream_path"].get<std::string>().find("/docs/"), std::string::npos);

  Result undone = Cli({"--config", config, "scan", "--json", "--subfolders", "--folder-streams", image_});
  EXPECT_EQ(undone.err.find("scan settings"), std::string::npos) << undone.err;
  json whole = json::parse(undone.out);
  EXPECT_EQ(whole["options"]["subfolders"], true);
  EXPECT_GT(whole["rows"].size(), doc["rows"].size());
  // The last of a pair counts.
  json last = json::parse(Cli({"scan", "--json", "--subfolders", "--no-subfolders", image_}).out);
  EXPECT_EQ(last["options"]["subfolders"], false);
}

TEST_F(CliNewcomer, BodyfileInodeIsTheRecordAsFlsGivesIt) {
  std::string fls;
  if (RunCommand({"fls", "-r", "-m", "", image_}, &fls) != 0) GTEST_SKIP() << "The Sleuth Kit's fls is missing";
  Result body = Cli({"scan", "--bodyfile", image_});
  ASSERT_EQ(body.code, 1) << body.err;
  json doc = json::parse(Cli({"scan", "--json", image_}).out);
  std::map<std::string, std::string> inode_of;  // name -> inode, from fls
  std::istringstream fls_lines(fls);
  for (std::string line; std::getline(fls_lines, line);) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '|');) fields.push_back(f);
    if (fields.size() > 2) inode_of["/" + fields[1].substr(fields[1].find_first_not_of('/'))] = fields[2];
  }
  std::istringstream ours(body.out);
  int compared = 0;
  for (std::string line; std::getline(ours, line);) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '|');) fields.push_back(f);
    ASSERT_GT(fields.size(), 2u) << line;
    ASSERT_TRUE(inode_of.count(fields[1])) << fields[1] << " not in fls:\n" << fls;
    EXPECT_EQ(fields[2], inode_of[fields[1]]) << fields[1];
    ++compared;
  }
  EXPECT_EQ(compared, 3);
  for (const auto& row : doc["rows"]) {
    std::string inode = inode_of[row["stream_path"].get<std::string>()];
    EXPECT_EQ(row["record"], std::stoll(inode.substr(0, inode.find('-')))) << row.dump();
  }
}

TEST_F(CliNewcomer, CheckOnlinePrintsHttpsAddressesAndFailsWithoutABrowser) {
  Result hash = Cli({"hash", "--image", image_, "/notes.txt:hidden"});
  ASSERT_EQ(hash.code, 0) << hash.err;
  std::string md5 = hash.out.substr(4, 32), sha256 = hash.out.substr(hash.out.find("SHA256 ") + 7, 64);
  std::set<std::string> before;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) before.insert(e.path().filename());
  Result print = Cli({"check-online", "--print", "--virustotal", "--threatexpert", "--image", image_, "/notes.txt:hidden"},
                     {"TMPDIR=" + dir_.path()});
  ASSERT_EQ(print.code, 0) << print.err;
  EXPECT_EQ(print.out, "https://www.threatexpert.com/report.aspx?md5=" + md5 +
                           "\nhttps://www.virustotal.com/gui/file/" + sha256 + "\n");
  // No page is left behind.
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) left.insert(e.path().filename());
  EXPECT_EQ(left, before);

  Result none = Cli({"check-online", "--virustotal", "--image", image_, "/notes.txt:hidden"},
                    {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS", "BROWSER=",
                     "XDG_DATA_DIRS=" + dir_.path(), "XDG_DATA_HOME=" + dir_.path()});
  EXPECT_EQ(none.code, 1) << none.out << none.err;
  EXPECT_EQ(none.err.rfind("tessivar-cli check-online: no browser could be opened", 0), 0u) << none.err;
}

}  // namespace
}  // namespace tessivar::test
