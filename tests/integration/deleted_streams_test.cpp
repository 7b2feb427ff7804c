// Deleted files' streams and a copied $MFT, against The Sleuth Kit: files with resident and
// non-resident streams deleted through ntfs-3g, one whose clusters a later file took, read with
// scan --deleted and --record N and compared with fls -r -p -d and icat; a copied $MFT (icat
// IMAGE 0) scanned against the image's own scan.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/test_support.h"

namespace tessivar::test {
namespace {

using nlohmann::json;

class DeletedStreams : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why = NtfsUnavailableReason();
    if (!why.empty() || RunCommand({"fls", "-V"}) == -1 || RunCommand({"icat", "-V"}) == -1) return;
    dir_ = new TempDir;
    volume_ = new NtfsVolume(dir_->path(), 16);
    if (!volume_->created() || !volume_->Mount(StreamInterface::kWindows)) return;
    namespace fs = std::filesystem;
    fs::create_directories(volume_->Path("dir"));
    fs::create_directories(volume_->Path("old"));
    WriteFile(volume_->Path("dir/planted.txt"), "an ordinary letter");
    std::string payload = Executable(20000);  // in clusters
    for (size_t i = 0x200; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
    WriteFile(volume_->Path("dir/planted.txt:payload"), payload);
    WriteFile(volume_->Path("dir/planted.txt:note"), "resident note");       // in the record
    WriteFile(volume_->Path("old/x.txt"), "x");
    WriteFile(volume_->Path("old/x.txt:inner"), "inside a deleted folder");
    // Enough streams to spread over extension records, through an attribute list.
    WriteFile(volume_->Path("spread.txt"), "s");
    for (int i = 0; i < 24; ++i)
      WriteFile(volume_->Path("spread.txt:part" + std::to_string(i)), std::string(200, char('a' + i)));
    WriteFile(volume_->Path("gone.txt"), "g");
    WriteFile(volume_->Path("gone.txt:taken"), std::string(65536, 'T'));
    WriteFile(volume_->Path("live.txt"), "l");
    WriteFile(volume_->Path("live.txt:kept"), "still here");
    WriteFile(volume_->Path("live.txt:bulk"), std::string(8000, 'b'));
    // The filler's record is made first, so it can't take a freed record; then it takes every
    // free cluster, those gone.txt gave up among them.
    WriteFile(volume_->Path("filler.bin"), "");
    fs::remove(volume_->Path("gone.txt"));
    {
      std::ofstream filler(volume_->Path("filler.bin"), std::ios::binary | std::ios::app);
      std::string block(65536, 'F');
      while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
      }
    }
    fs::remove(volume_->Path("dir/planted.txt"));
    fs::remove(volume_->Path("spread.txt"));
    fs::remove_all(volume_->Path("old"));
    volume_->Unmount();
    ready_ = true;
  }
  static void TearDownTestSuite() {
    delete volume_;
    delete dir_;
    volume_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) {
      TESSIVAR_REQUIRE_NTFS();
      if (InCi()) FAIL() << "The Sleuth Kit (fls, icat) missing or the volume could not be made";
      GTEST_SKIP() << "The Sleuth Kit (fls, icat) missing or the volume could not be made";
    }
  }
  static int Cli(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
    args.insert(args.begin(), TESSIVAR_CLI);
    return RunCommand(args, out, err);
  }
  static json Scan(const std::string& what, bool deleted, int* status = nullptr) {
    std::string out, err;
    std::vector<std::string> args = {"scan", "--json"};
    if (deleted) args.push_back("--deleted");
    args.push_back(what);
    int code = Cli(args, &out, &err);
    if (status) *status = code;
    return json::parse(out);
  }
  // fls -r -p -d: each deleted named stream's path ("/dir/a.txt:s") and its inode ("65-128-4").
  static std::map<std::string, std::string> FlsDeletedStreams() {
    std::string out;
    EXPECT_EQ(RunCommand({"fls", "-r", "-p", "-d", volume_->image()}, &out), 0);
    std::map<std::string, std::string> streams;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      size_t tab = line.find('\t');
      if (tab == std::string::npos || line.find(" * ") == std::string::npos) continue;
      std::string path = "/" + line.substr(tab + 1);
      // The Sleuth Kit names a nameless orphan "OrphanFile-N"; this system "#N".
      if (size_t at = path.find("/OrphanFile-"); at != std::string::npos) path.replace(at, 12, "/#");
      size_t colon = path.find(':');
      if (colon == std::string::npos || path.find("/.:") != std::string::npos) continue;  // a folder's second name
      std::string inode = line.substr(line.find(" * ") + 3);
      streams[path] = inode.substr(0, inode.find(':'));
    }
    return streams;
  }
  static std::string Icat(const std::string& inode) {
    std::string out;
    EXPECT_EQ(RunCommand({"icat", volume_->image(), inode}, &out), 0) << inode;
    return out;
  }
  static std::map<std::string, json> Rows(const json& doc, bool deleted) {
    std::map<std::string, json> rows;
    for (const auto& row : doc["rows"])
      if (row.value("deleted", false) == deleted) rows[row["stream_path"]] = row;
    return rows;
  }

  static inline TempDir* dir_ = nullptr;
  static inline NtfsVolume* volume_ = nullptr;
  static inline bool ready_ = false;
};

