// Shadow copies of a disk Windows made, with six stores on its NTFS partition: the stores as
// vshadowinfo lists them, each store's files and bytes as The Sleuth Kit sees them through
// vshadowmount, a stream added to the live volume listed once, and a damaged store named.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "scan/evidence_volumes.h"
#include "support/test_support.h"

namespace tessivar::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr uint64_t kVolumeOffset = 63 * 512;  // the NTFS partition

int Cli(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
  args.insert(args.begin(), TESSIVAR_CLI);
  return RunCommand(args, out, err);
}

// The reference disk, unpacked once for the suite (a sparse file: 78 MB of data in 128 GiB).
class ShadowCopies : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* folder = std::getenv("TESSIVAR_REFERENCE_DATA");
    std::string tgz = std::string(folder && *folder ? folder : TESSIVAR_REFERENCE_DATA) + "/vss_2003.tgz";
    if (!fs::exists(tgz)) {
      missing_ = "reference data missing: " + tgz;
      return;
    }
    dir_ = new TempDir();
    if (RunCommand({"tar", "-xzf", tgz, "-C", dir_->path()}) != 0) missing_ = "can't unpack " + tgz;
    disk_ = dir_->path() + "/vss_2003.raw";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_;
  }
  // A copy of the disk this test may change.
  std::string CopyOfDisk(const TempDir& where) {
    std::string copy = where.path() + "/disk.raw";
    EXPECT_EQ(RunCommand({"cp", "--sparse=always", disk_, copy}), 0);
    return copy;
  }
  static Json ScanShadows(const std::string& disk, const std::string& mode = "") {
    std::string out, err;
    int status = Cli({"scan", "--json", mode.empty() ? "--shadows" : "--shadows=" + mode, disk}, &out, &err);
    EXPECT_LE(status, 3) << err;
    Json doc = Json::parse(out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << out << err;
    return doc;
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::string disk_;
  static inline std::string missing_;
};

// A volume's stores mounted with vshadowmount (FUSE), unmounted when it goes.
class VshadowMount {
 public:
  VshadowMount(const std::string& disk, const std::string& folder) : point_(folder + "/vss") {
    fs::create_directories(point_);
    mounted_ = RunCommand({"vshadowmount", "-o", std::to_string(kVolumeOffset), disk, point_}) == 0;
  }
  ~VshadowMount() {
    if (mounted_) RunCommand({"fusermount", "-u", point_});
  }
  bool mounted() const { return mounted_; }
  std::string Store(int n) const { return point_ + "/vss" + std::to_string(n); }

 private:
  std::string point_;
  bool mounted_ = false;
};

TEST_F(ShadowCopies, StoresAreListedAsVshadowinfoListsThem) {
  std::string info;
  ASSERT_EQ(RunCommand({"vshadowinfo", "-o", std::to_string(kVolumeOffset), disk_}, &info), 0);
  std::vector<std::pair<std::string, std::string>> expected;  // id, "YYYY-MM-DDTHH:MM:SS"
  std::regex store(R"(Identifier\s*: ([0-9a-f-]+)\s*\n[^\n]*\n\s*Creation time\s*: (\w+) (\d+), (\d+) (\d\d:\d\d:\d\d))");
  const std::map<std::string, std::string> months = {{"Jun", "06"}, {"Jul", "07"}, {"May", "05"}};
  for (std::sregex_iterator it(info.begin(), info.end(), store), end; it != end; ++it) {
    std::string day = (*it)[3].str();
    expected.push_back({(*it)[1].str(), (*it)[4].str() + "-" + months.at((*it)[2].str()) + "-" +
                                            (day.size() == 1 ? "0" + day : day) + "T" + (*it)[5].str() + "Z"});
  }
  ASSERT_EQ(expected.size(), 6u) << info;

  Json doc = ScanShadows(disk_);
  ASSERT_TRUE(doc["complete"].get<bool>()) << doc.dump(2);
  const Json& stores = doc["snapshots"];
  ASSERT_EQ(stores.size(), expected.size()) << doc.dump(2);
  for (size_t i = 0; i < stores.size(); ++i) {
    EXPECT_EQ(stores[i]["store"], int(i + 1));
    EXPECT_EQ(stores[i]["partition"], 1);
    EXPECT_EQ(stores[i]["id"], expected[i].first);
    EXPECT_EQ(stores[i]["created"], expected[i].second);
  }
}

// Regular files of a store as fls lists them (allocated names, one per record), outside the
// file system's own $ files.
int FilesTheSleuthKitLists(const std::string& store) {
  std::string listing;
  if (RunCommand({"fls", "-r", "-p", "-u", store}, &listing) != 0) return -1;
  std::set<std::string> records;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // "r/r 64-128-2:\tpath" (a named stream's line carries ":name" after the path)
    if (line.rfind("r/r ", 0) != 0) continue;
    size_t tab = line.find('\t');
    std::string path = line.substr(tab + 1);
    if (path[0] == '$' || path.find(':') != std::string::npos) continue;
    records.insert(line.substr(4, line.find('-') - 4));
  }
  return static_cast<int>(records.size());
}

TEST_F(ShadowCopies, EachStoreHoldsTheFilesTheSleuthKitSees) {
  TempDir dir;
  VshadowMount mount(disk_, dir.path());
  if (!mount.mounted()) GTEST_SKIP() << "vshadowmount could not mount the stores (FUSE)";
  Json doc = ScanShadows(disk_, "all");
  const Json& stores = doc["snapshots"];
  ASSERT_EQ(stores.size(), 6u);
  for (int n = 1; n <= 6; ++n) {
    int theirs = FilesTheSleuthKitLists(mount.Store(n));
    ASSERT_GE(theirs, 0) << "fls failed on store " << n;
    EXPECT_EQ(stores[n - 1]["statistics"]["files"].get<int>(), theirs) << "store " << n;
  }
}

