// tessivar-cli scan over real NTFS mounted through ntfs-3g (both stream interfaces) and over the
// Samba convention on the machine's own file system.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/test_support.h"

namespace tessivar::test {
namespace {

using nlohmann::json;

// Runs the command-line scanner as a child process and compares its JSON rows with hand-written
// maps from stream path to size and base type. The parameterized fixture writes one tree to a
// shared volume, unmounts it, and lets each test remount it through the interface under test. A
// helper turns the scanner's output into a map keyed by the path below the scanned location, so
// expectations don't depend on temporary directory names. The remaining tests scan hand-made
// extended attributes in a temporary directory and check exit codes and messages for refused
// arguments.
struct Listed {
  int64_t size;
  std::string base_type;
  bool operator==(const Listed&) const = default;
  friend void PrintTo(const Listed& l, std::ostream* os) { *os << l.size << " " << l.base_type; }
};
using Listing = std::map<std::string, Listed>;  // stream path below the mount -> size, base type

struct ScanResult {
  // Stays -1 until the command has run, so a result that was never filled in can't pass for a
  // successful scan.
  int exit_code = -1;
  json doc;
  std::string err;
  Listing rows;
};

// Flags go before the location, which is the last argument. Rows come back keyed by what follows
// the location.
ScanResult Scan(const std::string& location, std::vector<std::string> flags = {}) {
  ScanResult r;
  std::vector<std::string> argv = {TESSIVAR_CLI, "scan", "--json"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.push_back(location);
  std::string out;
  r.exit_code = RunCommand(argv, &out, &r.err);
  // Codes 0 and 1 both carry a JSON document. Any other code returns early with empty rows,
  // leaving the exit code and stderr for the caller to report.
  if (r.exit_code != 0 && r.exit_code != 1) return r;
  r.doc = json::parse(out);
  std::string prefix = location + (location.back() == '/' ? "" : "/");
  for (const auto& row : r.doc["rows"]) {
    std::string path = row["stream_path"];
    EXPECT_EQ(path.rfind(location, 0), 0u) << path;
    // Cuts off just the location, so the separator stays in the key: scanning the mount gives
    // "/docs/a.txt:payload", while scanning docs itself gives ":folder stream".
    r.rows[path.substr(location.size())] = {row["size"].get<int64_t>(), row["base_type"].get<std::string>()};
  }
  return r;
}

// One tree, written through the windows interface, scanned through both.
class NtfsScan : public ::testing::TestWithParam<StreamInterface> {
 protected:
  // Runs once for the suite, so both interfaces read the same bytes. Without NTFS support it
  // returns with both pointers null, which the later hooks must tolerate.
  static void SetUpTestSuite() {
    if (!NtfsUnavailableReason().empty()) return;
    dir_ = new TempDir();
    volume_ = new NtfsVolume(dir_->path());
    ASSERT_TRUE(volume_->created());
    ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
    auto& v = *volume_;
    std::filesystem::create_directories(v.Path("docs/deep/er/still"));
    std::filesystem::create_directories(v.Path("empty folder"));
    WriteFile(v.Path("docs/a.txt"), "main content");
    WriteFile(v.Path("docs/a.txt:payload"), "MZ-evil");
    WriteFile(v.Path("docs/a.txt:Zone.Identifier"), std::string(26, 'z'));
    WriteFile(v.Path("docs/b.txt"), "b");
    WriteFile(v.Path("docs/b.txt:Zone.Identifier"), std::string(60, 'z'));
    WriteFile(v.Path("docs/b.txt:empty"), "");
    // The colon follows the folder name directly, so the stream belongs to docs itself and not to
    // a file in it.
    WriteFile(v.Path("docs:folder stream"), "on a folder");
    WriteFile(v.Path(":at the root"), "root");
    WriteFile(v.Path("many"), "");
    // Sizes run from 1 byte for s0 to 25 for s24, so a mixed-up name and size shows in the
    // comparison.
    for (int i = 0; i < 25; ++i) WriteFile(v.Path("many:s" + std::to_string(i)), std::string(i + 1, 'm'));
    WriteFile(v.Path("docs/deep/er/still/résumé 名前.txt"), "x");
    WriteFile(v.Path("docs/deep/er/still/résumé 名前.txt:ストリーム-ü"), "unicode");
    WriteFile(v.Path("docs/deep/er/still/résumé 名前.txt:" + std::string(255, 'L')), "long");
    WriteFile(v.Path("big.bin"), "");
    // 70000 bytes exceeds 65536, which makes the two interfaces report different sizes for this
    // stream.
    WriteFile(v.Path("big.bin:big"), std::string(70000, 'B'));
    WriteFile(v.Path("plain.txt"), "no streams here");
    // Leaves the volume unmounted so that each test can mount it with its own interface.
    v.Unmount();
  }
  static void TearDownTestSuite() {
    // The volume goes before the directory it was created in.
    delete volume_;
    delete dir_;
    volume_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    TESSIVAR_REQUIRE_NTFS();
    ASSERT_TRUE(volume_->Mount(GetParam()));
  }
  // The null check covers runs where the suite setup created no volume.
  void TearDown() override {
    if (volume_) volume_->Unmount();
  }
  // The expected map for the whole tree. Unnamed main contents don't appear, and the zero-size
  // stream is added on request.
  static Listing Expected(bool windows, bool list_empty) {
    Listing e = {
        {"/docs/a.txt:payload", {7, "File"}},
        {"/docs/a.txt:Zone.Identifier", {26, "File"}},
        {"/docs/b.txt:Zone.Identifier", {60, "File"}},
        {"/docs:folder stream", {11, "Folder"}},
        {"/:at the root", {4, "Folder"}},
        {"/docs/deep/er/still/résumé 名前.txt:ストリーム-ü", {7, "File"}},
        // A 255-character name is longer than the xattr calls take: listed, size unknown.
        {"/docs/deep/er/still/résumé 名前.txt:" + std::string(255, 'L'), {windows ? 4 : -1, "File"}},
        // The xattr interface reports at most 64 KiB of a stream.
        {"/big.bin:big", {windows ? 70000 : 65536, "File"}},
    };
    for (int i = 0; i < 25; ++i) e["/many:s" + std::to_string(i)] = {i + 1, "File"};
    if (list_empty) e["/docs/b.txt:empty"] = {0, "File"};
    return e;
  }
  static TempDir* dir_;
  static NtfsVolume* volume_;
};
TempDir* NtfsScan::dir_ = nullptr;
NtfsVolume* NtfsScan::volume_ = nullptr;

TEST_P(NtfsScan, ListsExactlyTheStreamsThatAreThere) {
  bool windows = GetParam() == StreamInterface::kWindows;
  auto r = Scan(volume_->mount_point(), {"--list-empty"});
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.err;
  EXPECT_EQ(r.rows, Expected(windows, true));
  auto stats = r.doc["statistics"];
  EXPECT_EQ(stats["total"], r.doc["rows"].size());
  EXPECT_EQ(stats["folders"], 6);  // root, docs, deep, er, still, empty folder
  // a.txt, b.txt, many, the résumé file, big.bin and plain.txt: a file counts even when it has no
  // named streams.
  EXPECT_EQ(stats["files"], 6);
  EXPECT_EQ(stats["aborted"], false);
  const std::regex date(R"(\d\d-\d\d-\d{4})");
  for (const auto& row : r.doc["rows"]) {
    EXPECT_TRUE(std::regex_match(row["file_date"].get<std::string>(), date)) << row["file_date"];
    EXPECT_GE(row["icon"].get<int>(), 0) << "every listed stream is rated";
  }
}

TEST_P(NtfsScan, OptionsNarrowTheListing) {
  bool windows = GetParam() == StreamInterface::kWindows;
  Listing all = Expected(windows, false);

  auto defaults = Scan(volume_->mount_point());
  EXPECT_EQ(defaults.rows, all) << "zero-size streams are left out by default";

  auto threads0 = Scan(volume_->mount_point(), {"--threads", "0"});
  EXPECT_EQ(threads0.rows, all) << "a limit of 0 still scans everything";

  auto known = Scan(volume_->mount_point(), {"--ignore-known"});
  Listing without_known = all;
  without_known.erase("/docs/a.txt:Zone.Identifier");  // 26 bytes: known; 60 bytes: not
  EXPECT_EQ(known.rows, without_known);

  auto no_folders = Scan(volume_->mount_point(), {"--no-folder-streams"});
  Listing files_only = all;
  files_only.erase("/docs:folder stream");
  files_only.erase("/:at the root");
  EXPECT_EQ(no_folders.rows, files_only);

  auto top = Scan(volume_->mount_point(), {"--no-subfolders"});
  Listing top_only;
  // Searching from index 1 skips the leading slash, so a second slash means the entry lies below a
  // subfolder. "/docs:folder stream" has no second slash but belongs to a subfolder, so it is
  // excluded by name. The root's stream, 25 from many and one from big.bin remain: 27 rows.
  for (const auto& [path, row] : all)
    if (path.find('/', 1) == std::string::npos && path.rfind("/docs:", 0) != 0) top_only[path] = row;
  EXPECT_EQ(top.rows, top_only);
  EXPECT_EQ(top.doc["statistics"]["folders"], 1);

  // The key starts with the colon here because nothing separates the location from its own stream
  // name.
  auto sub = Scan(volume_->Path("docs"));
  EXPECT_EQ(sub.rows.count(":folder stream"), 1u) << "the location's own streams, without a trailing slash";
  EXPECT_EQ(sub.rows.count("/a.txt:payload"), 1u);
}

// Each test runs once per interface, and the lambda gives the runs readable name suffixes.
INSTANTIATE_TEST_SUITE_P(Interfaces, NtfsScan, ::testing::Values(StreamInterface::kWindows, StreamInterface::kXattr),
                         [](const auto& info) { return info.param == StreamInterface::kWindows ? "windows" : "xattr"; });

TEST(SambaConvention, ListsDosStreamAttributesOnTheMachinesOwnFileSystem) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/sub");
  WriteFile(dir.path() + "/file.txt", "main");
  // The scanner must keep this colon as part of the file name, giving "/a:b:s" for the stream
  // added below.
  WriteFile(dir.path() + "/a:b", "a file whose name holds a colon");
  // The explicit length 7 keeps the NUL, which a plain C string conversion would drop. The
  // expected size is 6, so the terminator isn't counted, while the 30-byte value below has none
  // and stays 30.
  SetXattr(dir.path() + "/file.txt", "user.DosStream.hidden:$DATA", std::string("secret\0", 7));  // Samba's trailing NUL
  SetXattr(dir.path() + "/file.txt", "user.DosStream.Zone.Identifier:$DATA", std::string(30, 'z'));
  // Lacks the DosStream prefix, so it must not show up in the listing.
  SetXattr(dir.path() + "/file.txt", "user.unrelated", "not a stream");
  SetXattr(dir.path() + "/sub", "user.DosStream.on folder:$DATA", "f");
  SetXattr(dir.path() + "/a:b", "user.DosStream.s:$DATA", "xyz");
  auto r = Scan(dir.path());
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.err;
  Listing expected = {{"/file.txt:hidden", {6, "File"}},
                      {"/file.txt:Zone.Identifier", {30, "File"}},
                      {"/sub:on folder", {1, "Folder"}},
                      {"/a:b:s", {3, "File"}}};
  EXPECT_EQ(r.rows, expected);
}

// Each refusal must exit with 2, print exactly its message and a newline on stderr, and leave
// stdout empty.
TEST(Location, RefusalsExitWithTheirMessage) {
  struct Case {
    std::string location;
    std::string message;
  } cases[] = {
      {"relative/path", "tessivar-cli scan: 'relative/path' is a relative path: give it from the root, e.g. "
                        "\"$PWD/relative/path\""},
      {"x", "tessivar-cli scan: 'x' is a relative path: give it from the root, e.g. \"$PWD/x\""},
      {"/no/such/folder/anywhere", "tessivar-cli scan: /no/such/folder/anywhere: no such file or folder: give an "
                                   "existing folder, or an NTFS image file or device"},
      {"/proc/self", "tessivar-cli scan: /proc/self: its file system holds no named streams (not NTFS): give a "
                     "folder on an NTFS volume, or the volume's image or device"},
  };
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_EQ(RunCommand({TESSIVAR_CLI, "scan", c.location}, &out, &err), 2) << c.location;
    EXPECT_EQ(err, c.message + "\n") << c.location;
    EXPECT_TRUE(out.empty());
  }
  std::string err;
  // An unknown option and a missing location also exit with 2; their wording isn't checked.
  EXPECT_EQ(RunCommand({TESSIVAR_CLI, "scan", "--bogus", "/"}, nullptr, &err), 2);
  EXPECT_EQ(RunCommand({TESSIVAR_CLI, "scan"}, nullptr, &err), 2);
}

}  // namespace
}  // namespace tessivar::test
