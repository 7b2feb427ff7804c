// The command lines of both programs: every command's own --help, usage errors on one line with
// exit status 2, and the window program's --help and --version without a display. No NTFS needed.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/test_support.h"

namespace tessivar::test {
namespace {

struct Result {
  int code;
  std::string out, err;
};
Result Cli(std::vector<std::string> args) {
  args.insert(args.begin(), TESSIVAR_CLI);
  Result r;
  r.code = RunCommand(args, &r.out, &r.err);
  return r;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

TEST(CliHelp, EachCommandNamesItsOwnOptions) {
  const struct {
    std::string command;
    std::vector<std::string> names;
  } cases[] = {
      {"scan", {"--json", "--csv", "--report FILE", "--no-subfolders", "--no-folder-streams", "--ignore-known",
                "--list-empty", "--no-rating", "--modern-known", "--threads N", "--all", "--image IMAGE",
                "--via-device", "--via-mount", "LOCATION"}},
      {"origins", {"--json", "--csv", "--image IMAGE", "--threads N", "LOCATION"}},
      {"cat", {"--image IMAGE", "STREAM_PATH"}},
      {"save", {"--image IMAGE", "STREAM_PATH", "TARGET"}},
      {"delete", {"-y,--yes", "--image IMAGE", "STREAM_PATH"}},
      {"hash", {"--image IMAGE", "STREAM_PATH"}},
      {"hexdump", {"--image IMAGE", "STREAM_PATH"}},
      {"info", {"--image IMAGE", "STREAM_PATH"}},
      {"check-online", {"--print", "--virustotal", "--threatexpert", "--malwarehash", "--image IMAGE", "STREAM_PATH"}},
  };
  for (const auto& c : cases) {
    for (const char* flag : {"--help", "-h"}) {
      Result r = Cli({c.command, flag});
      EXPECT_EQ(r.code, 0) << c.command << " " << flag << ": " << r.err;
      EXPECT_TRUE(r.err.empty()) << r.err;
      EXPECT_NE(r.out.find("Usage: tessivar-cli " + c.command + " "), std::string::npos) << r.out;
      for (const auto& name : c.names) EXPECT_NE(r.out.find(name), std::string::npos) << c.command << ": " << name;
    }
  }
  // The stream commands take nothing of the scan's.
  EXPECT_EQ(Cli({"cat", "--help"}).out.find("--json"), std::string::npos);
  EXPECT_EQ(Cli({"scan", "--help"}).out.find("STREAM_PATH"), std::string::npos);
}

TEST(CliHelp, TopLevelListsTheCommandsAndTheVersion) {
  Result help = Cli({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* name : {"--config DIR", "--version", "scan", "origins", "cat", "save", "delete", "hash",
                           "hexdump", "info", "check-online", "verify"})
    EXPECT_NE(help.out.find(name), std::string::npos) << name;
  Result version = Cli({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "tessivar-cli " TESSIVAR_VERSION "\n");
  // No command at all: the help, on stderr.
  Result none = Cli({});
  EXPECT_EQ(none.code, 2);
  EXPECT_TRUE(none.out.empty());
  EXPECT_NE(none.err.find("Usage: tessivar-cli"), std::string::npos) << none.err;
}

// The man page is written by hand: every option a --help lists, and the exit status table, must
// stand in it, so a new flag can't land undocumented.
TEST(CliHelp, ManPageHasEveryOptionOfEveryHelp) {
  std::string man = ReadFile(TESSIVAR_SOURCE_DIR "/data/tessivar-cli.1");
  ASSERT_FALSE(man.empty());
  for (size_t at; (at = man.find("\\-")) != std::string::npos;) man.replace(at, 2, "-");  // roff's "\-"
  std::set<std::string> seen;
  for (const char* command : {"", "scan", "origins", "cat", "save", "delete", "hash", "hexdump", "info",
                              "check-online", "journal", "verify"}) {
    std::vector<std::string> args;
    if (*command) args.push_back(command);
    args.push_back("--help");
    Result help = Cli(args);
    ASSERT_EQ(help.code, 0) << command;
    // Every option token: "--name" or "-x," at the start of a help line's option list.
    for (size_t at = help.out.find('-'); at != std::string::npos; at = help.out.find('-', at + 1)) {
      if (at > 0 && help.out[at - 1] != ' ' && help.out[at - 1] != ',') continue;
      size_t end = help.out.find_first_not_of("-abcdefghijklmnopqrstuvwxyz", at);
      std::string option = help.out.substr(at, end - at);
      if (option.size() < 2 || option == "--" || option.find_first_not_of('-') == std::string::npos) continue;
      if (option.size() == 2 || option.rfind("--", 0) == 0) seen.insert(option);
    }
    EXPECT_NE(help.out.find("Exit status, for every command:"), std::string::npos) << command;
  }
  EXPECT_GT(seen.size(), 30u) << "the help lists the options";
  for (const auto& option : seen) EXPECT_NE(man.find(option), std::string::npos) << option << " is not in the man page";
  for (const char* code : {".B 0\n", ".B 1\n", ".B 2\n", ".B 3\n"}) EXPECT_NE(man.find(code), std::string::npos) << code;
}

TEST(CliUsage, ErrorsAreOneLineAndExitTwo) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"bogus"}, "tessivar-cli: unknown command 'bogus': see tessivar-cli --help"},
      {{"--bogus"}, "tessivar-cli: unknown option '--bogus': see tessivar-cli --help"},
      {{"--config"}, "tessivar-cli: --config needs a folder"},
      {{"--config", "", "scan", "/"}, "tessivar-cli: --config needs a folder"},
      {{"scan", "--config", "/tmp", "/"},
       "tessivar-cli scan: --config goes before the command: tessivar-cli --config DIR scan ..."},
      {{"scan", "--bogus", "/"}, "tessivar-cli scan: unknown option '--bogus': see tessivar-cli scan --help"},
      {{"scan"}, "tessivar-cli scan: give a location or --all"},
      {{"scan", "--all", "/"}, "tessivar-cli scan: give a location or --all"},
      {{"scan", "/a", "/b"}, "tessivar-cli scan: more than one location"},
      {{"scan", "--threads", "x", "/"}, "tessivar-cli scan: --threads takes a number from 0 to 5000"},
      {{"scan", "--threads", "5001", "/"}, "tessivar-cli scan: --threads takes a number from 0 to 5000"},
      {{"scan", "/", "--threads"}, "tessivar-cli scan: --threads needs a number"},
      {{"scan", "/", "--report"}, "tessivar-cli scan: --report needs a file name"},
      {{"origins", "--json", "--csv", "/"}, "tessivar-cli origins: --json and --csv exclude each other"},
      {{"scan", "--image", "/dev/null", "--all"}, "tessivar-cli scan: --image and --all exclude each other"},
      {{"cat"}, "tessivar-cli cat: STREAM_PATH is required"},
      {{"save", "/a:s"}, "tessivar-cli save: TARGET is required"},
      {{"hash", "/a:s", "/b:s"}, "tessivar-cli hash: too many operands"},
      {{"hexdump", "/a:s", "--", "/b:s"}, "tessivar-cli hexdump: too many operands"},
      {{"delete", "--print", "/a:s"}, "tessivar-cli delete: unknown option '--print': see tessivar-cli delete --help"},
      {{"info", "/a:s", "--image"}, "tessivar-cli info: --image needs an image file or device"},
      {{"cat", "--image", "a", "--image", "b", "/a:s"}, "tessivar-cli cat: --image is given more than once"},
  };
  for (const auto& c : cases) {
    Result r = Cli(c.args);
    EXPECT_EQ(r.code, 2) << Joined(c.args);
    EXPECT_TRUE(r.out.empty()) << Joined(c.args) << ": " << r.out;
    EXPECT_EQ(r.err, c.message + "\n") << Joined(c.args);
  }
}

TEST(CliUsage, OperandsAreNeverTakenForCommandsOrOptions) {
  // A second command name is the first command's operand, and after "--" a leading '-' is a name:
  // both reach the stream lookup, which finds no such stream.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"cat", "scan"}, {"cat", "--", "-x:s"},
                                                {"save", "/no/such:s", "info"}}) {
    Result r = Cli(args);
    EXPECT_EQ(r.code, 2) << Joined(args);
    EXPECT_EQ(r.err.rfind("tessivar-cli " + args[0] + ": ", 0), 0u) << Joined(args) << ": " << r.err;
    EXPECT_EQ(r.err.find("unknown"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("required"), std::string::npos) << r.err;
  }
}