TEST_F(ShadowCopies, AStoreReadsAsVshadowmountPresentsIt) {
  TempDir dir;
  VshadowMount mount(disk_, dir.path());
  if (!mount.mounted()) GTEST_SKIP() << "vshadowmount could not mount the stores (FUSE)";
  const int n = 3;
  std::string listing;
  ASSERT_EQ(RunCommand({"fls", "-r", "-p", "-u", mount.Store(n)}, &listing), 0);
  std::string error;
  std::unique_ptr<NtfsImageSource> store = OpenShadowCopyVolume(disk_, 1, std::nullopt, n, &error);
  ASSERT_TRUE(store) << error;
  ASSERT_TRUE(store->Shadow());
  EXPECT_EQ(store->Shadow()->store(), n);
  // The user's files of the store, byte for byte against icat (the stores' own files under
  // "System Volume Information" are hundreds of megabytes: left out for time).
  int compared = 0;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line) && compared < 12;) {
    if (line.rfind("r/r ", 0) != 0) continue;
    std::string path = line.substr(line.find('\t') + 1);
    if (path[0] == '$' || path.find(':') != std::string::npos) continue;
    if (path.rfind("System Volume Information/", 0) == 0) continue;
    std::string inode = line.substr(4, line.find(':') - 4);
    std::string theirs;
    if (RunCommand({"icat", mount.Store(n), inode}, &theirs) != 0 || theirs.empty()) continue;
    std::unique_ptr<StreamReader> reader = store->OpenStream("/" + path, "", nullptr);
    ASSERT_TRUE(reader) << path;
    std::string ours;
    char buffer[65536];
    for (ssize_t got; (got = reader->Read(buffer, sizeof buffer)) > 0;) ours.append(buffer, size_t(got));
    EXPECT_TRUE(ours == theirs) << path << ": " << ours.size() << " bytes against " << theirs.size();
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

TEST_F(ShadowCopies, AStreamAddedToTheLiveVolumeIsListedOnceAsLive) {
  TESSIVAR_REQUIRE_NTFS();
  TempDir dir;
  std::string disk = CopyOfDisk(dir);
  {
    LoopDevice loop(disk, {"-o", std::to_string(kVolumeOffset)});
    ASSERT_FALSE(loop.path().empty());
    std::string point = dir.path() + "/live";
    fs::create_directories(point);
    ASSERT_EQ(RunCommand({"ntfs-3g", "-o", "streams_interface=windows", loop.path(), point}), 0);
    WriteFile(point + "/added.txt", "plain");
    WriteFile(point + "/added.txt:payload", std::string("MZ") + std::string(4094, '\x90'));
    ASSERT_EQ(RunCommand({"umount", point}), 0);
  }
  Json doc = ScanShadows(disk);
  std::vector<Json> rows;
  for (const Json& row : doc["rows"])
    if (row["stream_name"] == "payload") rows.push_back(row);
  ASSERT_EQ(rows.size(), 1u) << doc.dump(2);
  EXPECT_FALSE(rows[0].contains("snapshot"));
  EXPECT_FALSE(rows[0].contains("live"));
  EXPECT_EQ(doc["snapshots"].size(), 6u);
}

TEST_F(ShadowCopies, ADamagedStoreIsNamedAndTheOthersStillRead) {
  TempDir dir;
  std::string disk = CopyOfDisk(dir);
  {
    // The block list of store 1, the oldest (its place comes from the catalog: volume offset
    // 0xd8000). An older store reads through the newer ones, so damage to a newer store would
    // take the older ones with it; damage to the oldest takes only itself.
    std::fstream f(disk, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(kVolumeOffset + 0xd8000));
    std::string zeros(16384, '\0');
    f.write(zeros.data(), std::streamsize(zeros.size()));
  }
  std::string out, err;
  EXPECT_EQ(Cli({"scan", "--json", "--shadows", disk}, &out, &err), 3) << err;
  Json doc = Json::parse(out);
  EXPECT_FALSE(doc["complete"].get<bool>());
  std::string errors = doc["errors"].dump();
  EXPECT_NE(errors.find("shadow copy 1"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("shadow copy 2"), std::string::npos) << errors;
  EXPECT_EQ(doc["snapshots"].size(), 5u) << "the other stores are still read";
}

TEST_F(ShadowCopies, StreamCommandsAddressAStore) {
  std::string err;
  EXPECT_EQ(Cli({"delete", "--yes", "--image", disk_, "--partition", "1", "--snapshot", "2", "/a:b"}, nullptr, &err), 2);
  EXPECT_NE(err.find("only ever read"), std::string::npos) << err;
  EXPECT_EQ(Cli({"cat", "--image", disk_, "--partition", "1", "--snapshot", "9", "/a:b"}, nullptr, &err), 2);
  EXPECT_NE(err.find("no shadow copy 9 (it has 6)"), std::string::npos) << err;
  EXPECT_EQ(Cli({"cat", "--snapshot", "1", "/a:b"}, nullptr, &err), 2);
  EXPECT_NE(err.find("--snapshot needs --image"), std::string::npos) << err;
}

}  // namespace
}  // namespace tessivar::test
