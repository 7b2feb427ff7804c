// Actions on streams of real NTFS mounted through ntfs-3g (both stream interfaces) and of the
// Samba convention: reading, saving, hashing, dumping, typing and deleting, through the library
// and through tessivar-cli. Deletion must leave the base file and every other stream as they were.

#include <gtest/gtest.h>

#include <filesystem>

#include "actions/delete_stream.h"
#include "actions/stream_hash.h"
#include "platform/mounts.h"
#include "support/test_support.h"

namespace tessivar::test {
namespace {

namespace fs = std::filesystem;

// The bytes are fixed by size and seed, so tests can rebuild the expected content instead of
// storing it. Since 31 * 256 is a multiple of 256, the first term alone would repeat every 256
// bytes; i >> 8 shifts each block. With seed 1, byte 0 is 7 and byte 256 is 8, so a misplaced or
// repeated block shows up in a comparison.
std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
  return s;
}

struct CliResult {
  int code;
  std::string out, err;
};
// A code of -1 means the CLI could not be started at all, as RunCommand reports it; the CLI's own
// codes checked below are 0, 1 and 2.
CliResult Cli(std::vector<std::string> args) {
  args.insert(args.begin(), TESSIVAR_CLI);
  CliResult r;
  r.code = RunCommand(args, &r.out, &r.err);
  return r;
}

// A digest by a program of its own, not ours: md5sum or sha256sum of a plain file.
std::string DigestOfFile(const std::string& tool, const std::string& path) {
  std::string out;
  EXPECT_EQ(RunCommand({tool, path}, &out), 0);
  // Both tools print the digest, then spaces and the path, so the text before the first space is
  // the digest.
  return out.substr(0, out.find(' '));
}

// Runs each test once per stream interface on a single volume shared by the suite. SetUp writes
// the content and ReadBack checks it through the windows interface whatever the parameter is, so
// only the action under test goes through the interface being tested.
class NtfsActions : public ::testing::TestWithParam<StreamInterface> {
 protected:
  static void SetUpTestSuite() {
    // Leaves both pointers null; SetUp then skips or fails before it uses them.
    if (!NtfsUnavailableReason().empty()) return;
    dir_ = new TempDir();
    volume_ = new NtfsVolume(dir_->path());
  }
  static void TearDownTestSuite() {
    // The volume goes first: its destructor unmounts, and its image and mount point lie inside the
    // folder that dir_ removes.
    delete volume_;
    delete dir_;
    volume_ = nullptr;
    dir_ = nullptr;
  }
  // Every test starts from the same content, written through the windows interface.
  void SetUp() override {
    TESSIVAR_REQUIRE_NTFS();
    ASSERT_TRUE(volume_->created());
    ASSERT_TRUE(volume_->Mount(StreamInterface::kWindows));
    auto& v = *volume_;
    // Removing a file or folder takes its streams along, so nothing a previous test left survives.
    // The root can't be removed, so its stream is deleted by its own path.
    fs::remove_all(v.Path("dir"));
    for (const char* f : {"host.txt", "big.bin", "empty.txt"}) fs::remove(v.Path(f));
    fs::remove(v.Path(":rootstream"));
    fs::create_directories(v.Path("dir"));
    for (const auto& [path, content] : Content()) WriteFile(v.Path(path), content);
    // Mount unmounts first, so the test sees the content through a fresh mount.
    ASSERT_TRUE(volume_->Mount(GetParam()));
  }
  void TearDown() override {
    // googletest calls TearDown even after SetUp skipped, when volume_ may still be null.
    if (volume_) volume_->Unmount();
  }
  // Order matters: SetUp writes the entries in turn, each base file before its streams. The set
  // covers an empty base with a large stream, an empty stream on a non-empty base, and streams on
  // a folder and on the root.
  static std::vector<std::pair<std::string, std::string>> Content() {
    return {{"host.txt", "base content of the host"},
            {"host.txt:keep1", Pattern(1000, 1)},
            {"host.txt:victim", "delete me"},
            {"host.txt:keep2", "second"},
            {"host.txt:doc", "%PDF-1.4 not really"},
            {"big.bin", ""},
            {"big.bin:big", Pattern(70000, 2)},
            {"empty.txt", "x"},
            {"empty.txt:nothing", ""},
            {"dir:fstream", "on the folder"},
            {":rootstream", "at the root"}};
  }
  // What the volume holds now, read as plain files through the windows interface.
  static std::vector<std::pair<std::string, std::string>> ReadBack(const std::vector<std::string>& gone) {
    // Replaces the mount the test was using, so call it once the actions are over. The windows
    // interface also lets the 70000-byte stream be read whole, which the xattr one can't do.
    EXPECT_TRUE(volume_->Mount(StreamInterface::kWindows));
    std::vector<std::pair<std::string, std::string>> now;
    for (const auto& [path, content] : Content()) {
      bool deleted = std::find(gone.begin(), gone.end(), path) != gone.end();
      // Existence must be the opposite of `deleted`: a stream that survived its deletion fails
      // here, and so does one that vanished without being listed in `gone`.
      EXPECT_NE(fs::exists(volume_->Path(path)), deleted) << path;
      if (!deleted) now.emplace_back(path, ReadFile(volume_->Path(path)));
    }
    return now;
  }
  // Keeps the order of Content(), as ReadBack does, so the two vectors compare directly.
  static std::vector<std::pair<std::string, std::string>> ContentWithout(const std::vector<std::string>& gone) {
    auto all = Content();
    std::erase_if(all, [&](const auto& e) { return std::find(gone.begin(), gone.end(), e.first) != gone.end(); });
    return all;
  }
  bool windows() const { return GetParam() == StreamInterface::kWindows; }