#ifdef TESSIVAR_GUI
// The window program reads its arguments before GTK starts: no display is needed to answer.
Result Window(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", TESSIVAR_GUI};
  argv.insert(argv.end(), args.begin(), args.end());
  Result r;
  r.code = RunCommand(argv, &r.out, &r.err);
  return r;
}

TEST(WindowProgram, AnswersHelpAndVersionWithoutADisplay) {
  Result version = Window({"--version"});
  EXPECT_EQ(version.code, 0) << version.err;
  EXPECT_EQ(version.out, "tessivar " TESSIVAR_VERSION "\n");
  for (const char* flag : {"--help", "-h"}) {
    Result help = Window({flag});
    EXPECT_EQ(help.code, 0) << help.err;
    EXPECT_TRUE(help.err.empty()) << help.err;
    EXPECT_NE(help.out.find("Usage: tessivar"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("LOCATION"), std::string::npos) << help.out;
  }
  const struct {
    std::vector<std::string> args;
    std::string message;
  } errors[] = {{{"--bogus"}, "tessivar: unknown option '--bogus'"},
                {{"/a", "/b"}, "tessivar: more than one location"}};
  for (const auto& c : errors) {
    Result r = Window(c.args);
    EXPECT_EQ(r.code, 2) << Joined(c.args);
    EXPECT_EQ(r.err, c.message + "\n");
  }
  // Asked for the window itself, it still fails with a message, not a crash.
  Result window = Window({"/tmp"});
  EXPECT_NE(window.code, 0);
  EXPECT_NE(window.err.find("DISPLAY"), std::string::npos) << window.err;
  EXPECT_EQ(window.err.find("Gtk-ERROR"), std::string::npos) << window.err;
}
#endif

}  // namespace
}  // namespace tessivar::test
