// An operator's bad day: records wiped on a volume, a disk that fills under a save or a report,
// a signal mid-scan or mid-copy, a tight memory limit. Nothing found is lost, and nothing unseen
// reads as seen. Each test builds the small fixture that shows its fault.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "image_helpers.h"

namespace tessivar::test {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 30;
constexpr int kWiped = 10;
constexpr size_t kRecordSize = 1024;

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// A tmpfs of `kib` KiB in a temporary folder, unmounted when it goes, also when a test fails.
class SmallDisk {
 public:
  explicit SmallDisk(int kib) : path_(dir_.path() + "/disk") {
    fs::create_directory(path_);
    std::string options = "size=" + std::to_string(kib) + "k";
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // Takes every free block with one file.
  void Fill() {
    int fd = open(Path("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    char block[4096] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    close(fd);
  }

 private:
  TempDir dir_;
  std::string path_;
  bool mounted_ = false;
};

// The CLI started with its output in files and, with `pause`, stopped at that known point
// (TESSIVAR_TEST_PAUSE) until the test has signalled it.
class Cli {
 public:
  Cli(const std::vector<std::string>& args, const std::string& folder, const std::string& pause = "",
      rlim_t address_space = 0)
      : out_(folder + "/cli.out"), err_(folder + "/cli.err") {
    std::vector<std::string> argv{TESSIVAR_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> arg_pointers;
    for (auto& a : argv) arg_pointers.push_back(a.data());
    arg_pointers.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::string(*e).rfind("TESSIVAR_TEST_PAUSE=", 0) != 0) env.push_back(*e);
    }
    if (!pause.empty()) env.push_back("TESSIVAR_TEST_PAUSE=" + pause);
    std::vector<char*> env_pointers;
    for (auto& e : env) env_pointers.push_back(e.data());
    env_pointers.push_back(nullptr);
    int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out, 1);
      dup2(err, 2);
      if (address_space) {
        rlimit limit{address_space, address_space};
        setrlimit(RLIMIT_AS, &limit);
      }
      execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
      _exit(127);
    }
    close(out);
    close(err);
  }
  ~Cli() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // True once the program has stopped itself at its pause point.
  bool WaitUntilPaused() {
    int status = 0;
    return waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  void SignalAndContinue(int signal_number) {
    kill(pid_, signal_number);
    kill(pid_, SIGCONT);
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    return status;
  }
  std::string Out() const { return ReadFile(out_); }
  std::string Err() const { return ReadFile(err_); }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

// A folder of files, each with one Samba-convention stream.
void MakeSambaTree(const std::string& folder, int files) {
  for (int i = 0; i < files; ++i) {
    std::string f = folder + "/f" + std::to_string(i);
    WriteFile(f, "x");
    SetXattr(f, "user.DosStream.s:$DATA", "stream " + std::to_string(i));
  }
}

// ---- wiped file records ----

class WipedRecords : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!NtfsUnavailableReason().empty()) return;
    dir_ = new TempDir;
    NtfsVolume volume(dir_->path(), 8);
    if (!volume.created() || !volume.Mount(StreamInterface::kWindows)) return;
    for (int i = 0; i < kFiles; ++i) {
      std::string f = volume.Path("f" + std::to_string(i));
      WriteFile(f, "x");
      WriteFile(f + ":s", "stream " + std::to_string(i));
    }
    volume.Unmount();
    pristine_ = dir_->path() + "/pristine.img";
    fs::copy_file(volume.image(), pristine_);
    auto source = OpenImage(pristine_);
    if (!source) return;
    for (int i = 10; i < 10 + kWiped; ++i) wiped_.push_back(RecordOf(*source, "/f" + std::to_string(i)));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    TESSIVAR_REQUIRE_NTFS();
    ASSERT_EQ(wiped_.size(), size_t(kWiped));
    image_ = scratch_.path() + "/wiped.img";
    fs::copy_file(pristine_, image_);
  }
  // Puts `bytes` (one record's worth) over each wiped record.
  void Overwrite(const std::function<std::string(uint64_t)>& bytes) {
    for (uint64_t r : wiped_) WriteBytes(image_, MftOffset(image_) + r * kRecordSize, bytes(r));
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::string pristine_;
  static inline std::vector<uint64_t> wiped_;
  TempDir scratch_;
  std::string image_;
};

TEST_F(WipedRecords, RecordsInUseThatDontParseEndTheScanIncompleteNamingThem) {
  std::mt19937 random(24);
  struct Damage {
    const char* what;
    std::function<std::string(uint64_t)> bytes;
  };
  const std::vector<Damage> damages = {
      {"zeros", [](uint64_t) { return std::string(kRecordSize, '\0'); }},
      {"random bytes",
       [&random](uint64_t) {
         std::string b(kRecordSize, '\0');
         for (char& c : b) c = static_cast<char>(random());
         return b;
       }},
      {"BAAD", [this](uint64_t r) {
         std::string b = ReadBytes(image_, MftOffset(image_) + r * kRecordSize, kRecordSize);
         return b.replace(0, 4, "BAAD");
       }},
      {"torn sector", [this](uint64_t r) {
         std::string b = ReadBytes(image_, MftOffset(image_) + r * kRecordSize, kRecordSize);
         b[510] = static_cast<char>(b[510] ^ 0x5A);  // the check bytes at the end of the first sector
         return b;
       }},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.what);
    fs::remove(image_);
    fs::copy_file(pristine_, image_);
    Overwrite(damage.bytes);
    auto source = OpenImage(image_);
    ASSERT_TRUE(source);
    ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
    EXPECT_EQ(scan.rows.size(), size_t(kFiles - kWiped));
    EXPECT_FALSE(scan.image.complete);
    EXPECT_EQ(scan.image.damaged, uint64_t(kWiped));
    std::string named = std::to_string(wiped_.front()) + "-" + std::to_string(wiped_.back());
    EXPECT_NE(scan.image.Error().find("10 MFT records"), std::string::npos) << scan.image.Error();
    EXPECT_NE(scan.image.Error().find(named), std::string::npos) << scan.image.Error();
  }
}