  static TempDir* dir_;
  static NtfsVolume* volume_;
};
TempDir* NtfsActions::dir_ = nullptr;
NtfsVolume* NtfsActions::volume_ = nullptr;

// The victim is written between keep1 and keep2, so damage to a neighbour on either side would
// show. keep1's digest is compared within the same mount, then everything is compared after a
// remount.
TEST_P(NtfsActions, DeleteRemovesOnlyThatStream) {
  SourceRegistry sources;
  std::string error;
  auto victim = ResolveStreamPath(volume_->Path("host.txt:victim"), sources, &error);
  ASSERT_TRUE(victim) << error;
  EXPECT_EQ(victim->source->Kind(), windows() ? SourceKind::kNtfs3gWindows : SourceKind::kNtfs3gXattr);
  std::string keep_before, keep_after, unused;
  ASSERT_TRUE(GetStreamChecksums(*ResolveStreamPath(volume_->Path("host.txt:keep1"), sources), unused, keep_before));

  ASSERT_TRUE(DeleteListedStream(*victim).done());
  ASSERT_TRUE(GetStreamChecksums(*ResolveStreamPath(volume_->Path("host.txt:keep1"), sources), unused, keep_after));
  EXPECT_EQ(keep_after, keep_before);
  // The address resolved before the deletion is used again: deleting a stream that is already gone
  // must report failure, not pass as done.
  ActionResult again = DeleteListedStream(*victim);
  EXPECT_EQ(again.status, ActionResult::kFailed);
  EXPECT_EQ(again.message, kMsgDeleteFailed);

  EXPECT_EQ(ReadBack({"host.txt:victim"}), ContentWithout({"host.txt:victim"}));
}

TEST_P(NtfsActions, CliDeletesFolderAndRootStreamsOnlyWhenConfirmed) {
  std::string folder_stream = volume_->Path("dir:fstream");
  std::string root_stream = volume_->mount_point() + "/:rootstream";
  // RunCommand gives the child /dev/null as standard input, so the question meets end of file. The
  // later delete with --yes returning 0 shows the stream was still there.
  CliResult unconfirmed = Cli({"delete", folder_stream});  // stdin is empty: no answer
  EXPECT_EQ(unconfirmed.code, 1);
  EXPECT_NE(unconfirmed.err.find("not deleted"), std::string::npos);

  EXPECT_EQ(Cli({"delete", "--yes", folder_stream}).code, 0);
  EXPECT_EQ(Cli({"delete", "-y", root_stream}).code, 0);
  CliResult gone = Cli({"delete", "--yes", root_stream});
  EXPECT_EQ(gone.code, 2) << "a path that names no stream";
  EXPECT_NE(gone.err.find("no such stream"), std::string::npos) << gone.err;

  EXPECT_EQ(ReadBack({"dir:fstream", ":rootstream"}), ContentWithout({"dir:fstream", ":rootstream"}));
  // Deleting a folder's stream must not take the folder with it.
  EXPECT_TRUE(fs::is_directory(volume_->Path("dir")));
}

TEST_P(NtfsActions, CliReadsSavesHashesAndDumps) {
  std::string keep1 = Pattern(1000, 1);
  CliResult cat = Cli({"cat", volume_->Path("host.txt:keep1")});
  ASSERT_EQ(cat.code, 0) << cat.err;
  EXPECT_EQ(cat.out, keep1);

  std::string local = dir_->path() + "/keep1.copy";
  ASSERT_EQ(Cli({"save", volume_->Path("host.txt:keep1"), local}).code, 0);
  // Once shown equal to the pattern, this copy serves as the plain file that md5sum and sha256sum
  // read for the expected digests below.
  EXPECT_EQ(ReadFile(local), keep1);

  CliResult hash = Cli({"hash", volume_->Path("host.txt:keep1")});
  ASSERT_EQ(hash.code, 0) << hash.err;
  EXPECT_EQ(hash.out, "MD5 " + DigestOfFile("md5sum", local) + "\nSHA256 " + DigestOfFile("sha256sum", local) + "\n");

  CliResult dump = Cli({"hexdump", volume_->Path("host.txt:victim")});
  ASSERT_EQ(dump.code, 0) << dump.err;
  // Nine bytes don't fill the row; the 23 spaces that bring the text to its column are part of the
  // expected output.
  EXPECT_EQ(dump.out, " 00000000h:  64 65 6C 65 74 65 20 6D 65 " + std::string(23, ' ') + "; delete me\n");

  CliResult info = Cli({"info", volume_->Path("host.txt:doc")});
  ASSERT_EQ(info.code, 0) << info.err;
  // Nothing in the path says PDF: the type has to come from the leading %PDF of the 19 bytes of
  // content.
  EXPECT_EQ(info.out,
            "Stream name: doc\nStream file size: 19 Byte\nFile type: Document (PDF)\nOriginal name: N/A\n"
            "Company name: N/A\n");

  CliResult online = Cli({"check-online", "--print", "--threatexpert", volume_->Path("host.txt:keep1")});
  ASSERT_EQ(online.code, 0) << online.err;
  EXPECT_EQ(online.out, "https://www.threatexpert.com/report.aspx?md5=" + DigestOfFile("md5sum", local) + "\n");

  // A path that names no stream is bad usage, as in an image.
  CliResult missing = Cli({"cat", volume_->Path("host.txt:no-such-stream")});
  EXPECT_EQ(missing.code, 2);
  EXPECT_FALSE(missing.err.empty());
  EXPECT_TRUE(missing.out.empty());
  // A missing base file gives the same code as a missing stream on an existing file.
  EXPECT_EQ(Cli({"hash", volume_->Path("no-such-file:s")}).code, 2);
}

TEST_P(NtfsActions, HashesOfEmptyAndLargeStreams) {
  CliResult empty = Cli({"hash", volume_->Path("empty.txt:nothing")});
  ASSERT_EQ(empty.code, 0) << empty.err;
  // The first 37 characters are "MD5 " (4), the 32 digits of the well-known digest of empty input,
  // and the newline.
  EXPECT_EQ(empty.out.substr(0, 37), "MD5 d41d8cd98f00b204e9800998ecf8427e\n");
  EXPECT_EQ(Cli({"hexdump", volume_->Path("empty.txt:nothing")}).out, "");

  std::string local = dir_->path() + "/big.copy";
  // The reference file is made from the pattern, not saved from the stream, because under xattr
  // the stream can't be read whole: 70000 bytes is 4464 over 65536.
  WriteFile(local, Pattern(70000, 2));
  CliResult big = Cli({"hash", volume_->Path("big.bin:big")});
  if (windows()) {
    ASSERT_EQ(big.code, 0) << big.err;
    EXPECT_EQ(big.out, "MD5 " + DigestOfFile("md5sum", local) + "\nSHA256 " + DigestOfFile("sha256sum", local) + "\n");
    EXPECT_EQ(Cli({"cat", volume_->Path("big.bin:big")}).out, Pattern(70000, 2));
  } else {
    // The kernel caps attribute values at 64 KiB: the stream can't be read whole here, and no
    // digest of part of it may pass for the whole.
    EXPECT_EQ(big.code, 1);
    EXPECT_TRUE(big.out.empty());
  }
}

TEST_P(NtfsActions, AColonInTheBaseIsRefusedNotSentToAnotherStream) {
  // "host.txt:keep1:victim" names the stream "keep1:victim" of host.txt (NTFS allows ':' in a
  // stream name), never the stream "victim" of a file "host.txt:keep1".
  SourceRegistry sources;
  std::string error;
  // Resolving succeeds though host.txt has no such stream; the refusal comes later, from the
  // delete command. On this source the name is split at its first colon.
  auto address = ResolveStreamPath(volume_->Path("host.txt:keep1:victim"), sources, &error);
  ASSERT_TRUE(address) << error;
  EXPECT_EQ(address->base, volume_->Path("host.txt"));
  EXPECT_EQ(address->name, "keep1:victim");
  CliResult refused = Cli({"delete", "--yes", volume_->Path("host.txt:keep1:victim")});
  EXPECT_EQ(refused.code, 2) << "no such stream";
  EXPECT_FALSE(refused.err.empty());
  // An empty list means nothing may be gone, so both keep1 and victim must still be there.
  EXPECT_EQ(ReadBack({}), Content());
}

// kNone is left out, since ntfs-3g then exposes no streams to act on.
INSTANTIATE_TEST_SUITE_P(Interfaces, NtfsActions, ::testing::Values(StreamInterface::kWindows, StreamInterface::kXattr),
                         [](const auto& info) { return info.param == StreamInterface::kWindows ? "windows" : "xattr"; });

TEST(SambaConventionActions, DeleteLeavesTheFileAndItsOtherAttributes) {
  TempDir dir;
  std::string file = dir.path() + "/a:b";  // a colon in the base name is an ordinary character here
  WriteFile(file, "main content");
  // The explicit length of 5 keeps the trailing NUL; built from the literal alone, the string
  // would stop at 4 bytes.
  SetXattr(file, "user.DosStream.victim:$DATA", std::string("gone\0", 5));
  SetXattr(file, "user.DosStream.keep:$DATA", std::string("kept\0", 5));
  SetXattr(file, "user.unrelated", "not a stream");

  CliResult cat = Cli({"cat", file + ":keep"});
  EXPECT_EQ(cat.out, "kept") << "Samba's trailing NUL is not content";
  EXPECT_EQ(Cli({"delete", "--yes", file + ":victim"}).code, 0);
  EXPECT_EQ(ReadFile(file), "main content");
  std::string out;
  // "-m -" lists attributes of every namespace, and hex output makes the NUL visible: 6b657074 is
  // "kept" and the final 00 shows that the stored value was left as it was.
  ASSERT_EQ(RunCommand({"getfattr", "--absolute-names", "-d", "-m", "-", "-e", "hex", file}, &out), 0);
  EXPECT_EQ(out.find("victim"), std::string::npos) << out;
  EXPECT_NE(out.find("user.DosStream.keep:$DATA=0x6b65707400"), std::string::npos) << out;
  EXPECT_NE(out.find("user.unrelated=0x6e6f7420612073747265616d"), std::string::npos) << out;
  EXPECT_EQ(Cli({"delete", "--yes", file + ":victim"}).code, 2) << "it names no stream now";
}

// Both meanings of "f:s" exist at once, a stream of f and a file of that name. The stream must
// win, and once it is deleted the second delete must return 2 instead of falling back to the file.
TEST(SambaConventionActions, BaseColonNameIsNeverAPathHere) {
  TempDir dir;
  std::string file = dir.path() + "/f";
  WriteFile(file, "main");
  WriteFile(file + ":s", "an ordinary file whose name looks like a stream path");
  SetXattr(file, "user.DosStream.s:$DATA", "the stream");
  EXPECT_EQ(Cli({"cat", file + ":s"}).out, "the stream");
  EXPECT_EQ(Cli({"delete", "--yes", file + ":s"}).code, 0);
  EXPECT_EQ(ReadFile(file + ":s"), "an ordinary file whose name looks like a stream path");
  EXPECT_EQ(Cli({"delete", "--yes", file + ":s"}).code, 2) << "it names no stream now";
  EXPECT_TRUE(fs::exists(file + ":s"));
}

}  // namespace
}  // namespace tessivar::test