TEST_F(DeletedStreams, ListedAsFlsListsThemAndRecoveredAsIcatReadsThem) {
  int status = -1;
  json doc = Scan(volume_->image(), true, &status);
  EXPECT_EQ(status, 1) << "a dangerous stream was found; the scan is whole";
  EXPECT_EQ(doc["complete"], true) << doc.value("error", "");
  std::map<std::string, json> deleted = Rows(doc, true);
  std::map<std::string, std::string> fls = FlsDeletedStreams();
  std::set<std::string> ours, theirs;
  for (const auto& [path, row] : deleted) ours.insert(path);
  for (const auto& [path, inode] : fls) theirs.insert(path);
  // ntfs-3g takes the spread file's name out with its extension record, so both call it an orphan;
  // fls follows the attribute list, which no longer leads to a part that extension record holds.
  for (const auto& path : theirs) EXPECT_TRUE(ours.count(path)) << path;
  for (const char* path : {"/dir/planted.txt:note", "/dir/planted.txt:payload", "/gone.txt:taken", "/old/x.txt:inner"})
    EXPECT_TRUE(ours.count(path)) << path;
  std::string spread;
  for (const auto& path : ours)
    if (path.find(":part") != std::string::npos) spread = path.substr(0, path.find(':'));
  ASSERT_EQ(spread.rfind("/$OrphanFiles/#", 0), 0u) << spread;
  for (int i = 0; i < 24; ++i) EXPECT_TRUE(ours.count(spread + ":part" + std::to_string(i))) << i;
  EXPECT_EQ(ours.size(), 4u + 24u) << "every part of the spread file, from its extension records too";

  for (const auto& [path, row] : deleted) {
    SCOPED_TRACE(path);
    EXPECT_NE(row["threat_level"], "Z-Normal");
    if (row["recovery"] != "whole") continue;
    std::string name = path.substr(path.find(':') + 1), out;
    ASSERT_EQ(Cli({"cat", "--image", volume_->image(), "--record", std::to_string(row["record"].get<uint64_t>()), name},
                  &out),
              0);
    if (fls.count(path)) {
      EXPECT_EQ(row["record"], std::stoull(fls[path])) << "the record icat reads";
      EXPECT_EQ(out, Icat(fls[path])) << "byte for byte as icat recovers it";
    } else {
      int part = std::stoi(name.substr(4));
      EXPECT_EQ(out, std::string(200, char('a' + part))) << "as written";
    }
    EXPECT_EQ(int64_t(out.size()), row["size"].get<int64_t>());
  }
  const json& payload = deleted.at("/dir/planted.txt:payload");
  EXPECT_EQ(payload["recovery"], "whole");
  EXPECT_EQ(payload["threat_level"], "A-Dangerous");
  EXPECT_EQ(payload["content_type"], "Executable (EXE)");
  EXPECT_NE(payload["threat_info"].get<std::string>().find("deleted file's stream, MFT record"), std::string::npos);
  EXPECT_EQ(deleted.at("/dir/planted.txt:note")["recovery"], "whole") << "resident";

  // The live rows are those a plain scan lists.
  std::map<std::string, json> live = Rows(doc, false);
  std::map<std::string, json> plain = Rows(Scan(volume_->image(), false), false);
  EXPECT_EQ(live.size(), plain.size());
  for (const auto& [path, row] : plain) EXPECT_TRUE(live.count(path)) << path;
  EXPECT_EQ(Rows(Scan(volume_->image(), false), true).size(), 0u) << "deleted files only when asked";
}