TEST_F(WipedRecords, TheUntouchedVolumeStaysComplete) {
  auto source = OpenImage(image_);
  ASSERT_TRUE(source);
  ScanOutcome scan = ScanImage(*source, "/", ScanOptions{});
  EXPECT_EQ(scan.rows.size(), size_t(kFiles));
  EXPECT_TRUE(scan.image.complete) << scan.image.Error();
}

// Every reason a scan ends incomplete is an item of `errors`, once; `error` stays for callers of today.
TEST_F(WipedRecords, TheReasonIsInErrorsOnce) {
  Overwrite([](uint64_t) { return std::string(kRecordSize, '\0'); });
  std::string out, err;
  EXPECT_EQ(RunCommand({TESSIVAR_CLI, "scan", "--json", image_}, &out, &err), 3) << err;
  auto doc = nlohmann::json::parse(out);
  EXPECT_FALSE(doc["complete"].get<bool>());
  ASSERT_EQ(doc["errors"].size(), 1u) << doc["errors"].dump();
  EXPECT_EQ(doc["errors"][0]["path"], image_);
  std::string reason = doc["errors"][0]["error"];
  EXPECT_NE(reason.find("are in use but damaged"), std::string::npos) << reason;
  EXPECT_EQ(doc["error"], reason);
  EXPECT_EQ(doc["rows"].size(), size_t(kFiles - kWiped));
}

TEST_F(WipedRecords, AnImageTheUserCantReadSaysPermissionDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the scan as nobody";
  chmod(scratch_.path().c_str(), 0755);
  chmod(image_.c_str(), 0600);
  std::string out, err;
  EXPECT_EQ(RunCommand({"runuser", "-u", "nobody", "--", TESSIVAR_CLI, "scan", "--json", image_}, &out, &err), 2);
  EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
  EXPECT_EQ(err.find("NTFS volume"), std::string::npos) << err;
}

// ---- a full disk ----

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    disk_ = std::make_unique<SmallDisk>(512);
    ASSERT_TRUE(disk_->mounted());
  }
  std::unique_ptr<SmallDisk> disk_;
};

