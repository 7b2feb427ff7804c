// scan --system-streams: the named $DATA streams of the file system's own files, listed on a volume
// read directly and checked against The Sleuth Kit's fls; left out without the flag; refused where
// only a walk of a mount would run.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/test_support.h"

namespace tessivar::test {
namespace {

using nlohmann::json;

class CliSystemStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSIVAR_REQUIRE_NTFS();
    volume_ = std::make_unique<NtfsVolume>(dir_.path(), 16);
    ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
    WriteFile(volume_->Path("notes.txt"), "base");
    WriteFile(volume_->Path("notes.txt:hidden"), "a hidden note");
    volume_->Unmount();
    image_ = volume_->image();
  }
  json ScanJson(std::vector<std::string> flags) {
    std::vector<std::string> args = {TESSIVAR_CLI, "scan", "--json", "--list-empty"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back(image_);
    std::string out, err;
    int code = RunCommand(args, &out, &err);
    EXPECT_EQ(code, 0) << err;  // nothing dangerous, complete
    return json::parse(out);
  }
  // The stream paths of the rows naming a file of the file system's own.
  static std::set<std::string> SystemRows(const json& doc) {
    std::set<std::string> paths;
    for (const auto& row : doc["rows"]) {
      std::string path = row["stream_path"];
      if (path.rfind("/$", 0) == 0) paths.insert(path);
    }
    return paths;
  }
  TempDir dir_;
  std::unique_ptr<NtfsVolume> volume_;
  std::string image_;
};

TEST_F(CliSystemStreams, ListsWhatFlsListsAsTheFileSystemsNamedData) {
  std::string fls;
  if (RunCommand({"fls", "-r", "-p", image_}, &fls) != 0) GTEST_SKIP() << "The Sleuth Kit's fls is missing";
  // "r/r 9-128-8:\t$Secure:$SDS": named data (type 128) of a file whose path starts with '$'.
  std::set<std::string> expected;
  std::istringstream lines(fls);
  for (std::string line; std::getline(lines, line);) {
    size_t tab = line.find(":\t");
    if (tab == std::string::npos || line.find(" * ") != std::string::npos) continue;  // deleted entries
    std::string inode = line.substr(4, tab - 4), path = line.substr(tab + 2);
    if (inode.find("-128-") == std::string::npos || path.empty() || path[0] != '$') continue;
    if (path.find(':') == std::string::npos || path.rfind("$OrphanFiles", 0) == 0) continue;
    expected.insert("/" + path);
  }
  ASSERT_TRUE(expected.count("/$Secure:$SDS")) << fls;

  json with = ScanJson({"--system-streams"});
  EXPECT_EQ(SystemRows(with), expected) << fls;
  EXPECT_EQ(with["options"]["system_streams"], true);
  EXPECT_EQ(with["complete"], true) << with["errors"].dump();
  bool ordinary = false;
  for (const auto& row : with["rows"]) ordinary |= row["stream_path"] == "/notes.txt:hidden";
  EXPECT_TRUE(ordinary) << with["rows"].dump();

  json without = ScanJson({});
  EXPECT_TRUE(SystemRows(without).empty()) << without["rows"].dump();
  EXPECT_EQ(without["options"]["system_streams"], false);
  EXPECT_EQ(without["rows"].size() + expected.size(), with["rows"].size());
}

TEST_F(CliSystemStreams, DeleteRefusesTheFileSystemsOwnStreams) {
  for (const char* path : {"/$Secure:$SDS", "/$BadClus:$Bad", "/$UpCase:$Info"}) {
    std::string out, err;
    EXPECT_NE(RunCommand({TESSIVAR_CLI, "delete", "-y", "--image", image_, path}, &out, &err), 0) << path;
    EXPECT_NE(err.find("belongs to the file system itself"), std::string::npos) << err;
  }
  // Still there, and still readable.
  EXPECT_TRUE(SystemRows(ScanJson({"--system-streams"})).count("/$Secure:$SDS"));
  EXPECT_EQ(RunCommand({TESSIVAR_CLI, "hash", "--image", image_, "/$Secure:$SDS"}), 0);
}

TEST_F(CliSystemStreams, RefusedWhereOnlyAWalkWouldRun) {
  for (const std::vector<std::string>& where : {std::vector<std::string>{dir_.path()}, {"--all"}}) {
    std::vector<std::string> args = {TESSIVAR_CLI, "scan", "--system-streams"};
    args.insert(args.end(), where.begin(), where.end());
    std::string out, err;
    EXPECT_EQ(RunCommand(args, &out, &err), 2) << where[0];
    EXPECT_NE(err.find("tessivar-cli scan: "), std::string::npos) << err;
    EXPECT_NE(err.find("can't show the file system's own streams"), std::string::npos) << err;
    EXPECT_TRUE(out.empty()) << out;
  }
}

}  // namespace
}  // namespace tessivar::test
