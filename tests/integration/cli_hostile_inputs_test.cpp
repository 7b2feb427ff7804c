// tessivar-cli given things an attacker can plant: a FIFO or device as --image, and stream names
// that would drive the terminal. No NTFS needed: the Samba convention on the machine's own disk.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.h"

namespace tessivar::test {
namespace {

// Runs the CLI with a time limit: a hang ends as 124 instead of stalling the suite.
int Cli(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
  args.insert(args.begin(), {"timeout", "20", TESSIVAR_CLI});
  return RunCommand(args, out, err);
}

TEST(ImageType, AFifoOrDeviceIsRefusedBeforeItIsOpened) {
  TempDir dir;
  std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& image : {fifo, std::string("/dev/null"), dir.path()}) {
    std::vector<std::vector<std::string>> commands = {
        {"scan", "--image", image},           {"scan", "--image", image, "/"},
        {"cat", "--image", image, "/a:s"},    {"hash", "--image", image, "/a:s"},
        {"hexdump", "--image", image, "/a:s"}, {"info", "--image", image, "/a:s"},
        {"delete", "--yes", "--image", image, "/a:s"}, {"save", "--image", image, "/a:s", dir.path() + "/t"},
        {"check-online", "--print", "--image", image, "/a:s"}};
    for (const auto& command : commands) {
      std::string err;
      EXPECT_EQ(Cli(command, nullptr, &err), 2) << command[0] << " " << image;
      EXPECT_NE(err.find("not a regular file or block device"), std::string::npos) << command[0] << ": " << err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/t"));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// Runs argv with its output on a terminal (util-linux `script`), so the CLI sees a tty.
std::string OnATerminal(const std::vector<std::string>& argv) {
  std::string command = "exec";
  for (const auto& a : argv) command += " '" + a + "'";
  std::string out;
  RunCommand({"script", "-q", "-e", "-c", command, "/dev/null"}, &out);
  return out;
}

TEST(TerminalOutput, ControlsAndDirectionOverridesAreEscapedOnATerminalOnly) {
  TempDir dir;
  std::string file = dir.path() + "/f.txt";
  WriteFile(file, "base");
  // ESC, BEL, an 8-bit CSI (U+009B) and a right-to-left override (U+202E) in one name.
  const std::string name = "a\x1b[31m\a\xC2\x9B" "2J\xE2\x80\xAEtxt.exe\xE2\x81\xA6";
  SetXattr(file, "user.DosStream." + name + ":$DATA", std::string("data\0", 5));

  for (const std::vector<std::string>& flags : {std::vector<std::string>{}, {"--csv"}}) {
    std::vector<std::string> argv = {TESSIVAR_CLI, "scan"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(dir.path());
    std::string shown = OnATerminal(argv);
    ASSERT_NE(shown.find("f.txt"), std::string::npos) << shown;
    EXPECT_NE(shown.find("a\\x1B[31m\\x07\\u009B2J\\u202Etxt.exe\\u2066"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\xC2\x9B"), std::string::npos);
    EXPECT_EQ(shown.find("\xE2\x80\xAE"), std::string::npos);
    EXPECT_EQ(shown.find("\a"), std::string::npos);
  }

  // JSON on a terminal is ASCII: every other character as a JSON escape.
  std::string shown_json = OnATerminal({TESSIVAR_CLI, "scan", "--json", dir.path()});
  EXPECT_NE(shown_json.find("\\u001b[31m\\u0007\\u009b2J\\u202etxt.exe\\u2066"), std::string::npos) << shown_json;
  EXPECT_EQ(shown_json.find("\xE2\x80\xAE"), std::string::npos);

  // To a pipe, CSV and JSON carry the name exactly.
  std::string csv, json;
  ASSERT_LE(Cli({"scan", "--csv", dir.path()}, &csv), 1);
  EXPECT_NE(csv.find(name), std::string::npos);
  ASSERT_LE(Cli({"scan", "--json", dir.path()}, &json), 1);
  EXPECT_NE(json.find("\\u001b[31m\\u0007\xC2\x9B" "2J\xE2\x80\xAEtxt.exe"), std::string::npos) << json;
}

// A Mark of the Web whose host URL holds a right-to-left override: `origins --csv` on a terminal
// shows it escaped, as the table does; to a pipe the URL stays exact.
TEST(TerminalOutput, OriginsCsvEscapesLikeTheTable) {
  TempDir dir;
  std::string file = dir.path() + "/setup.exe";
  WriteFile(file, "base");
  const std::string url = "https://cdn.example/\xE2\x80\xAE" "exe.pdf";
  SetXattr(file, "user.DosStream.Zone.Identifier:$DATA", "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=" + url + "\r\n");
  for (const std::vector<std::string>& flags : {std::vector<std::string>{}, {"--csv"}}) {
    std::vector<std::string> argv = {TESSIVAR_CLI, "origins"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(dir.path());
    std::string shown = OnATerminal(argv);
    EXPECT_NE(shown.find("https://cdn.example/\\u202Eexe.pdf"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\xE2\x80\xAE"), std::string::npos) << shown;
  }
  // JSON on a terminal is ASCII: the override as a JSON escape, which a reader takes back exact.
  std::string shown = OnATerminal({TESSIVAR_CLI, "origins", "--json", dir.path()});
  EXPECT_NE(shown.find("https://cdn.example/\\u202eexe.pdf"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\xE2\x80\xAE"), std::string::npos) << shown;
  std::string csv;
  ASSERT_LE(Cli({"origins", "--csv", dir.path()}, &csv), 1);
  EXPECT_NE(csv.find(url), std::string::npos) << csv;
}

}  // namespace
}  // namespace tessivar::test