TEST_F(DeletedStreams, ClustersGivenToAnotherFileAreNeverReadNorRated) {
  json doc = Scan(volume_->image(), true);
  const json taken = Rows(doc, true).at("/gone.txt:taken");
  EXPECT_EQ(taken["recovery"], "none");
  EXPECT_EQ(taken["threat_level"], "C-Need analysis");
  EXPECT_NE(taken["threat_info"].get<std::string>().find("given to other files"), std::string::npos);
  // icat reads whatever lies there now: the filler's bytes, which are not the stream's.
  std::string now = Icat(FlsDeletedStreams().at("/gone.txt:taken"));
  EXPECT_EQ(now.substr(0, 4), "FFFF");
  std::string out, err;
  EXPECT_EQ(Cli({"cat", "--image", volume_->image(), "--record", std::to_string(taken["record"].get<uint64_t>()), "taken"},
                &out, &err),
            1);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("given to other files"), std::string::npos) << err;
}

TEST_F(DeletedStreams, ActionsAddressARecordAndDeleteIsRefused) {
  std::map<std::string, std::string> fls = FlsDeletedStreams();
  std::string record = fls.at("/dir/planted.txt:payload");
  record = record.substr(0, record.find('-'));
  std::string out, err;
  ASSERT_EQ(Cli({"hash", "--image", volume_->image(), "--record", record, "payload"}, &out), 0);
  EXPECT_EQ(out.substr(0, 4), "MD5 ");
  ASSERT_EQ(Cli({"info", "--image", volume_->image(), "--record", record, "payload"}, &out), 0);
  EXPECT_NE(out.find("Executable (EXE)"), std::string::npos) << out;
  EXPECT_EQ(Cli({"delete", "--yes", "--image", volume_->image(), "--record", record, "payload"}, nullptr, &err), 2);
  EXPECT_NE(err.find("deleted file"), std::string::npos) << err;
  EXPECT_EQ(Cli({"cat", "--image", volume_->image(), "--record", record, "nosuch"}, nullptr, &err), 2);
  EXPECT_EQ(Cli({"cat", "--record", record, "payload"}, nullptr, &err), 2) << "--record needs --image";
  // A record in use is read through the volume.
  std::string live_out;
  json plain = Scan(volume_->image(), false);
  ASSERT_EQ(Cli({"cat", "--image", volume_->image(), "--record",
                 std::to_string(Rows(plain, false).at("/live.txt:kept")["record"].get<uint64_t>()), "kept"},
                &live_out),
            0);
  EXPECT_EQ(live_out, "still here");
}

TEST_F(DeletedStreams, ACopiedMftListsWhatItsVolumeLists) {
  std::string copy = dir_->path() + "/MFT";
  {
    std::string bytes;
    ASSERT_EQ(RunCommand({"icat", volume_->image(), "0"}, &bytes), 0);
    WriteFile(copy, bytes);
  }
  for (bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "--deleted" : "in use");
    int status = -1;
    json volume = Scan(volume_->image(), deleted);
    json copied = Scan(copy, deleted, &status);
    EXPECT_EQ(status, 3) << "the non-resident streams' contents are not in the copy";
    EXPECT_EQ(copied["complete"], false);
    EXPECT_NE(copied["error"].get<std::string>().find("copied $MFT"), std::string::npos) << copied["error"];
    std::map<std::string, json> ours, theirs;
    for (const auto& row : volume["rows"]) theirs[row["stream_path"]] = row;
    for (const auto& row : copied["rows"]) ours[row["stream_path"]] = row;
    ASSERT_EQ(ours.size(), theirs.size());
    for (const auto& [path, row] : theirs) {
      SCOPED_TRACE(path);
      ASSERT_TRUE(ours.count(path));
      const json& mine = ours[path];
      EXPECT_EQ(mine["size"], row["size"]);
      EXPECT_EQ(mine["record"], row["record"]);
      EXPECT_EQ(mine["copied_mft"], true);
      EXPECT_EQ(mine["deleted"], row.value("deleted", false));
      if (mine["recovery"] == "whole") {
        EXPECT_EQ(mine["content_type"], row["content_type"]) << "resident content typed as on the volume";
      } else {
        EXPECT_EQ(mine["recovery"], "none");
        EXPECT_NE(mine["threat_level"], "Z-Normal");
        EXPECT_NE(mine["threat_info"].get<std::string>().find("copied $MFT does not hold"), std::string::npos);
      }
    }
  }
  std::string out;
  json copied = Scan(copy, false);
  uint64_t record = Rows(copied, false).at("/live.txt:kept")["record"];
  ASSERT_EQ(Cli({"cat", "--image", copy, "--record", std::to_string(record), "kept"}, &out), 0);
  EXPECT_EQ(out, "still here") << "a resident stream is read from the copy";
}

}  // namespace
}  // namespace tessivar::test