// A target with a second hard link is rewritten in place: on a full disk the save fails and the
// target keeps every byte it had; with room it lands whole, seen through both names.
TEST_F(FullDisk, ASaveInPlaceNeverCutsTheTarget) {
  SmallDisk sources(1024);  // tmpfs holds stream attributes larger than a block
  ASSERT_TRUE(sources.mounted());
  // The old content takes one 4 KiB page: a smaller copy fits in it, a larger one needs room.
  const std::string small(3000, 's'), large(20000, 'l');
  for (const auto& [name, content] : {std::pair{"small", small}, std::pair{"large", large}}) {
    WriteFile(sources.Path(name), "x");
    SetXattr(sources.Path(name), "user.DosStream.s:$DATA", content);
  }
  std::string target = disk_->Path("target"), link = disk_->Path("link");
  const std::string old = "the old content";
  WriteFile(target, old);
  ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
  disk_->Fill();

  std::string out, err;
  EXPECT_EQ(RunCommand({TESSIVAR_CLI, "save", sources.Path("large:s"), target}, &out, &err), 1);
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(target), old);
  EXPECT_EQ((FilesIn(disk_->path())), (std::set<std::string>{"filler", "link", "target"}));

  EXPECT_EQ(RunCommand({TESSIVAR_CLI, "save", sources.Path("small:s"), target}, &out, &err), 0) << err;
  EXPECT_EQ(ReadFile(link), small);
  fs::remove(disk_->Path("filler"));
  EXPECT_EQ(RunCommand({TESSIVAR_CLI, "save", sources.Path("large:s"), target}, &out, &err), 0) << err;
  EXPECT_EQ(ReadFile(link), large);
}

// ntfs-3g can't reserve room ahead: the old content is kept aside and put back when the disk fills.
TEST(FullNtfsVolume, ASaveInPlaceThatCantReserveRoomPutsTheOldContentBack) {
  TESSIVAR_REQUIRE_NTFS();
  TempDir dir;
  NtfsVolume volume(dir.path(), 8);
  ASSERT_TRUE(volume.created());
  ASSERT_TRUE(volume.Mount(StreamInterface::kWindows));
  const std::string old(5000, 'o');
  std::string target = volume.Path("target");
  WriteFile(target, old);
  ASSERT_EQ(::link(target.c_str(), volume.Path("link").c_str()), 0);
  WriteFile(volume.Path("source"), "x");
  WriteFile(volume.Path("source:s"), std::string(300000, 'n'));
  {
    int fd = open(volume.Path("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    char block[65536] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    close(fd);
  }
  std::string out, err;
  EXPECT_EQ(RunCommand({TESSIVAR_CLI, "save", volume.Path("source:s"), target}, &out, &err), 1);
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(volume.Path("link")), old);
  volume.Unmount();
}

// The report is checked whole before it takes an old report's place; a new name gets nothing.
TEST_F(FullDisk, AFailedReportKeepsTheOldOneAndSaysWhy) {
  TempDir tree;
  MakeSambaTree(tree.path(), 3);
  std::string old_report = disk_->Path("old.html");
  WriteFile(old_report, "the old report");
  disk_->Fill();
  for (const std::string name : {"old.html", "new.html"}) {
    SCOPED_TRACE(name);
    std::string out, err;
    EXPECT_EQ(RunCommand({TESSIVAR_CLI, "scan", "--report", disk_->Path(name), tree.path()}, &out, &err), 2);
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(old_report), "the old report");
    EXPECT_EQ((FilesIn(disk_->path())), (std::set<std::string>{"filler", "old.html"}));
  }
}

// ---- signals ----

struct SignalCase {
  int signal_number;
  std::string output;  // "--json", "--csv" or "" for the table
};

class ScanSignals : public ::testing::TestWithParam<SignalCase> {};

