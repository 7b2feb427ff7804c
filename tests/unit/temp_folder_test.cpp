// Names of temporary copies, the private temporary folder, and copies of streams.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "actions/stream_copy.h"
#include "actions/temp_names.h"
#include "actions/viewer.h"
#include "platform/temp_folder.h"
#include "stream_actions_fakes.h"
#include "support/test_support.h"

namespace tessivar::test {
namespace {

namespace fs = std::filesystem;

// The expected values fix how a raw 32-bit draw becomes the number in a copy's name: the bits are
// read as signed, the sign is dropped and the magnitude is divided by 1000000 without rounding. So
// 999999 gives 0, 1000000 gives 1, and the largest magnitude gives 2147, which is the upper bound.
TEST(TempFileNumber, StaysBetween0And2147) {
  struct Case {
    uint32_t raw;
    int number;
  } cases[] = {
      {0, 0},           {999999, 0},       {1000000, 1},    {2147483647u, 2147},
      {0x80000000u, 2147},  // the most negative value: negated without overflow
      {0xFFFFFFFFu, 0},     // -1
      {static_cast<uint32_t>(-1000000), 1}, {static_cast<uint32_t>(-2000000000), 2000},
  };
  for (const auto& c : cases) EXPECT_EQ(TempFileNumber(c.raw), c.number) << c.raw;
  // A drawn number can't be predicted, so only its range is checked; the table above covers the
  // exact values.
  for (int i = 0; i < 200; ++i) {
    int n = DrawTempFileNumber();
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 2147);
  }
}

// View names its copy by the content type alone: a stream's own name could pick the program.
TEST(ViewName, ComesFromTheContentTypeNeverTheStreamName) {
  // Types without a known extension give a bare "stream". The type "x.jar" is one of them: text in
  // the type that looks like a file name must not turn into an extension.
  struct Case {
    std::string type, name;
  } cases[] = {
      {"Document (PDF)", "stream.pdf"},
      {"Document (Office New)", "stream.docx"},  // a JAR typed so, whatever its name says
      {"Archive File (ZIP)", "stream.zip"},
      {"Image File (JPEG)", "stream.jpg"},
      {"Executable (EXE)", "stream.exe"},
      {"Text File", "stream.txt"},
      {"Unknown", "stream"},
      {"N/A", "stream"},
      {"x.jar", "stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(ViewCopyName(c.type), c.name) << c.type;
}

// A copy's name is the number, an underscore and the cleaned name. Slashes, zero bytes, control
// characters, blanks and characters such as $ ( ) ~ ` ; become one underscore each, while dots,
// accented letters and ! + , = @ % stay. Dots can stay because without slashes "12_.._.._x" is a
// single component. An empty name and ".." get an underscore of their own, hence "12__" and
// "12__..".
TEST(TempCopyName, KeepsEveryNameOneHarmlessComponentInsideTheFolder) {
  struct Case {
    std::string name, copy;
  } cases[] = {
      {"payload.exe", "12_payload.exe"},
      {"../../x", "12_.._.._x"},
      {"/etc/passwd", "12__etc_passwd"},
      {std::string("a\0b", 3), "12_a_b"},
      {"line\nbreak\x7F", "12_line_break_"},
      {"", "12__"},
      {"..", "12__.."},
      {"$(rm -rf ~)`x` a;b.pdf", "12___rm_-rf____x__a_b.pdf"},
      {"résumé 名前.txt", "12_résumé_名前.txt"},
      {"!Summary+1,2=3@4%.doc", "12_!Summary+1,2=3@4%.doc"},
  };
  for (const auto& c : cases) EXPECT_EQ(TempCopyName(12, c.name), c.copy);
  EXPECT_EQ(VirusTotalPageName(2147), "VirusTotalCheck_2147.html");
}

// A component may have 255 bytes, not 255 characters. The name here has 514 bytes with its
// extension, so its middle must be cut while the number and ".exe" survive.
TEST(TempCopyName, CutsLongNamesAtACharacterBoundaryAndKeepsTheExtension) {
  std::string name;
  for (int i = 0; i < 255; ++i) name += "é";  // 510 bytes, as a 255-character NTFS name can be
  std::string copy = TempCopyName(2147, name + ".exe");
  EXPECT_LE(copy.size(), 255u);
  EXPECT_EQ(copy.substr(copy.size() - 4), ".exe");
  // Takes off the 5 bytes of "2147_" and the 4 of ".exe", 9 in all. Each é is two bytes in UTF-8,
  // so what remains must have an even length.
  std::string stem = copy.substr(5, copy.size() - 9);
  EXPECT_EQ(stem.size() % 2, 0u) << "a two-byte character was cut in half";
  for (size_t i = 0; i < stem.size(); i += 2) EXPECT_EQ(stem.substr(i, 2), "é");
}

// Members are built in the order they are declared, so dir must stay first: tmpdir and folder use
// its path. At the end the order is reversed, and the variables are restored before dir is
// destroyed.
class TempFolder : public ::testing::Test {
 protected:
  TempDir dir;
  // A runtime folder that is set wins over TMPDIR, so the machine's own one has to be out of the
  // way.
  ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv tmpdir{"TMPDIR", dir.path()};
  // The user id keeps users apart in a shared tmp folder. The runtime folder belongs to one user
  // already, and the name used there has no such suffix.
  std::string folder = dir.path() + "/Tessivar_Temp-" + std::to_string(geteuid());
};

TEST_F(TempFolder, LivesInTheRuntimeFolderOrAPerUserTmpFolder) {
  EXPECT_EQ(TempFolderPath(), folder);
  fs::create_directories(dir.path() + "/run");
  // Covers the fixture's removal of the variable until this test ends, then removes it again
  // before the fixture restores the outer value.
  ScopedEnv run("XDG_RUNTIME_DIR", dir.path() + "/run");
  EXPECT_EQ(TempFolderPath(), dir.path() + "/run/Tessivar_Temp");
}

TEST_F(TempFolder, IsCreatedPrivateOnDemand) {
  EXPECT_FALSE(fs::exists(folder));
  ASSERT_TRUE(EnsureTempFolder());
  struct stat st {};
  // lstat doesn't follow links, so a link standing at this name would fail the directory check.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

// The folder's name may already be taken when the program gets there. For a link and for a folder
// with wider permissions, both calls must refuse instead of using or repairing what they find.
TEST_F(TempFolder, RefusesALinkOrAFolderOthersCanEnter) {
  fs::create_directories(dir.path() + "/elsewhere");
  fs::create_directory_symlink(dir.path() + "/elsewhere", folder);
  EXPECT_FALSE(EnsureTempFolder());
  EXPECT_EQ(CreateTempFolderFile("copy", nullptr), -1);
  EXPECT_TRUE(fs::is_empty(dir.path() + "/elsewhere")) << "nothing may be written through the link";
  EXPECT_FALSE(DeleteTempFolder());
  EXPECT_TRUE(fs::exists(dir.path() + "/elsewhere")) << "a link is never followed out of the folder";

  // Removes the link itself, not what it leads to, so that the name can be tried again as a real
  // folder of this user.
  fs::remove(folder);
  fs::create_directory(folder);
  // Set explicitly because create_directory obeys the umask: under umask 077 the folder would come
  // out as 0700 and be accepted.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  EXPECT_FALSE(EnsureTempFolder());
  EXPECT_EQ(CreateTempFolderFile("copy", nullptr), -1);
}

TEST_F(TempFolder, FilesAreNewPrivateAndReplaceTheirNamesake) {
  std::string path;
  // The folder doesn't exist yet, so this call has to make it too. It returns an open descriptor
  // that the caller closes.
  int fd = CreateTempFolderFile("1_copy", &path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(path, folder + "/1_copy");
  ASSERT_EQ(write(fd, "old", 3), 3);
  close(fd);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a copy of a stream is never executable";

  // A link planted under the name is replaced, not written through.
  WriteFile(dir.path() + "/target", "keep");
  fs::remove(path);
  fs::create_symlink(dir.path() + "/target", path);
  fd = CreateTempFolderFile("1_copy", nullptr);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "new", 3), 3);
  close(fd);
  // The old content of target shows that nothing went through the link; the next two checks show
  // that a regular file with the new bytes took its place.
  EXPECT_EQ(ReadFile(dir.path() + "/target"), "keep");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(ReadFile(path), "new");

  // Such names are refused here, not cleaned. Cleaning is the work of TempCopyName, and this check
  // holds even for a caller that skips it.
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) EXPECT_EQ(CreateTempFolderFile(bad, nullptr), -1) << bad;
}

TEST_F(TempFolder, DeleteRemovesEverythingButNeverFollowsLinks) {
  ASSERT_TRUE(EnsureTempFolder());
  WriteFile(folder + "/1_a", "a");
  WriteFile(folder + "/VirusTotalCheck_3.html", "page");
  fs::create_directories(folder + "/sub/deeper");
  WriteFile(folder + "/sub/deeper/f", "f");
  fs::create_directories(dir.path() + "/outside");
  WriteFile(dir.path() + "/outside/precious", "precious");
  // A recursive delete that followed this link would empty the outside folder; the link to a file
  // covers the simpler case.
  fs::create_directory_symlink(dir.path() + "/outside", folder + "/link-to-folder");
  fs::create_symlink(dir.path() + "/outside/precious", folder + "/link-to-file");

  EXPECT_TRUE(DeleteTempFolder());
  // symlink_status looks at the name itself. Plain exists would also report a leftover dangling
  // link as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(ReadFile(dir.path() + "/outside/precious"), "precious");
  EXPECT_TRUE(DeleteTempFolder()) << "no folder: nothing to do";
}

TEST_F(TempFolder, CopiesOfHostileNamesStayInside) {
  MemoryStreamSource source;
  auto address = source.Add("/base", "../../x", "content");
  std::string path;
  ASSERT_TRUE(SaveStreamToTempFolder(address, TempCopyName(7, address.name), &path));
  EXPECT_EQ(path, folder + "/7_.._.._x");
  EXPECT_EQ(ReadFile(path), "content");
  // The single entry is the temporary folder itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "nothing was written beside the folder";
}

TEST(SaveStreamToFile, CopiesInChunksAndCreatesOrReplacesTheTarget) {
  TempDir dir;
  MemoryStreamSource source;
  std::string content;
  // The pattern repeats every 256 bytes and takes in every byte value, zero included. Since 3000
  // isn't a multiple of 256, a lost or swapped read would shift it and be noticed.
  for (int i = 0; i < 25000; ++i) content.push_back(static_cast<char>(i * 7));
  auto address = source.Add("/f", "s", content);
  source.max_read = 3000;  // short reads are not the end
  // Longer than the 25000 bytes to come, so an old tail would show if the target weren't cut.
  WriteFile(dir.path() + "/target", std::string(40000, 'x'));
  ASSERT_TRUE(SaveStreamToFile(address, dir.path() + "/target"));
  EXPECT_EQ(ReadFile(dir.path() + "/target"), content);

  auto empty = source.Add("/f", "empty", "");
  ASSERT_TRUE(SaveStreamToFile(empty, dir.path() + "/empty"));
  EXPECT_TRUE(fs::exists(dir.path() + "/empty"));
  EXPECT_EQ(fs::file_size(dir.path() + "/empty"), 0u);

  size_t chunks = 0, largest = 0;
  source.max_read = 0;
  ASSERT_TRUE(ReadStreamChunks(address, [&](const char*, size_t n) {
    ++chunks;
    largest = std::max(largest, n);
    return true;
  }));
  EXPECT_EQ(largest, kCopyChunkSize);
  // The fake now fills each read. 25000 bytes make three chunks for any chunk size from 8334 to
  // 12499; a kCopyChunkSize outside that range needs another count here.
  EXPECT_EQ(chunks, 3u);
}

TEST(SaveStreamToFile, FailsWithoutLeavingAPartialCopy) {
  TempDir dir;
  MemoryStreamSource source;
  auto address = source.Add("/f", "s", std::string(30000, 'a'));

  OpError error;
  // The stream was never added, so the fake's OpenStream reports ENOENT, and the save must hand
  // that code on.
  EXPECT_FALSE(SaveStreamToFile(StreamAddress{&source, "/f", "gone"}, dir.path() + "/t1", &error));
  EXPECT_EQ(error.code, ENOENT);
  EXPECT_FALSE(fs::exists(dir.path() + "/t1")) << "a stream that can't be opened creates no target";

  EXPECT_FALSE(SaveStreamToFile(address, dir.path() + "/no/such/folder/t"));

  source.fail_after_bytes = 10000;  // a read fails halfway: not a success
  EXPECT_FALSE(SaveStreamToFile(address, dir.path() + "/t2"));
  EXPECT_FALSE(fs::exists(dir.path() + "/t2"));
}

// A save whose read fails halfway (an image whose data run points past the volume) leaves every
// kind of target exactly as it was, and writes nothing beside it.
TEST(SaveStreamToFile, AFailedSaveLeavesTheTargetAsItWas) {
  TempDir dir;
  MemoryStreamSource source;
  auto address = source.Add("/f", "s", std::string(30000, 'a'));
  // The fake checks this limit when a read begins, so at least one read delivers data before one
  // fails.
  source.fail_after_bytes = 10000;
  const std::string d = dir.path();
  WriteFile(d + "/file", "old content");
  chmod((d + "/file").c_str(), 0640);
  WriteFile(d + "/linked", "linked content");
  fs::create_symlink(d + "/linked", d + "/link");
  // Writing through this link would create "nowhere", and replacing it would turn the link into a
  // file. Neither may happen.
  fs::create_symlink(d + "/nowhere", d + "/dangling");
  WriteFile(d + "/hard", "hard content");
  fs::create_hard_link(d + "/hard", d + "/hard2");
  // Nobody reads this FIFO. A blocking open for writing would wait for a reader forever, so a save
  // that did that before reading the stream would hang here.
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  fs::create_directories(d + "/folder");

  for (const char* name : {"file", "link", "dangling", "hard", "fifo", "folder", "new", "/dev/null"}) {
    std::string target = name[0] == '/' ? name : d + "/" + name;
    EXPECT_FALSE(SaveStreamToFile(address, target)) << name;
  }
  EXPECT_EQ(ReadFile(d + "/file"), "old content");
  EXPECT_EQ(fs::status(d + "/file").permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_TRUE(fs::is_symlink(d + "/link"));
  EXPECT_EQ(ReadFile(d + "/linked"), "linked content");
  EXPECT_TRUE(fs::is_symlink(d + "/dangling"));
  EXPECT_FALSE(fs::exists(d + "/nowhere"));
  EXPECT_EQ(ReadFile(d + "/hard2"), "hard content");
  // A count of 1 would mean that "hard" had been replaced by a new file and parted from "hard2".
  EXPECT_EQ(fs::hard_link_count(d + "/hard"), 2u);
  EXPECT_TRUE(fs::is_fifo(d + "/fifo"));
  EXPECT_TRUE(fs::is_directory(d + "/folder"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d + "/new")));
  // The eight are file, linked, link, dangling, hard, hard2, fifo and folder.
  size_t entries = std::distance(fs::directory_iterator(d), fs::directory_iterator());
  EXPECT_EQ(entries, 8u) << "no temporary file left beside the targets";
}

// A whole copy replaces a regular file (keeping its permissions), writes through a link into the
// file it leads to, into each name of a hard-linked file, and into a special file in place.
TEST(SaveStreamToFile, AWholeCopyLandsWhereTheTargetLeads) {
  TempDir dir;
  MemoryStreamSource source;
  auto address = source.Add("/f", "s", "the stream");
  const std::string d = dir.path();
  WriteFile(d + "/file", "old content that is longer");
  chmod((d + "/file").c_str(), 0604);
  WriteFile(d + "/linked", "linked content");
  fs::create_symlink(d + "/linked", d + "/link");
  WriteFile(d + "/hard", "hard content");
  fs::create_hard_link(d + "/hard", d + "/hard2");

  for (const char* name : {"file", "link", "hard", "new"}) ASSERT_TRUE(SaveStreamToFile(address, d + "/" + name)) << name;
  EXPECT_TRUE(SaveStreamToFile(address, "/dev/null"));
  EXPECT_EQ(ReadFile(d + "/file"), "the stream");
  EXPECT_EQ(fs::status(d + "/file").permissions() & fs::perms::all, fs::perms(0604));
  EXPECT_TRUE(fs::is_symlink(d + "/link"));
  EXPECT_EQ(ReadFile(d + "/linked"), "the stream");
  // Read by the other name: the new content shows up here only if the shared file was written in
  // place, not replaced.
  EXPECT_EQ(ReadFile(d + "/hard2"), "the stream");
  EXPECT_EQ(ReadFile(d + "/new"), "the stream");
  size_t entries = std::distance(fs::directory_iterator(d), fs::directory_iterator());
  EXPECT_EQ(entries, 6u) << "no temporary file left beside the targets";

  // A FIFO's reader gets the whole copy, and the FIFO stays.
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO waits for the other end, so reader and writer need separate threads. The text
  // is looked at only after join, which makes a lock unnecessary.
  std::thread reader([&] { received = ReadFile(d + "/fifo"); });
  EXPECT_TRUE(SaveStreamToFile(address, d + "/fifo"));
  reader.join();
  EXPECT_EQ(received, "the stream");
  EXPECT_TRUE(fs::is_fifo(d + "/fifo"));
}

}  // namespace
}  // namespace tessivar::test
