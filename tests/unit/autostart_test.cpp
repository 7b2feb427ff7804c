// Starting with the desktop: the XDG autostart entry, read back the way the desktop reads it.

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/autostart.h"
#include "platform/registered_apps.h"
#include "stream_actions_fakes.h"
#include "support/test_support.h"

namespace tessivar::test {
namespace {

namespace fs = std::filesystem;

// The program an entry starts, as a desktop finds it: the key file's string escapes, then the
// Exec quoting, then "%%" as a literal "%".
std::vector<std::string> ExecOf(const std::string& entry_path) {
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> argv;
  if (g_key_file_load_from_file(file, entry_path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    if (exec && SplitExecLine(exec, argv)) {
      for (auto& arg : argv) {
        std::string plain;
        for (size_t i = 0; i < arg.size(); ++i) {
          plain.push_back(arg[i]);
          if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
        }
        arg = plain;
      }
    }
    g_free(exec);
  }
  g_key_file_free(file);
  return argv;
}

class Autostart : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", dir.path() + "/config"};
  std::string entry = dir.path() + "/config/autostart/tessivar.desktop";
};

TEST_F(Autostart, TheEntryStartsExactlyTheProgram) {
  EXPECT_EQ(AutostartEntryPath(), entry);
  const std::string programs[] = {
      "/usr/bin/tessivar",
      "/opt/my apps/tessivar",
      "/opt/a\"b'c/$HOME/`id`/x;y&z|w>v<u*?#~(1)/tessivar",
      "/opt/back\\slash/100%/tessivar",
      "/opt/tab\there/new\nline/tessivar",
      "/opt/ünïcødé/tessivar",
  };
  for (const auto& program : programs) {
    ASSERT_TRUE(RegisterToRunAtStartup(true, program)) << program;
    EXPECT_EQ(ExecOf(entry), std::vector<std::string>{program}) << ReadFile(entry);
  }
  std::string text = ReadFile(entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Tessivar\n"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() + "/config/autostart"), fs::directory_iterator()), 1)
      << "no temporary file is left beside the entry";
}

TEST_F(Autostart, OffRemovesTheEntryAndAMissingEntryIsNoError) {
  ASSERT_TRUE(RegisterToRunAtStartup(true, "/usr/bin/tessivar"));
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_TRUE(RegisterToRunAtStartup(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(RegisterToRunAtStartup(false)) << "nothing there: nothing to do";
  EXPECT_FALSE(fs::exists(dir.path() + "/config/autostart/tessivar.desktop"));
}

TEST_F(Autostart, RefusesWhatAnEntryCantHold) {
  EXPECT_FALSE(RegisterToRunAtStartup(true, "/opt/\xFF\xFE/tessivar")) << "not UTF-8";
  EXPECT_FALSE(RegisterToRunAtStartup(true, std::string("/opt/a\0b/tessivar", 17))) << "a NUL can't be written";
  EXPECT_FALSE(RegisterToRunAtStartup(true, ""));
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(Autostart, DefaultsToTheHomeConfigFolder) {
  ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", dir.path() + "/home");
  fs::create_directories(dir.path() + "/home");
  EXPECT_EQ(AutostartEntryPath(), dir.path() + "/home/.config/autostart/tessivar.desktop");
  ASSERT_TRUE(RegisterToRunAtStartup(true, "/usr/bin/tessivar"));
  EXPECT_TRUE(fs::exists(dir.path() + "/home/.config/autostart/tessivar.desktop"));
  EXPECT_NE(RunningProgramPath().find("tessivar_unit_tests"), std::string::npos);
}

}  // namespace
}  // namespace tessivar::test