// The signal lands mid-scan, once rows were found: they are printed, the scan says it was aborted.
TEST_P(ScanSignals, StopAndPrintWhatWasFound) {
  TempDir tree;
  MakeSambaTree(tree.path(), 20);
  std::vector<std::string> args{"scan", "--threads", "0"};
  if (!GetParam().output.empty()) args.push_back(GetParam().output);
  args.push_back(tree.path());
  Cli cli(args, tree.path(), "scan");
  ASSERT_TRUE(cli.WaitUntilPaused());
  cli.SignalAndContinue(GetParam().signal_number);
  int status = cli.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 3) << cli.Err();
  std::string out = cli.Out();
  if (GetParam().output == "--json") {
    auto doc = nlohmann::json::parse(out);
    EXPECT_TRUE(doc["statistics"]["aborted"].get<bool>());
    EXPECT_FALSE(doc["complete"].get<bool>());
    EXPECT_GE(doc["rows"].size(), 1u);
    EXPECT_LT(doc["rows"].size(), 20u);
    // The stop is a reason in `errors`, as any other thing the scan did not see.
    bool stop_listed = false;
    for (const auto& e : doc["errors"])
      stop_listed |= e["error"].get<std::string>().find("stopped") != std::string::npos;
    EXPECT_TRUE(stop_listed) << doc["errors"].dump();
  } else if (GetParam().output == "--csv") {
    EXPECT_NE(out.find("stream_name,size"), std::string::npos) << out;
    EXPECT_NE(out.find(":s,"), std::string::npos) << out;
  } else {
    EXPECT_NE(out.find(", aborted"), std::string::npos) << out;
    // The table's last line says the list is not all there is.
    std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    EXPECT_EQ(last.rfind("Stopped: the scan was stopped", 0), 0u) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, ScanSignals,
                         ::testing::Values(SignalCase{SIGHUP, "--json"}, SignalCase{SIGHUP, "--csv"},
                                           SignalCase{SIGHUP, ""}, SignalCase{SIGINT, "--json"},
                                           SignalCase{SIGTERM, "--json"}));

class SaveSignals : public ::testing::TestWithParam<int> {};

// Stopped mid-copy, the save removes the file it was writing beside the target and ends as the
// signal says.
TEST_P(SaveSignals, RemoveTheUnfinishedCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  SmallDisk sources(1024);  // tmpfs holds stream attributes larger than a block
  ASSERT_TRUE(sources.mounted());
  TempDir tree, out_dir;
  std::string source = sources.Path("f");
  WriteFile(source, "x");
  SetXattr(source, "user.DosStream.s:$DATA", std::string(30000, 's'));  // three chunks
  Cli cli({"save", source + ":s", out_dir.path() + "/copy"}, tree.path(), "save");
  ASSERT_TRUE(cli.WaitUntilPaused());
  std::set<std::string> mid_copy = FilesIn(out_dir.path());
  ASSERT_EQ(mid_copy.size(), 1u);
  EXPECT_EQ(mid_copy.begin()->rfind(".copy.", 0), 0u) << *mid_copy.begin();
  cli.SignalAndContinue(GetParam());
  int status = cli.Wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status) << ": " << cli.Err();
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_TRUE(FilesIn(out_dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, SaveSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

// ---- a capped address space ----

// Many workers under a modest `ulimit -v`: the scan completes instead of aborting in the allocator.
TEST(TightMemory, AScanFitsUnderAModestAddressSpaceLimit) {
#ifdef TESSIVAR_SANITIZED
  GTEST_SKIP() << "the sanitizer's shadow memory alone exceeds the limit; the plain build runs this";
#endif
  TempDir tree;
  for (int d = 0; d < 100; ++d) {
    std::string folder = tree.path() + "/d" + std::to_string(d);
    fs::create_directory(folder);
    MakeSambaTree(folder, 2);
  }
  // 80 MB: without bounds on arenas and stacks, a third of such runs ran out of memory.
  Cli cli({"scan", "--json", "--threads", "150", tree.path()}, tree.path(), "", rlim_t(80000) << 10);
  int status = cli.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << cli.Err();
  EXPECT_EQ(WEXITSTATUS(status), 0) << cli.Err();
  auto doc = nlohmann::json::parse(cli.Out());
  EXPECT_TRUE(doc["complete"].get<bool>());
  EXPECT_EQ(doc["rows"].size(), 200u);
}

}  // namespace
}  // namespace tessivar::test
